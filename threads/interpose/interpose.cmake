# dcethreads_malloc: the allocator interception and the C-library names of the
# wrappers. An object library, so that its definitions land in the program that links
# it and take the place of the C library's for the whole process.
add_library(dcethreads_malloc OBJECT
  ${CMAKE_CURRENT_SOURCE_DIR}/interpose/malloc.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/interpose/libc_names.cpp)
target_link_libraries(dcethreads_malloc PUBLIC dcethreads)
target_include_directories(dcethreads_malloc PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/interpose)

# replaces the allocator of its own process: no sanitizer build carries it
dcehost_add_test(threads_test_interpose SOURCES tests/interpose/test_interpose.cpp
  LIBS dcethreads_malloc LABELS no-asan)
