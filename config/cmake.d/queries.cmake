# cellconf_query: runs each probe and query from the command line, for the tests and
# the demonstration (not installed).
add_executable(cellconf_query ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/cellconf_query.cpp)
target_link_libraries(cellconf_query PRIVATE cellconf fsconf dce)
# The listening map against stand-in daemons, each test in its own sandbox.
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_listening.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_tests dcesandbox dcestandin dcecell rpcprobe)
# The cell queries against the stand-in registry and namespace, with the fault table;
# worker threads outlive their time-outs: also run under ThreadSanitizer.
dcehost_add_test(config_threaded_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/threaded/test_queries.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS threaded)
target_include_directories(config_threaded_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_threaded_tests dcecell)
# What the host tells of itself; dced and port 135 in a sandbox.
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_system_info.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_tests dcesandbox dcestandin dcecell rpcprobe)
# The probes and queries about another host, against the hosts of a sandboxed cell.
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_remote_host.cpp
  LIBS cellconf fsconf dce dceclock cellstore sandboxtest
  LABELS sandbox)
target_include_directories(config_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_tests dcesandbox dcecellhost dcestandin dcecell rpcprobe)
