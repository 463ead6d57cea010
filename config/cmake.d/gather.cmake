# Gathering of the current configuration in a sandbox: the stand-in host commands on
# PATH, fixed host paths (/etc/default/init, /etc/rc3.d, /usr/lib/libpam.so.1) laid over.
dcehost_add_test(config_test_current_config
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_current_config.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_test_current_config PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_test_current_config dcesandbox dcestandin dcecell)
