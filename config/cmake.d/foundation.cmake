# Worker-task tests run threads and cancellation: labelled so ThreadSanitizer runs them too.
dcehost_add_test(config_test_task
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/threaded/test_task.cpp
  LIBS cellconf fsconf dce
  LABELS threaded)
target_include_directories(config_test_task PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
