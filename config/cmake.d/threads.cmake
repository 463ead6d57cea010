# the process mutex is a draft-4 threads mutex; the loading program supplies it
target_include_directories(cellconf PUBLIC $<TARGET_PROPERTY:dcethreads,INTERFACE_INCLUDE_DIRECTORIES>)
add_dependencies(cellconf dcethreads)
