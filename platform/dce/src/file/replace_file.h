// How libdce replaces a file: the new content goes to a temporary file made by mkstemp
// beside the target, every write and the close are checked, the data is synced and a
// rename puts it in place, so a reader sees the old file or the new one, never a part.
// A symbolic link at the target's name is replaced, never written through.
#pragma once

#include <sys/types.h>

#include <string>

namespace dce_file {

// Replaces path with size bytes of data; the new file has the given mode.
// Returns 0 or an errno value; on failure the target is unchanged.
int replace_file(const std::string &path, const void *data, size_t size, mode_t mode);

// The same, the new file owned by owner:group (a file given to another user stays
// theirs when it is rewritten).
int replace_file(const std::string &path, const void *data, size_t size, mode_t mode, uid_t owner, gid_t group);

} // namespace dce_file
