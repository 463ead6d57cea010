# The registry and logins keep their tables in the cell store; their tests drive the
# cell through dcecell.
dcehost_add_test(platform_dce_test_sec_rgy SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sec/test_sec_rgy.cpp
  LIBS dce cellstore)
add_dependencies(platform_dce_test_sec_rgy dcecell)
dcehost_add_test(platform_dce_test_sec_login SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sec/test_sec_login.cpp
  LIBS dce)
add_dependencies(platform_dce_test_sec_login dcecell)
