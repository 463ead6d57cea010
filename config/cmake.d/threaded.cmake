# many threads logging at once; also run under ThreadSanitizer
dcehost_add_test(config_threaded_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/threaded/threaded_logging.cpp
  LIBS cellconf fsconf dce
  LABELS threaded)
