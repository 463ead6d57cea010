# dced's tests run the stand-in dced (at its well-known port 135, so in a sandbox) over
# a fixture cell made with dcecell.
file(GLOB DCED_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/dced/test_*.cpp)
foreach(test IN LISTS DCED_TESTS)
  get_filename_component(stem ${test} NAME_WE)
  dcehost_add_test(platform_dce_${stem} SOURCES ${test} LIBS dce sandboxtest LABELS sandbox)
  add_dependencies(platform_dce_${stem} dcecell dcestandin dcesandbox)
endforeach()
# these tests speak the wire protocol themselves (forged contexts, malformed requests)
foreach(test IN ITEMS platform_dce_test_dced_hostdata platform_dce_test_dced_wire)
  if(TARGET ${test})
    target_include_directories(${test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endforeach()
