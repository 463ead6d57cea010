# The password-strength servers' commands asked of the stand-in dced, which runs at its
# well-known port 135 and so in a sandbox.
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/dced/test_strength_server_dced.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest LABELS sandbox)
add_dependencies(config_sandbox_tests dcecell dcestandin dcesandbox)
