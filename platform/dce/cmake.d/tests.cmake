# every platform/dce/tests/test_*.cpp is one test program linked with libdce
dcehost_glob_tests(LIBS dce)

# Handle accounting across the registry, name service, RPC and clerk calls.
dcehost_add_test(platform_dce_test_handles SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/handles/test_handles.cpp LIBS dce)
add_dependencies(platform_dce_test_handles dcecell)
