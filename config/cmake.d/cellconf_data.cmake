# cellconf_dump: test tool printing a decoded cellconf.dat (not installed)
add_executable(cellconf_dump ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/cellconf_dump.cpp)
target_link_libraries(cellconf_dump PRIVATE cellconf fsconf dce)
