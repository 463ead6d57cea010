// Worker tasks with time-outs over the DCE threads interface.
#include "cellconf/task.h"
#include "cellconf/messages.h"

#include <dce/dce_pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

// Shared by the caller and the worker thread; freed by whichever lets go last.
struct TaskState {
    dce_pthread_mutex_t lock{};
    dce_pthread_cond_t cond{};
    bool lock_ready = false;
    bool cond_ready = false;
    int waiting = 0;
    int done = 0;      // the worker handed over its status
    int cancelled = 0; // the caller gave up
    unsigned long status = 0;
    dce_pthread_t thread{};
    std::shared_ptr<void> keep_data;
    std::unique_ptr<Task> view; // the Task the worker is started with

    ~TaskState()
    {
        if (cond_ready)
            dce_pthread_cond_destroy(&cond);
        if (lock_ready)
            dce_pthread_mutex_destroy(&lock);
    }

    // worker side: records the status unless the caller has gone; true when it had
    bool finish(unsigned long value, bool *signal_failed)
    {
        dce_pthread_mutex_lock(&lock);
        bool gone = cancelled != 0;
        if (!gone) {
            status = value;
            done = 1;
            *signal_failed = dce_pthread_cond_signal(&cond) != 0;
        }
        dce_pthread_mutex_unlock(&lock);
        return gone;
    }
};

