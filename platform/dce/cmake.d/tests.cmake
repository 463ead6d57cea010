# every platform/dce/tests/test_*.cpp is one test program linked with libdce
dcehost_glob_tests(LIBS dce)
