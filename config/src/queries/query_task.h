// The one way a query runs its worker: a Task over an argument block that the wrapper
// and the worker share, so a worker that outlives its time-out writes only into the
// block, never into the wrapper's frame or the caller's records. The wrapper reads the
// block's answers only when the worker finished in time.
#pragma once

#include "cellconf/task.h"

#include <memory>

namespace queries {

// Runs `worker` on `block` for at most `seconds` of suite time. The result follows the
// wrapper pattern: the worker's status, or the Task's failure (1424 time-out, 309
// thread error, 388 no worker). *finished tells whether the worker ended in time, the
// only case in which the block's answers may be read.
template <class Block>
unsigned long RunTask(const char *name, Task::Worker worker, const std::shared_ptr<Block> &block, long seconds,
                      bool *finished = nullptr, int verbose = 1)
{
    Task task(name, worker, std::static_pointer_cast<void>(block), verbose);
    unsigned long status = 0;
    unsigned rc = task.spawn_wait(seconds, &status);
    if (finished)
        *finished = rc == 0;
    if (rc != 0 && status == 0)
        status = rc;
    return status;
}

// The worker's view of its block.
template <class Block>
Block &BlockOf(void *task)
{
    return *static_cast<Block *>(static_cast<Task *>(task)->data);
}

// Ends a worker with its status. Compute the status in a function of its own first:
// exit_task ends the thread.
inline void *Finish(void *task, unsigned long status)
{
    static_cast<Task *>(task)->exit_task(status);
    return reinterpret_cast<void *>(status);
}

} // namespace queries
