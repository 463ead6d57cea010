# The public-key login tests (included from ../CMakeLists.txt).
dcehost_add_test(security_pkc_test_certlogin SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_certlogin.cpp
  LIBS certlogin pkitest)
dcehost_add_test(security_pkc_test_site_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_site_files.cpp
  LIBS certlogin pkitest)
# certmapd over a stand-in cell in a sandbox: it runs as root under a daemon's name
dcehost_add_test(security_pkc_test_certmapd SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_certmapd.cpp
  LIBS certmapdcore pkitest sandboxtest LABELS sandbox)
target_include_directories(security_pkc_test_certmapd PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/certmapd)
add_dependencies(security_pkc_test_certmapd certmapd idms-call dcecell dcesandbox)
