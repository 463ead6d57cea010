# Fuzz targets: dcehost_add_fuzz(<name> SOURCES <files...> LIBS <libs...>) makes a libFuzzer
# program fuzz_<name> when the build is configured with -DDCEHOST_FUZZ=ON and clang is the
# compiler; otherwise it does nothing. Seeds live beside the source in fuzz/seeds/<name>/.
include_guard(GLOBAL)
option(DCEHOST_FUZZ "build the libFuzzer targets (clang only)" OFF)

function(dcehost_add_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT DCEHOST_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
