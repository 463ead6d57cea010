# uuid_octets.cpp is the one source that includes the host's <uuid/uuid.h>, whose uuid_t
# and uuid_compare clash with <dce/uuid.h>'s: a unity build compiles it on its own.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/uuid_octets.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
