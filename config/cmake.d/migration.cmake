# The migration of a previous-release host, in a sandbox whose /etc/default/init and
# /etc/dce_modules are fixtures.
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_migrate_dce.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_tests dcesandbox dcestandin dcecell)
# The web servers' migration, in a sandbox whose /srv/web holds the servers' files.
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_migrate_web.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest dcecommon
  LABELS sandbox)
target_include_directories(config_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_tests dcesandbox)
# The steps at the migration command's disposal: the stand-in cell's registry, and
# fixtures over /etc/inittab and /etc/security.
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_migrate_host_steps.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_tests dcesandbox dcecell celllogon celllogoff dcecp)
