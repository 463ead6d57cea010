// Per-thread control blocks, the registry that lets one thread alert another, and
// call records.
#include "internal.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <execinfo.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <new>
#include <unordered_map>

namespace dcethreads {

// Holds each thread's own control block; null means the thread has none yet, or has already given
// it up.
pthread_key_t tcb_key;

namespace {

// Guards every control block's pending flag and wait fields, and the registry.
pthread_mutex_t alert_lock = PTHREAD_MUTEX_INITIALIZER;
// Broadcast whenever a thread leaves the registry, for joiners (with alert_lock).
pthread_cond_t ended_cond = PTHREAD_COND_INITIALIZER;

// Call with alert_lock held. The map is left on the heap for good, so threads still running during
// process exit do not find it destroyed.
std::unordered_map<pthread_t, Tcb *> &registry()
{
    static auto *r = new std::unordered_map<pthread_t, Tcb *>;
    return *r;
}

// Holds alert_lock for a scope. Exceptions are raised after such a scope has closed, so that the
// lock is not left held.
struct AlertLock {
    AlertLock() { pthread_mutex_lock(&alert_lock); }
    ~AlertLock() { pthread_mutex_unlock(&alert_lock); }
};

} // namespace

void lock_alerts() { pthread_mutex_lock(&alert_lock); }

void unlock_alerts() { pthread_mutex_unlock(&alert_lock); }

Tcb *new_tcb() { return new (std::nothrow) Tcb; }

// Makes the thread visible to dce_pthread_cancel; an older entry under the same id is replaced.
void register_tcb(Tcb *t, pthread_t id)
{
    AlertLock l;
    t->id = id;
    registry()[id] = t;
}

// Returns the platform's error code. If the creation fails, nothing is registered and t still
// belongs to the caller.
int create_registered(Tcb *t, const pthread_attr_t *attr, void *(*start)(void *), pthread_t *id)
{
    // the new thread cannot release its block before it is registered
    AlertLock l;
    // The lock spans creation and registration. A thread that ends at once waits for it in
    // release_tcb; otherwise it could free t first, and the freed block would then be registered.
    int r = pthread_create(id, attr, start, t);
    if (r == 0) {
        t->id = *id;
        registry()[*id] = t;
    }
    return r;
}

// Takes the block out of the registry before freeing it, so a canceller holding alert_lock cannot
// reach freed memory. It also accepts null and blocks that were never registered.
void release_tcb(Tcb *t)
{
    if (!t)
        return;
    {
        AlertLock l;
        auto it = registry().find(t->id);
        // The id may by now belong to a newer thread with its own block, so the entry is erased
        // only if it points to this one.
        if (it != registry().end() && it->second == t) {
            registry().erase(it);
            pthread_cond_broadcast(&ended_cond);
        }
    }
    if (t->wake_fd >= 0)
        close(t->wake_fd);
    free_area(t->area);
    destroy_call_record(&t->calls);
    delete t;
}

// For callers that must not create a block as a side effect.
Tcb *self_tcb_or_null()
{
    ensure_init();
    return static_cast<Tcb *>(pthread_getspecific(tcb_key));
}

// Makes and registers a block on first use, which covers threads not started by
// dce_pthread_create, such as the main thread.
Tcb *self_tcb()
{
    ensure_init();
    auto *t = static_cast<Tcb *>(pthread_getspecific(tcb_key));
    if (t)
        return t;
    t = new_tcb();
    DCE_CHECK(t != nullptr, "tcbp != 0, allocate TCB in get_self_tcb");
    DCE_CHECK(pthread_setspecific(tcb_key, t) == 0, "r == 0, setspecific in get_self_tcb");
    register_tcb(t, pthread_self());
    return t;
}

// Stores the caller's stack as a null-terminated array of at most 128 addresses. Returns 0 or an
// errno code; on failure the old contents stay.
int get_call_record(CallRecord *r)
{
    if (!r)
        return EINVAL;
    void *pcs[128];
    int n = backtrace(pcs, 128);
    if (n <= 0)
        return EINVAL;
    size_t need = static_cast<size_t>(n) + 1;
    // Five frames need 6 slots with the terminator; a later stack of three frames reuses those 6
    // without allocating.
    if (r->slots < need) { // grown, never shrunk
        auto *p = static_cast<void **>(std::realloc(r->pcs, need * sizeof(void *)));
        if (!p)
            return ENOMEM;
        r->pcs = p;
        r->slots = need;
    }
    for (int i = 0; i < n; ++i)
        r->pcs[i] = pcs[i];
    r->pcs[n] = nullptr;
    return 0;
}

// Leaves an empty record that get_call_record can fill again.
void destroy_call_record(CallRecord *r)
{
    std::free(r->pcs);
    r->pcs = nullptr;
    r->slots = 0;
}

// -- alerts --------------------------------------------------------------------------

void raise_alerted() { exc_raise(&cma_e_alerted); }

// Takes a pending alert and raises it. While cancellation is disabled the alert stays pending for
// a later point.
void alert_point()
{
    Tcb *t = self_tcb();
    bool due;
    {
        AlertLock l;
        due = t->cancel_enabled && t->pending;
        if (due)
            t->pending = false;
    }
    if (due)
        raise_alerted();
}

// Call with m held. True means an alert was taken and the caller must not wait; false means the
// wait is published, and wait_end has to follow. Check and publication share one lock, so a cancel
// either comes early enough to be seen here or finds the condition to wake.
bool wait_begin(Tcb *t, pthread_cond_t *c, pthread_mutex_t *m, std::atomic<pthread_t> *owner)
{
    bool due;
    {
        AlertLock l;
        due = t->cancel_enabled && t->pending;
        if (due) {
            t->pending = false;
        } else {
            t->wait_cond = c;
            t->wait_mutex = m;
            t->wait_owner = owner;
        }
    }
    return due;
}

// Waits until target has left the registry. True means an alert was taken instead, which wins even
// if the target has already ended. An unknown target, or the caller itself, returns false at once
// and is left to the platform join.
bool wait_for_end(Tcb *self, pthread_t target)
{
    AlertLock l;
    for (;;) {
        if (self->cancel_enabled && self->pending) {
            self->pending = false;
            return true;
        }
        auto it = registry().find(target);
        if (it == registry().end() || it->second == self)
            return false;
        self->wait_cond = &ended_cond;
        self->wait_mutex = &alert_lock;
        self->wait_owner = nullptr;
        // Gives up alert_lock while asleep. The broadcast may concern some other thread, so the
        // loop checks everything again.
        pthread_cond_wait(&ended_cond, &alert_lock);
        self->wait_cond = nullptr;
        self->wait_mutex = nullptr;
    }
}

// Withdraws what wait_begin published and takes an alert that arrived during the wait; true tells
// the caller to raise it.
bool wait_end(Tcb *t)
{
    AlertLock l;
    t->wait_cond = nullptr;
    t->wait_mutex = nullptr;
    t->wait_owner = nullptr;
    bool due = t->cancel_enabled && t->pending;
    if (due)
        t->pending = false;
    return due;
}

// Returns a descriptor to poll along with the caller's own, kAlertDue if an alert was taken, or a
// negative value if no eventfd could be made. The descriptor is kept for the thread's later waits.
int fd_wait_begin(Tcb *t)
{
    if (t->wake_fd < 0)
        t->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    AlertLock l;
    if (t->cancel_enabled && t->pending) {
        t->pending = false;
        return kAlertDue;
    }
    t->fd_waiting = t->wake_fd >= 0;
    return t->wake_fd;
}

bool fd_wait_end(Tcb *t)
{
    AlertLock l;
    // Cleared under the lock before draining, so no canceller can write again after the drain.
    t->fd_waiting = false;
    if (t->wake_fd >= 0) {
        uint64_t count;
        int saved = errno;
        // Empties the counter, or the next poll would return at once. The descriptor does not
        // block, so the loop ends with a failed read, whose errno must not hide that of the
        // caller's wait.
        while (read(t->wake_fd, &count, sizeof count) > 0) {
        }
        errno = saved;
    }
    bool due = t->cancel_enabled && t->pending;
    if (due)
        t->pending = false;
    return due;
}

// Sets the state without a trace line and returns the old one as 0 or 1. Switching on does not
// raise a pending alert; the next alert point does.
int set_cancel_quiet(int state)
{
    Tcb *t = self_tcb();
    if (state != DCE_CANCEL_OFF && state != DCE_CANCEL_ON)
        return fail(EINVAL);
    AlertLock l;
    int previous = t->cancel_enabled ? 1 : 0;
    t->cancel_enabled = state == DCE_CANCEL_ON;
    return previous;
}

} // namespace dcethreads

