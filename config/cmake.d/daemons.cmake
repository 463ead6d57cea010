# The daemon probes wait through the suite's clock, which tests scale.
target_link_libraries(cellconf PRIVATE dceclock)
# The probes, start and stop against the stand-in daemons, each test in its own sandbox.
# A stop that must be waited out lists the processes with ps 26 times, and a listing (a
# shell, ps and cut) takes half a second at load 40: 300 s leaves room for that.
dcehost_add_test(config_sandbox_long_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_daemon_standins.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox TIMEOUT 300)
target_include_directories(config_sandbox_long_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_long_tests dcesandbox dcestandin)
# cellconf_daemons: a loading program for the demonstration (not installed)
add_executable(cellconf_daemons ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/cellconf_daemons.cpp)
target_link_libraries(cellconf_daemons PRIVATE cellconf fsconf dce)
