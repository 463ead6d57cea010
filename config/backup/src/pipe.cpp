// The byte-stream pipes of cellsave over file descriptors: pull, push and buffer allocation.
#include "pipe.h"

#include <common/write_all.h>

#include <unistd.h>

#include <cerrno>
#include <new>

void FilePipePull(long state, unsigned char *buf, unsigned long len, long *count, pipe_t *)
{
    ssize_t n;
    do
        n = read(static_cast<int>(state), buf, len);
    while (n < 0 && errno == EINTR);
    *count = n;
}

int FilePipePush(long state, const unsigned char *buf, unsigned long len)
{
    if (!buf)
        return 0;
    // a pipe or a full disk may take less than asked: go on until all is written
    if (int e = dcehost::write_all(static_cast<int>(state), buf, len)) {
        errno = e;
        return -1;
    }
    return 0;
}

void FilePipeAlloc(long, unsigned long, unsigned char **buf, unsigned long *count)
{
    static unsigned char space[2048];
    *buf = space;
    *count = sizeof space;
}

void cellsave_SetupServerToClientOutPipe(pipe_t **pipe, int fd)
{
    *pipe = new (std::nothrow) pipe_t{nullptr, FilePipePush, FilePipeAlloc, fd};
}

void cellsave_SetupClientToServerInPipe(pipe_t **pipe, int fd)
{
    *pipe = new (std::nothrow) pipe_t{FilePipePull, nullptr, FilePipeAlloc, fd};
}
