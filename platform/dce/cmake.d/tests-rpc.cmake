# The runtime's tests: unit tests, two-process tests against probe_server, and the end of
# listening with the server in the test's own process.
set(RPC_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/rpc)
add_library(rpc_probe_if STATIC ${RPC_TESTS}/probe_if.cpp)
target_link_libraries(rpc_probe_if PUBLIC dce)
add_executable(probe_server ${RPC_TESTS}/probe_server.cpp)
target_link_libraries(probe_server PRIVATE rpc_probe_if Threads::Threads)
set_target_properties(probe_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

dcehost_add_test(platform_dce_tests SOURCES ${RPC_TESTS}/test_rpc_bindings.cpp LIBS dce)
dcehost_add_test(platform_dce_threaded_tests SOURCES ${RPC_TESTS}/test_rpc_calls.cpp ${RPC_TESTS}/test_rpc_listen_end.cpp
  LIBS rpc_probe_if cellstore LABELS threaded)
target_include_directories(platform_dce_threaded_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
add_dependencies(platform_dce_threaded_tests probe_server)

# Authenticated calls: logins of the registry fixture proved to probe_server.
dcehost_add_test(platform_dce_tests SOURCES ${RPC_TESTS}/test_rpc_auth.cpp LIBS rpc_probe_if)
target_include_directories(platform_dce_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
add_dependencies(platform_dce_tests probe_server dcecell)
