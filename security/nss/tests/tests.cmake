# nsscelld's tests (included from ../CMakeLists.txt).
dcehost_add_test(security_nss_test_options SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_options.cpp
  LIBS nsscellcore)
add_dependencies(security_nss_test_options nsscelld)
# getent and id through libnss_cell.so.2, in a private mount namespace
dcehost_add_test(security_nss_test_nsscelld SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_nsscelld.cpp
  LIBS nsscellcore sandboxtest LABELS sandbox)
add_dependencies(security_nss_test_nsscelld nsscelld nss_cell dcecell dcesandbox cellpamhelp)
