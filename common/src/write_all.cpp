// Writing a whole buffer to a descriptor.
#include "common/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace dcehost {

// Repeats write until the whole buffer is out, resuming after short writes and interrupts, and
// returns 0 or an errno value; written, when given, receives the bytes that went out even on
// failure.
int write_all(int fd, const void *data, std::size_t size, std::size_t *written)
{
    const char *p = static_cast<const char *>(data);
    std::size_t done = 0;
    int err = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written)
        *written = done;
    return err;
}

} // namespace dcehost
