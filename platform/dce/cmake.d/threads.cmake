# the draft-4 thread interface and exception frames come from the threads layer
target_link_libraries(dce PUBLIC dcethreads)
