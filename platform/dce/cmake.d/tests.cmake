# every platform/dce/tests/test_*.cpp goes into platform_dce_tests, linked with libdce
dcehost_glob_tests(LIBS dce)
# file-local names of these clash with another source's of their program (or, under a
# using-directive, with a fixture header's): compiled on their own
set_source_files_properties(tests/cds/test_cds.cpp tests/rpcns/test_rpcns.cpp tests/test_msg.cpp tests/test_svc.cpp
  tests/sec/test_sec_login.cpp tests/sec/test_sec_login_defaults.cpp tests/sec/test_sec_login_info.cpp
  tests/sec/test_sec_login_threads.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# Handle accounting across the registry, name service, RPC and clerk calls.
dcehost_add_test(platform_dce_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/handles/test_handles.cpp LIBS dce)
add_dependencies(platform_dce_tests dcecell)
