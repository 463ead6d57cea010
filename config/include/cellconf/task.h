/* Worker tasks with time-outs: a blocking call runs in a worker thread and the
 * caller waits for it at most a number of seconds.
 *
 * The worker is started with a Task as its argument, reaches the caller's data
 * through `data`, and ends with exit_task(status). When the wait runs out the worker
 * is cancelled and spawn_wait returns 1424. The state the worker touches (its Task,
 * the lock, the completion flag, and the data when handed over as a shared_ptr)
 * lives until the worker has ended, so a worker that outlives its caller's wait
 * never writes into memory that is gone. Data passed as a raw pointer must outlive
 * the worker on the caller's own terms. */
#ifndef CELLCONF_TASK_H
#define CELLCONF_TASK_H

#include <memory>

struct TaskState;

class Task {
  public:
    typedef void *(*Worker)(void *);

    Task(const char *name, Worker worker, void *data);
    Task(const char *name, Worker worker, void *data, int verbose);
    Task(const char *name, Worker worker, std::shared_ptr<void> data, int verbose = 1);
    ~Task();
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;

    /* Caller's side: runs the worker and waits. Returns 0 with the worker's status in
     * *result, 388 without a worker or result, 309 when a thread call failed, or 1424
     * when the worker did not finish with at least one whole second to spare. */
    unsigned spawn_wait(long seconds, unsigned long *result);

    /* Worker's side: hands `status` to the caller and ends the thread; returns only
     * when the caller has already given up (the worker should then just return). */
    void exit_task(unsigned long status);

    void *data;
    char *name; /* null when the given name was null or empty */
    Worker worker;
    int verbose;

  private:
    void initialize(const char *name, Worker worker, void *data, int verbose);
    unsigned sleep_new();
    void sleep_delete();
    unsigned sleep_interruptable(long seconds, long *remaining);
    unsigned create_thread();
    unsigned join_thread(unsigned long *result);
    unsigned cancel_thread();
    void report_thread_error(const char *call, int err);

    friend struct TaskState;
    std::shared_ptr<void> keep_data_;
    std::shared_ptr<TaskState> state_; /* caller's reference */
    TaskState *shared_ = nullptr;      /* the state a worker-side Task belongs to */
};

#endif
