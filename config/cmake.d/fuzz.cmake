# The response-file reader under libFuzzer (clang and -DDCEHOST_FUZZ=ON).
dcehost_add_fuzz(fuzz_rsp_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_rsp_file.cpp LIBS cellconf fsconf dce
                 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/rsp_file)
# The directory-agent tower sets of CDS_GDAPointers values.
dcehost_add_fuzz(fuzz_gda_towers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_gda_towers.cpp LIBS cellconf fsconf dce
                 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/gda_towers)
# etc/cellconf.dat, and the keyed line files etc/cfg.dat and etc/cfgarg.dat.
foreach(t IN ITEMS cellconf_dat cfg_files)
  dcehost_add_fuzz(fuzz_${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${t}.cpp LIBS cellconf fsconf dce
                   SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${t})
endforeach()
# The response-file entry points: read into the records, host walk, write back, read again.
dcehost_add_fuzz(fuzz_rsp_entry SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_rsp_entry.cpp LIBS cellconf fsconf dce
                 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/rsp_entry)
# The previous release's etc/setup_state, and the lines of the web servers file.
foreach(t IN ITEMS setup_state web_servers)
  dcehost_add_fuzz(fuzz_${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${t}.cpp LIBS cellconf fsconf dce
                   SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${t})
endforeach()
# The gathering's host files, written as a response file and read back unchanged.
dcehost_add_fuzz(fuzz_gather_rsp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_gather_rsp.cpp LIBS cellconf fsconf dce
                 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/gather_rsp)