namespace {

struct StartBlock {
    std::shared_ptr<TaskState> state;
};

extern "C" void *task_thread_start(void *arg)
{
    // held until the thread ends, however it ends (return, exit_task, cancellation)
    std::shared_ptr<TaskState> state = std::move(static_cast<StartBlock *>(arg)->state);
    delete static_cast<StartBlock *>(arg);
    Task *view = state->view.get();
    void *value = view->worker(view);
    bool signal_failed = false;
    state->finish(reinterpret_cast<unsigned long>(value), &signal_failed);
    return value;
}

char *copy_name(const char *name)
{
    if (!name || !*name)
        return nullptr;
    size_t n = std::strlen(name);
    char *out = new char[n + 1];
    std::memcpy(out, name, n + 1);
    return out;
}

long whole_seconds_between(const timespec &from, const timespec &to)
{
    long long ns = (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000000000LL + (to.tv_nsec - from.tv_nsec);
    return static_cast<long>(ns / 1000000000LL);
}

} // namespace

Task::Task(const char *name, Worker worker, void *data) { initialize(name, worker, data, 1); }

Task::Task(const char *name, Worker worker, void *data, int verbose) { initialize(name, worker, data, verbose); }

Task::Task(const char *name, Worker worker, std::shared_ptr<void> data, int verbose)
{
    initialize(name, worker, data.get(), verbose);
    keep_data_ = std::move(data);
}

Task::~Task() { delete[] name; }

void Task::initialize(const char *task_name, Worker task_worker, void *task_data, int task_verbose)
{
    data = task_data;
    worker = task_worker;
    verbose = task_verbose;
    name = copy_name(task_name);
}

void Task::report_thread_error(const char *call, int err)
{
    if (!verbose)
        return;
    PutMsg(309, call, "-1", EndMsg);
    PutMsg(79, std::strerror(err), EndMsg);
}

unsigned Task::sleep_new()
{
    auto state = std::make_shared<TaskState>();
    if (dce_pthread_mutex_init(&state->lock, dce_pthread_mutexattr_default) != 0) {
        report_thread_error("pthread_mutex_init", errno);
        return 309;
    }
    state->lock_ready = true;
    if (dce_pthread_cond_init(&state->cond, dce_pthread_condattr_default) != 0) {
        report_thread_error("pthread_cond_init", errno);
        return 309;
    }
    state->cond_ready = true;
    state->keep_data = keep_data_;
    state->view.reset(new Task(name, worker, data, verbose));
    state->view->shared_ = state.get();
    state_ = std::move(state);
    return 0;
}

void Task::sleep_delete()
{
    state_.reset(); // a worker still running keeps its own reference
}

unsigned Task::create_thread()
{
    auto *block = new StartBlock{state_};
    if (dce_pthread_create(&state_->thread, dce_pthread_attr_default, task_thread_start, block) != 0) {
        int err = errno;
        delete block;
        if (verbose) {
            PutMsg(101, "pthread_create", -1, err, EndMsg);
            PutMsg(79, std::strerror(err), EndMsg);
        }
        return 309;
    }
    return 0;
}

unsigned Task::sleep_interruptable(long seconds, long *remaining)
{
    // deadlines are in the suite's clock, which tests may scale
    timespec interval = {seconds, 0};
    timespec deadline;
    if (dce_pthread_get_expiration_np(&interval, &deadline) != 0) {
        report_thread_error("pthread_get_expiration_np", errno);
        return 309;
    }

    TaskState &st = *state_;
    if (dce_pthread_mutex_lock(&st.lock) != 0) {
        report_thread_error("pthread_mutex_lock", errno);
        return 309;
    }
    st.waiting = 1;
    // the flag, not the wake-up, says the worker finished
    while (!st.done) {
        // the wait's result is not reported: a wait that fails for any reason but an
        // interruption ends like one that ran out, and the caller then cancels the worker
        if (dce_pthread_cond_timedwait(&st.cond, &st.lock, &deadline) != 0) {
            if (errno == EAGAIN || errno == ETIMEDOUT)
                break;
            if (errno != EINTR) {
                dce_pthread_mutex_unlock(&st.lock);
                return 309;
            }
        }
    }
    if (dce_pthread_mutex_unlock(&st.lock) != 0) {
        report_thread_error("pthread_mutex_unlock", errno);
        return 309;
    }
    timespec zero = {0, 0};
    timespec now;
    if (dce_pthread_get_expiration_np(&zero, &now) != 0) {
        report_thread_error("pthread_get_expiration_np", errno);
        return 309;
    }
    *remaining = whole_seconds_between(now, deadline);
    return 0;
}

unsigned Task::join_thread(unsigned long *result)
{
    void *value = nullptr;
    if (dce_pthread_join(state_->thread, &value) != 0) {
        report_thread_error("pthread_join", errno);
        return 309;
    }
    *result = state_->status;
    return 0;
}

unsigned Task::cancel_thread()
{
    TaskState &st = *state_;
    dce_pthread_mutex_lock(&st.lock);
    st.cancelled = 1;
    bool finished = st.done != 0;
    dce_pthread_mutex_unlock(&st.lock);
    unsigned rc = 0;
    // a worker that already handed over its status ends on its own
    if (!finished && dce_pthread_cancel(st.thread) != 0 && errno != ESRCH) {
        report_thread_error("pthread_cancel", errno);
        rc = 309;
    }
    // detached either way, so a worker that never ends leaves nothing to join
    dce_pthread_detach(&st.thread);
    return rc;
}

unsigned Task::spawn_wait(long seconds, unsigned long *result)
{
    if (!worker || !result)
        return 388;
    if (name && verbose) {
        char text[32];
        std::snprintf(text, sizeof text, "%ld", seconds);
        PutMsg(1423, text, name, EndMsg);
    }
    if (unsigned rc = sleep_new()) {
        sleep_delete();
        return rc;
    }
    if (create_thread() != 0) {
        sleep_delete();
        return 309;
    }
    long remaining = 0;
    unsigned rc = sleep_interruptable(seconds, &remaining);
    if (rc == 0 && remaining > 0 && state_->done) {
        rc = join_thread(result);
        sleep_delete();
        return rc;
    }
    cancel_thread();
    if (name && verbose)
        PutMsg(1424, name, EndMsg);
    sleep_delete();
    return 1424;
}

void Task::exit_task(unsigned long status)
{
    TaskState *st = shared_;
    if (!st)
        return; // not a worker's Task
    bool signal_failed = false;
    bool gone = st->finish(status, &signal_failed);
    if (signal_failed)
        report_thread_error("pthread_cond_signal", errno);
    if (gone)
        return;
    dce_pthread_exit(reinterpret_cast<void *>(status));
}
