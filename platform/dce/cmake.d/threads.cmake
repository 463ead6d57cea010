# The draft-4 thread interface and exception frames come from the threads layer.
# libdce carries all of it, so that a library the program loads later (libcellconf
# takes its runtime from the loading program) finds every call it needs.
target_link_libraries(dce PUBLIC dcethreads)
target_link_options(dce PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:dcethreads>" "LINKER:--no-whole-archive")
