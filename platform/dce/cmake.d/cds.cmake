# The directory clerk's tests read what the name service's builder program wrote.
dcehost_add_test(platform_dce_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/cds/test_cds.cpp LIBS dce)
add_dependencies(platform_dce_tests ns_build dcecell)
