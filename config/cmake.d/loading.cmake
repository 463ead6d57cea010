# a program that links only libdce and libfsconf and loads libcellconf at run time
dcehost_add_test(config_loading_program
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/loading/loading_program.cpp
  LIBS dce fsconf dl)
add_dependencies(config_loading_program cellconf)
