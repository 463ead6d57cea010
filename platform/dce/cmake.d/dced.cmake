# dced's tests run the stand-in dced (at its well-known port 135, so in a sandbox) over
# a fixture cell made with dcecell.
file(GLOB DCED_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/dced/test_*.cpp)
foreach(test IN LISTS DCED_TESTS)
  get_filename_component(stem ${test} NAME_WE)
  dcehost_add_test(platform_dce_${stem} SOURCES ${test} LIBS dce sandboxtest LABELS sandbox)
  add_dependencies(platform_dce_${stem} dcecell dcestandin dcesandbox)
endforeach()
# the host data test speaks the wire protocol itself to send forged contexts
if(TARGET platform_dce_test_dced_hostdata)
  target_include_directories(platform_dce_test_dced_hostdata PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