using namespace dcethreads;

namespace {

// Wakes a thread blocked in a wait of the layer. The waiter holds its mutex from its
// alert check until the platform wait releases it, so the broadcast is made while
// holding that mutex (or by its holder); trylock keeps the alert lock from ever
// waiting on a user's mutex.
bool wake_waiter(Tcb *t)
{
    if (t->fd_waiting) {
        uint64_t one = 1;
        int saved = errno;
        if (write(t->wake_fd, &one, sizeof one) < 0) {
            // a full counter still wakes the poll
        }
        errno = saved;
        return true;
    }
    // The thread is not waiting, so the pending flag is enough: its next alert point or wait picks
    // it up.
    if (!t->wait_cond)
        return true;
    if (t->wait_mutex == &alert_lock) { // a joiner: the canceller holds that lock already
        pthread_cond_broadcast(t->wait_cond);
        return true;
    }
    // The canceller itself holds the waiter's mutex. A trylock would not get it, and holding it
    // already makes the broadcast reliable.
    if (t->wait_owner && pthread_equal(t->wait_owner->load(), pthread_self())) {
        pthread_cond_broadcast(t->wait_cond);
        return true;
    }
    if (pthread_mutex_trylock(t->wait_mutex) == 0) {
        pthread_cond_broadcast(t->wait_cond);
        pthread_mutex_unlock(t->wait_mutex);
        return true;
    }
    // Someone else holds the mutex, perhaps the waiter on its way into the wait; the caller must
    // try again.
    return false;
}

} // namespace

