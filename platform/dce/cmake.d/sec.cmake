# The registry and logins keep their tables in the cell store; their tests drive the
# cell through dcecell.
set(SEC_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/sec)
dcehost_add_test(platform_dce_tests SOURCES ${SEC_TESTS}/test_sec_rgy.cpp LIBS dce cellstore)
add_dependencies(platform_dce_tests dcecell)
dcehost_add_test(platform_dce_tests SOURCES ${SEC_TESTS}/test_sec_rgy_acct.cpp LIBS dce cellstore)
add_dependencies(platform_dce_tests dcecell)
dcehost_add_test(platform_dce_tests SOURCES ${SEC_TESTS}/test_sec_rgy_site.cpp LIBS dce dceclock)
add_dependencies(platform_dce_tests dcecell)
# several processes (rgy_stress) and several threads change one password at once
add_executable(rgy_stress ${SEC_TESTS}/rgy_stress.cpp)
target_link_libraries(rgy_stress PRIVATE dce)
set_target_properties(rgy_stress PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
dcehost_add_test(platform_dce_threaded_tests SOURCES ${SEC_TESTS}/test_sec_rgy_concurrency.cpp
  LIBS dce LABELS threaded)
add_dependencies(platform_dce_threaded_tests dcecell rgy_stress)
dcehost_add_test(platform_dce_tests SOURCES ${SEC_TESTS}/test_sec_login.cpp
  LIBS dce dceclock)
add_dependencies(platform_dce_tests dcecell)
