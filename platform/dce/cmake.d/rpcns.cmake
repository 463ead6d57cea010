# The name service's tests: a builder program writes a namespace through the calls,
# the test reads it back in another process.
set(RPCNS_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/rpcns)
add_executable(ns_build ${RPCNS_TESTS}/ns_build.cpp)
target_link_libraries(ns_build PRIVATE dce)
set_target_properties(ns_build PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
dcehost_add_test(platform_dce_tests SOURCES ${RPCNS_TESTS}/test_rpcns.cpp LIBS dce)
add_dependencies(platform_dce_tests ns_build dcecell)
