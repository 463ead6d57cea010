# Worker-task tests run threads and cancellation: labelled so ThreadSanitizer runs them too.
dcehost_add_test(config_test_task
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/threaded/test_task.cpp
  LIBS cellconf fsconf dce
  LABELS threaded)
target_include_directories(config_test_task PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
dcehost_add_test(config_test_runner_threads
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/threaded/test_runner_threads.cpp
  LIBS cellconf fsconf dce
  LABELS threaded)
target_include_directories(config_test_runner_threads PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
