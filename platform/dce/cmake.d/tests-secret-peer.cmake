# Secrets go only to a port the right user holds: the check against sockets of another
# user on a server's port (probe_server, logins of the registry fixture), and the reader
# of the kernel's socket lists it rests on.
dcehost_add_test(platform_dce_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/rpc/test_rpc_secret_peer.cpp
  LIBS rpc_probe_if)
set_source_files_properties(tests/rpc/test_rpc_secret_peer.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
dcehost_add_fuzz(fuzz_sock_diag SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_sock_diag.cpp LIBS dce
                 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/sock_diag)
if(TARGET fuzz_sock_diag)
  target_include_directories(fuzz_sock_diag PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
