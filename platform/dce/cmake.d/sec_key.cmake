# Key tables: their digests and the string-to-key derivation use OpenSSL's libcrypto.
# The tests drive a real cell made by dcecell and real key-table files.
find_package(OpenSSL REQUIRED)
target_link_libraries(dce PRIVATE OpenSSL::Crypto)
foreach(t sec_key_mgmt sec_key_file sec_key_login)
  dcehost_add_test(platform_dce_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sec/test_${t}.cpp
    LIBS dce dceclock)
  add_dependencies(platform_dce_tests dcecell)
endforeach()
