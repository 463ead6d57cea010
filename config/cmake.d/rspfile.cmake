# rspfile: reads a response file and writes it back, or writes the documentation
# of the schema.
add_executable(rspfile ${CMAKE_CURRENT_SOURCE_DIR}/tools/rspfile.cpp)
target_link_libraries(rspfile PRIVATE cellconf fsconf dce)
dcehost_install(TARGETS rspfile)
# A response file written over on a full file system, in a sandbox (a tmpfs of its own).
dcehost_add_test(config_sandbox_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sandbox/test_rsp_full_disk.cpp
  LIBS cellconf fsconf dce dceclock sandboxtest
  LABELS sandbox)
target_include_directories(config_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_dependencies(config_sandbox_tests dcesandbox)
