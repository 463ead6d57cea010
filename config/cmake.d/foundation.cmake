# Worker-task tests run threads and cancellation: labelled so ThreadSanitizer runs them too.
dcehost_add_test(config_threaded_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/threaded/test_task.cpp
  LIBS cellconf fsconf dce
  LABELS threaded)
target_include_directories(config_threaded_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
dcehost_add_test(config_threaded_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/threaded/test_runner_threads.cpp
  LIBS cellconf fsconf dce
  LABELS threaded)
target_include_directories(config_threaded_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
