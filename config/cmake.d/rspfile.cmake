# rspfile: reads a response file and writes it back, or writes the documentation
# of the schema. An internal tool for tests and for looking by hand; not installed.
add_executable(rspfile ${CMAKE_CURRENT_SOURCE_DIR}/tools/rspfile.cpp)
target_link_libraries(rspfile PRIVATE cellconf fsconf dce)