extern "C" {

int dce_pthread_cancel(dce_pthread_t thread)
{
    ensure_init();
    int result = 0;
    // Each round looks the thread up again, since it may have ended and freed its block while
    // alert_lock was released.
    for (;;) {
        pthread_mutex_lock(&alert_lock);
        auto it = registry().find(thread);
        if (it == registry().end()) {
            pthread_mutex_unlock(&alert_lock);
            result = ESRCH;
            break;
        }
        it->second->pending = true;
        bool woken = wake_waiter(it->second);
        pthread_mutex_unlock(&alert_lock);
        if (woken)
            break;
        // 200000 ns, or 0.2 ms, with no lock held, so that the mutex holder can move on.
        timespec pause{0, 200000};
        nanosleep(&pause, nullptr);
    }
    trace(kCancel, "%d = pthread_cancel(%lu)", result ? -1 : 0, static_cast<unsigned long>(thread));
    return result ? fail(result) : 0;
}

void dce_pthread_testcancel(void)
{
    alert_point();
    dce_pthread_yield();
}

int dce_pthread_setcancel(int state)
{
    int previous = set_cancel_quiet(state);
    // A bad state has already been reported by set_cancel_quiet, so no trace line is written for
    // it.
    if (previous < 0)
        return previous;
    trace(kCancelability, "pthread_setcancel(%s)",
          state == DCE_CANCEL_ON ? "PTHREAD_CANCEL_ENABLE" : "PTHREAD_CANCEL_DISABLE");
    return previous;
}

int dce_pthread_setasynccancel(int state)
{
    Tcb *t = self_tcb();
    if (state != DCE_CANCEL_OFF && state != DCE_CANCEL_ON)
        return fail(EINVAL);
    int previous;
    {
        AlertLock l;
        previous = t->cancel_async ? 1 : 0;
        t->cancel_async = state == DCE_CANCEL_ON;
    }
    trace(kCancelability, "pthread_setasynccancel(%s)",
          state == DCE_CANCEL_ON ? "PTHREAD_CANCEL_ASYNCHRONOUS" : "PTHREAD_CANCEL_DEFERRED");
    return previous;
}

} // extern "C"
