# Logins left in place and the rows a process keeps: removal of logins that ran out,
# changes to a login's row seen by the next import, by a server's next call, and by
# every thread of a process.
set(LOGIN_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
dcehost_add_test(platform_dce_tests SOURCES ${LOGIN_TESTS}/sec/test_sec_login_sweep.cpp LIBS dce dceclock cellstore)
dcehost_add_test(platform_dce_tests SOURCES ${LOGIN_TESTS}/sec/test_sec_login_kept.cpp LIBS dce dceclock cellstore)
dcehost_add_test(platform_dce_tests SOURCES ${LOGIN_TESTS}/rpc/test_rpc_auth_rows.cpp LIBS rpc_probe_if cellstore)
add_dependencies(platform_dce_tests dcecell probe_server)
dcehost_add_test(platform_dce_threaded_tests SOURCES ${LOGIN_TESTS}/sec/test_sec_login_kept_threads.cpp
  LIBS dce cellstore LABELS threaded)
add_dependencies(platform_dce_threaded_tests dcecell)
