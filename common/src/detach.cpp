// Becoming a daemon: fork, a session of its own, standard descriptors on /dev/null.
#include "common/detach.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace dcehost {

int detach()
{
    // the parent waits on this pipe until the child has let go of the starter's descriptors
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return errno;
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(ready[0]);
        close(ready[1]);
        return err;
    }
    if (pid > 0) {
        close(ready[1]);
        char byte;
        while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        std::exit(0);
    }
    close(ready[0]);
    setsid();
    // opened without close-on-exec: it may itself land on 0, 1 or 2
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        if (null >= 0 && null != fd)
            dup2(null, fd);
    if (null > 2)
        close(null);
    close(ready[1]);
    return 0;
}

} // namespace dcehost
