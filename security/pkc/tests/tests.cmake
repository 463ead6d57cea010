# The public-key login tests (included from ../CMakeLists.txt).
dcehost_add_test(security_pkc_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_certlogin.cpp
  LIBS certlogin pkitest)
dcehost_add_test(security_pkc_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_site_files.cpp
  LIBS certlogin pkitest)
# certmapd over a stand-in cell in a sandbox: it runs as root under a daemon's name
dcehost_add_test(security_pkc_test_certmapd SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_certmapd.cpp
  LIBS certmapdcore pkitest sandboxtest LABELS sandbox TIMEOUT 300)
target_include_directories(security_pkc_test_certmapd PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/certmapd)
add_dependencies(security_pkc_test_certmapd certmapd idms-call dcecell dcesandbox)
# tools of the tests and the demonstration (not installed)
add_executable(pkc-set-key ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/pkc_set_key.cpp)
target_link_libraries(pkc-set-key PRIVATE dce)
add_executable(pkc-cms ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/pkc_cms.cpp)
target_link_libraries(pkc-cms PRIVATE certlogin)
