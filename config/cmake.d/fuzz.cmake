# The response-file reader under libFuzzer (clang and -DDCEHOST_FUZZ=ON).
dcehost_add_fuzz(fuzz_rsp_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_rsp_file.cpp LIBS cellconf fsconf dce
                 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/rsp_file)
