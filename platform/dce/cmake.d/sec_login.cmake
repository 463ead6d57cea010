# Login tests: a second process to import into and inherit from, the default contexts
# and the identity queries, and logins from many threads at once.
add_executable(sec_login_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/sec/login_probe.cpp)
target_link_libraries(sec_login_probe PRIVATE dce)
add_dependencies(platform_dce_tests sec_login_probe)
dcehost_add_test(platform_dce_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sec/test_sec_login_defaults.cpp LIBS dce)
add_dependencies(platform_dce_tests dcecell sec_login_probe)
dcehost_add_test(platform_dce_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sec/test_sec_login_info.cpp LIBS dce)
add_dependencies(platform_dce_tests dcecell)
dcehost_add_test(platform_dce_threaded_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sec/test_sec_login_threads.cpp LIBS dce LABELS threaded)
add_dependencies(platform_dce_threaded_tests dcecell)
