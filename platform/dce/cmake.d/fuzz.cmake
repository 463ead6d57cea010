# Fuzz targets of libdce's parsers (built with clang and -DDCEHOST_FUZZ=ON).
dcehost_add_fuzz(fuzz_utc_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_utc_text.cpp LIBS dce
                 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/utc_text)
