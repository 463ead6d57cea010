# cellconf_query: runs each probe and query from the command line, for the tests and
# the demonstration (not installed).
add_executable(cellconf_query ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/cellconf_query.cpp)
target_link_libraries(cellconf_query PRIVATE cellconf fsconf dce)
# The listening map against stand-in daemons, each test in its own sandbox.
dcehost_add_test(config_test_listening
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_listening.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_test_listening PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_test_listening dcesandbox dcestandin dcecell rpcprobe)
# The cell queries against the stand-in registry and namespace, with the fault table;
# worker threads outlive their time-outs: also run under ThreadSanitizer.
dcehost_add_test(config_test_queries
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/threaded/test_queries.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS threaded)
target_include_directories(config_test_queries PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_test_queries dcecell)
# What the host tells of itself; dced and port 135 in a sandbox.
dcehost_add_test(config_test_system_info
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_system_info.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_test_system_info PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_test_system_info dcesandbox dcestandin dcecell rpcprobe)
# The probes and queries about another host, against the hosts of a sandboxed cell.
dcehost_add_test(config_test_remote_host
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_remote_host.cpp
  LIBS cellconf fsconf dce dceclock cellstore sandboxtest
  LABELS sandbox)
target_include_directories(config_test_remote_host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_test_remote_host dcesandbox dcecellhost dcestandin dcecell rpcprobe)
