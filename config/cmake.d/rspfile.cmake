# rspfile: reads a response file and writes it back, or writes the documentation
# of the schema.
add_executable(rspfile ${CMAKE_CURRENT_SOURCE_DIR}/tools/rspfile.cpp)
target_link_libraries(rspfile PRIVATE cellconf fsconf dce)
dcehost_install(TARGETS rspfile)
