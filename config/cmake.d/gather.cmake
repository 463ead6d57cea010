# Gathering of the current configuration in a sandbox: the stand-in host commands on
# PATH, fixed host paths (/etc/default/init, /etc/rc3.d, /usr/lib/libpam.so.1) laid over.
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_current_config.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_tests dcesandbox dcestandin dcecell)
# cellconf_gather: gathers and shows the current configuration and the component
# status table from the command line, for the tests and the demonstration (not installed).
add_executable(cellconf_gather ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/cellconf_gather.cpp)
target_link_libraries(cellconf_gather PRIVATE cellconf fsconf dce)
target_include_directories(cellconf_gather PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
# The component status table against stand-in daemons, with golden texts.
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_component_display.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_tests dcesandbox dcestandin dcecell cellconf_gather)
