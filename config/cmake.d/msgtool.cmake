# cellconf_msgtool: a loading program for the message tests and the demonstration
add_executable(cellconf_msgtool ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/cellconf_msgtool.cpp)
target_link_libraries(cellconf_msgtool PRIVATE cellconf fsconf dce)
