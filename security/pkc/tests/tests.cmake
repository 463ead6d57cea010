# The public-key login tests (included from ../CMakeLists.txt).
dcehost_add_test(security_pkc_test_certlogin SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_certlogin.cpp
  LIBS certlogin pkitest)
dcehost_add_test(security_pkc_test_site_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_site_files.cpp
  LIBS certlogin pkitest)
