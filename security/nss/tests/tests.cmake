# nsscelld's tests (included from ../CMakeLists.txt).
dcehost_add_test(security_nss_test_options SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_options.cpp
  LIBS nsscellcore)
add_dependencies(security_nss_test_options nsscelld)
# threaded: the daemon's workers, listener and collector share the connection table; its
# sanitizer reports fail the test
dcehost_add_test(security_nss_test_nsscelld SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_nsscelld.cpp
  LIBS nsscellcore sandboxtest LABELS sandbox threaded)
add_dependencies(security_nss_test_nsscelld nsscelld nss_cell dcecell dcesandbox cellpamhelp)
# getent and id through libnss_cell.so.2, in a private mount namespace.
# no-asan: getent and id are not built with the sanitizer, so they cannot load an
# instrumented libnss_cell.so.2
dcehost_add_test(security_nss_test_nss_clients SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_nss_clients.cpp
  LIBS nsscellcore sandboxtest LABELS sandbox no-asan)
add_dependencies(security_nss_test_nss_clients nsscelld nss_cell dcecell dcesandbox cellpamhelp)
