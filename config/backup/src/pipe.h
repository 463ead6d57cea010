// The byte-stream record every archive moves through: the tar code calls only these
// functions and need not know whether the bytes go to a file, a pipe or a terminal.
#pragma once

#include <sys/types.h>

struct pipe_t;

// Fills buf with up to len bytes; *count is the number delivered, 0 at the end, -1 on failure.
using pipe_pull_t = void (*)(long state, unsigned char *buf, unsigned long len, long *count, pipe_t *self);
// Delivers count bytes; (nullptr, 0) marks the end of the data. 0, or -1 with errno.
using pipe_push_t = int (*)(long state, const unsigned char *buf, unsigned long count);
// Hands out a transfer buffer.
using pipe_alloc_t = void (*)(long state, unsigned long wanted, unsigned char **buf, unsigned long *size);

struct pipe_t {
    pipe_pull_t pull;
    pipe_push_t push;
    pipe_alloc_t alloc;
    long state; // the file descriptor
};

void FilePipePull(long state, unsigned char *buf, unsigned long len, long *count, pipe_t *self);
int FilePipePush(long state, const unsigned char *buf, unsigned long len);
void FilePipeAlloc(long state, unsigned long size, unsigned char **buf, unsigned long *count);

// The backup record (push) and the restore record (pull) over fd; *pipe is null when
// the record cannot be allocated.
void cellsave_SetupServerToClientOutPipe(pipe_t **pipe, int fd);
void cellsave_SetupClientToServerInPipe(pipe_t **pipe, int fd);
