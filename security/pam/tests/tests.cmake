# Tests of the PAM integration (included from ../CMakeLists.txt).
set(PAM_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)

dcehost_add_test(security_pam_tests
  SOURCES ${PAM_TESTS}/test_record_codec.cpp module/pam_codes.cpp LIBS pamcommon)
target_include_directories(security_pam_tests PRIVATE module)

dcehost_add_test(security_pam_test_sso_cell SOURCES ${PAM_TESTS}/test_sso_cell.cpp LIBS ssocell)

# cellpamhelp over its socket, against a fixture cell
dcehost_add_test(security_pam_test_cellpamhelp SOURCES ${PAM_TESTS}/test_cellpamhelp.cpp LIBS pamcommon TIMEOUT 300)
add_dependencies(security_pam_test_cellpamhelp cellpamhelp dcecell)

# pam_cell loaded by Linux-PAM (pam_start_confdir with the test's own service file)
if(TARGET pam_cell)
  add_library(pam_authtok_probe MODULE ${PAM_TESTS}/authtok_probe.cpp)
  set_target_properties(pam_authtok_probe PROPERTIES PREFIX "")
  target_link_libraries(pam_authtok_probe PRIVATE pam)
  dcehost_add_test(security_pam_test_pam_module SOURCES ${PAM_TESTS}/test_pam_module.cpp
    LIBS pamcommon pam dl LABELS threaded TIMEOUT 300)
  add_dependencies(security_pam_test_pam_module pam_authtok_probe pam_cell cellpamhelp dcecell)
  # pamtester (Debian's) over a private /etc/pam.d; no-asan: Debian's pamtester is not
  # built with the sanitizer, so it cannot load an instrumented module
  dcehost_add_test(security_pam_test_pamtester SOURCES ${PAM_TESTS}/test_pamtester.cpp
    LIBS sandboxtest testsupport LABELS sandbox no-asan)
  add_dependencies(security_pam_test_pamtester pam_cell cellpamhelp dcecell dcesandbox)
  # the debug traces through real transactions, read from a private /dev/log; a program of
  # its own: it replaces strdup, which the module it loads must find first
  dcehost_add_test(security_pam_test_traces SOURCES ${PAM_TESTS}/test_traces.cpp
    LIBS pam sandboxtest testsupport LABELS sandbox TIMEOUT 300)
  target_link_options(security_pam_test_traces PRIVATE -Wl,--export-dynamic-symbol=strdup)
  add_dependencies(security_pam_test_traces pam_cell cellpamhelp dcecell dcesandbox)
endif()

dcehost_add_test(security_pam_tests SOURCES ${PAM_TESTS}/test_messages.cpp module/conv.cpp LIBS pamcommon pam)
target_include_directories(security_pam_tests PRIVATE module)
