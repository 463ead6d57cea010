# dced's tests run the stand-in dced (at its well-known port 135, so in a sandbox) over
# a fixture cell made with dcecell.
file(GLOB DCED_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/dced/test_*.cpp)
dcehost_add_test(platform_dce_sandbox_tests SOURCES ${DCED_TESTS} LIBS dce sandboxtest LABELS sandbox)
add_dependencies(platform_dce_sandbox_tests dcecell dcestandin dcesandbox)
# some of them speak the wire protocol themselves (forged contexts, malformed requests)
target_include_directories(platform_dce_sandbox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
