# Fuzz targets of libdce's parsers (built with clang and -DDCEHOST_FUZZ=ON).
dcehost_add_fuzz(fuzz_utc_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_utc_text.cpp LIBS dce
                 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/utc_text)
foreach(t IN ITEMS keytab dced_wire rpc_packet ems_record login_import auth_block control_wire)
  dcehost_add_fuzz(fuzz_${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_${t}.cpp LIBS dce
                   SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${t})
  if(TARGET fuzz_${t})
    target_include_directories(fuzz_${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
endforeach()
# the login targets record their installation's login in its store (fuzz_installation.h)
foreach(t IN ITEMS login_import auth_block)
  if(TARGET fuzz_${t})
    target_link_libraries(fuzz_${t} PRIVATE cellstore)
  endif()
endforeach()
