// Internal records of the threads layer, shared by its source files only.
#pragma once

#include <dce/dce_exc.h>
#include <dce/dce_pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace dcethreads {

constexpr long kDefaultStack = 65536;
constexpr long kMinStack = 32768;
constexpr int kDefaultPrio = 63;
constexpr int kMaxPrio = 127;
constexpr int kStackSlots = 10; // return addresses kept for an exception with no frame

// Return addresses of the thread's active frames, innermost first, 0-ended.
struct CallRecord {
    size_t slots = 0;
    void **pcs = nullptr;
};

// Per-thread result area of the C-library wrappers (<dce/dce_libc.h>).
struct ResultArea;

struct Tcb {
    exc_context_t *frame = nullptr; // innermost exception frame
    CallRecord calls;
    unsigned flags = 0; // kExiting
    dce_pthread_startroutine_t start = nullptr;
    dce_pthread_addr_t arg = nullptr;
    dce_pthread_addr_t exit_value = nullptr;
    ResultArea *area = nullptr;
    void *stack[kStackSlots] = {}; // where an unhandled exception was raised
    bool stack_filled = false;
    bool in_signal = false; // raising from a signal handler: no allocation

    // alert state; pending and the wait fields are guarded by the alert lock
    pthread_t id{};
    bool cancel_enabled = true;
    bool cancel_async = false;
    bool pending = false;
    pthread_cond_t *wait_cond = nullptr;
    pthread_mutex_t *wait_mutex = nullptr;
    std::atomic<pthread_t> *wait_owner = nullptr; // owner field of the waited-on mutex
    int wake_fd = -1;                             // eventfd that ends the thread's descriptor waits, made on first use
    bool fd_waiting = false;                      // in a descriptor wait: an alert writes wake_fd
};
constexpr unsigned kExiting = 1;

struct AttrRec {
    long stacksize;
    int prio;
    int scope;
    int inherit;
    pthread_attr_t platform;
    int policy; // kept beside the platform object: Linux refuses some of its settings
};

struct MutexEvent {
    long sec = 0, usec = 0;
    pthread_t thread{};
    int result = 0;
    CallRecord calls;
};

struct MutexAttrRec {
    int kind;
    int trace;
    pthread_mutexattr_t platform;
};

struct CondAttrRec {
    int trace;
    pthread_condattr_t platform;
};

} // namespace dcethreads

// the public handles name these records
struct dce_pthread_attr_rec : dcethreads::AttrRec {};
struct dce_pthread_mutexattr_rec : dcethreads::MutexAttrRec {};
struct dce_pthread_condattr_rec : dcethreads::CondAttrRec {};

struct dce_pthread_mutex_rec {
    int kind;
    std::atomic<pthread_t> owner;
    pthread_mutex_t platform;
    int count;
    dcethreads::MutexEvent *events; // two when traced: last lock, last unlock
};

struct dce_pthread_cond_rec {
    pthread_cond_t platform;
    dcethreads::MutexEvent *events; // three when traced: wait start, signal, wait end
    void *spare;
};

namespace dcethreads {

extern std::atomic<int> inited;
void init();
inline void ensure_init()
{
    if (!inited.load(std::memory_order_acquire))
        init();
}

// fatal path: "pthread assertion failure: ..." and SIGABRT
[[noreturn]] void assert_fail(const char *text, const char *file, int line);
#define DCE_CHECK(cond, text) ((cond) ? (void)0 : ::dcethreads::assert_fail(text, __FILE_NAME__, __LINE__))

int fail(int err); // errno = err, -1

// control blocks and alerts
Tcb *self_tcb(); // made on first use
Tcb *self_tcb_or_null();
Tcb *new_tcb();
void register_tcb(Tcb *t, pthread_t id);
int create_registered(Tcb *t, const pthread_attr_t *attr, void *(*start)(void *), pthread_t *id);
void release_tcb(Tcb *t); // unregisters and frees
extern pthread_key_t tcb_key;

// call records
int get_call_record(CallRecord *r);
void destroy_call_record(CallRecord *r);

// Alert points. alert_point raises cma_e_alerted when an alert is pending and
// cancellation is enabled. wait_begin/wait_end bracket a platform wait on c with m held;
// each answers true when an alert is due (and then no wait is recorded): the caller
// cleans up and raises.
void alert_point();
// changes the caller's cancelability for the layer's own needs: no trace line
int set_cancel_quiet(int state);
bool wait_begin(Tcb *t, pthread_cond_t *c, pthread_mutex_t *m, std::atomic<pthread_t> *owner);
bool wait_end(Tcb *t);
// Waits until a thread the layer knows has left it (at once for one it does not know);
// true when an alert is due instead.
bool wait_for_end(Tcb *self, pthread_t target);
[[noreturn]] void raise_alerted();
// Bracket a descriptor wait (poll) of the jackets. fd_wait_begin answers the
// descriptor to poll beside the caller's (it becomes readable when an alert
// comes), -1 when the thread has none (the wait then cannot be alerted), or
// kAlertDue when an alert is due now. fd_wait_end answers true when one is due.
constexpr int kAlertDue = -2;
int fd_wait_begin(Tcb *t);
bool fd_wait_end(Tcb *t);

// defaults and switches
extern AttrRec default_attr;
extern MutexAttrRec mutexattr_fast, mutexattr_nonrecursive, mutexattr_recursive;
extern CondAttrRec condattr_default;
extern bool inheritsched_supported;
extern std::atomic<bool> trace_all_mutexes;
extern std::atomic<bool> trace_all_condvars;
int platform_stacksize(long size);
long platform_stack(long size);

// deadlines: suite time (dce_clock) to the platform's CLOCK_REALTIME
void to_real_deadline(const timespec *suite, timespec *real);

// diagnostics: byte budgets per category (0 = off)
enum TraceCategory { kCond, kMutex, kMutexLocking, kCancelability, kCancel, kException, kCategories };
extern long trace_budget[kCategories];
extern pid_t debug_pid;
void trace(TraceCategory cat, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void fill_stack_buffer(Tcb *t);

// fork: the alert lock is held across it, so the child never inherits it taken
void lock_alerts();
void unlock_alerts();
void fork_prepare();
void fork_parent();
void fork_child();
void reinit_global_lock();

// allocator lock hooks, set by the interception when it is linked in
extern void (*malloc_lock_hook)();
extern void (*malloc_unlock_hook)();

// the allocator switch (cleared by DCE_MALLOC_OFF)
extern std::atomic<int> malloc_on;

// per-thread result area of the wrappers
ResultArea *self_area();
void free_area(ResultArea *a);

// signals
void install_terminal_signals();

} // namespace dcethreads
