# cellconf_script: a loading program that runs the script commands from the command
# line, for the tests and the demonstration (not installed).
add_executable(cellconf_script ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/cellconf_script.cpp)
target_link_libraries(cellconf_script PRIVATE cellconf fsconf dce)
# The rebuild of pe_site and krb.conf and the removal of DCE, each test in a sandbox with
# fixtures over the fixed host paths (/krb5, /etc/default/init, /etc/rc3.d). The rebuild's
# table of faults runs the whole rebuild 24 times (namespace reads, RPC, a process listing
# each): half a minute at load 30, so 300 s.
foreach(t rebuild scrape)
  dcehost_add_test(config_sandbox_long_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_${t}.cpp
    LIBS cellconf fsconf dce dceclock sandboxtest
    LABELS sandbox TIMEOUT 300)
  target_include_directories(config_sandbox_long_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_dependencies(config_sandbox_long_tests dcesandbox dcestandin dcecell rpcprobe cellconf_script)
endforeach()
# The rewrite of krb.conf's lines under libFuzzer (clang and -DDCEHOST_FUZZ=ON).
dcehost_add_fuzz(fuzz_krb_conf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_krb_conf.cpp LIBS cellconf fsconf dce
                 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/krb_conf)
# Another user's plants at the configuration lock's names, as user nobody in a sandbox.
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_config_lock_plants.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_tests dcesandbox cellconf_script)
