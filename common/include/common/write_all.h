// Writing a whole buffer to a descriptor, across short writes and interruptions.
#pragma once

#include <cstddef>
#include <string_view>

namespace dcehost {

// Writes all `size` bytes. Returns 0, or the errno of the failed write (ENOSPC when the
// descriptor takes no more bytes); `written` (when given) receives the bytes written.
// Async-signal-safe.
int write_all(int fd, const void *data, std::size_t size, std::size_t *written = nullptr);

inline int write_all(int fd, std::string_view text) { return write_all(fd, text.data(), text.size()); }

} // namespace dcehost
