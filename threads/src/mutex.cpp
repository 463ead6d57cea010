// Mutexes of three kinds (fast, non-recursive, recursive), plain or traced, chosen per
// object at init through a table indexed by kind (+3 when traced).
#include "internal.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <sys/time.h>

namespace dcethreads {

// These built-in records are shared by the whole process. Init falls back to the fast one when it
// gets a null attribute.
MutexAttrRec mutexattr_fast{DCE_MUTEX_FAST_NP, 0, {}};
MutexAttrRec mutexattr_nonrecursive{DCE_MUTEX_NONRECURSIVE_NP, 0, {}};
MutexAttrRec mutexattr_recursive{DCE_MUTEX_RECURSIVE_NP, 0, {}};
// Read at init, so a change affects mutexes made afterwards and not those that exist.
std::atomic<bool> trace_all_mutexes{false};

// Overwrites the slot with the latest event. The stack array inside e.calls is reused from one
// event to the next, so the caller must keep other threads away from the slot; the mutex entries
// do so by writing while they hold the mutex.
void write_event(MutexEvent &e, int result)
{
    timeval tv{};
    if (gettimeofday(&tv, nullptr) == 0 && get_call_record(&e.calls) == 0) {
        e.sec = tv.tv_sec;
        e.usec = tv.tv_usec;
    } else {
        // Without both a time and a stack the time is zeroed, which marks the event as incomplete;
        // thread and result are still stored.
        e.sec = e.usec = 0;
    }
    e.thread = pthread_self();
    e.result = result;
}

MutexEvent *new_events(int n) { return new (std::nothrow) MutexEvent[static_cast<size_t>(n)]; }

// Frees the stack array of each event before the events themselves. n must be the count given to
// new_events; a null pointer is accepted, so untraced mutexes can pass through here too.
void delete_events(MutexEvent *&events, int n)
{
    if (!events)
        return;
    for (int i = 0; i < n; ++i)
        destroy_call_record(&events[i].calls);
    delete[] events;
    events = nullptr;
}

} // namespace dcethreads

using namespace dcethreads;
using Rec = dce_pthread_mutex_rec;

dce_pthread_mutexattr_t dce_pthread_mutexattr_default = static_cast<dce_pthread_mutexattr_t>(&mutexattr_fast);

namespace {

// Indexed by kind, in the same order as the operation tables below.
const char *const kind_names[] = {"fast", "nonrecursive", "recursive"};

// Relaxed order is enough: the caller's own id gets into owner through the caller's own store in
// taken, so no other thread's data hangs on the answer.
bool held_by_caller(Rec *m) { return pthread_equal(m->owner.load(std::memory_order_relaxed), pthread_self()); }

// inlined, so that the stack text starts at the caller of the entry
[[gnu::always_inline]] inline void locking_line(const char *op, Rec *m, int result, pthread_t owner)
{
    if (trace_budget[kMutexLocking] <= 0) // the common case costs one load
        return;
    trace(kMutexLocking, "%d = pthread_mutex_%s_%s(0x%.16lx) owner 0x%.16lx", result, op, kind_names[m->kind],
          reinterpret_cast<unsigned long>(m), static_cast<unsigned long>(owner));
}

// Call with the platform mutex just acquired; it starts a new ownership at depth 1.
int taken(Rec *m)
{
    m->count = 1;
    m->owner.store(pthread_self(), std::memory_order_relaxed);
    return 0;
}

// -- plain implementations: errno-style codes, trylock answers 1/0 or -errno --------

int lock_fast(Rec *m)
{
    int r = pthread_mutex_lock(&m->platform);
    if (!r)
        taken(m);
    return r;
}

// A second lock by the holder gets EDEADLK at once instead of waiting for itself.
int lock_nonrecursive(Rec *m)
{
    if (held_by_caller(m))
        return EDEADLK;
    return lock_fast(m);
}

// The platform mutex is locked once per ownership; further locks by the holder just raise count.
// Three locks in a row leave count at 3 and need three unlocks.
int lock_recursive(Rec *m)
{
    if (held_by_caller(m)) {
        ++m->count;
        return 0;
    }
    return lock_fast(m);
}

int unlock_fast(Rec *m)
{
    // Owner and count are cleared before the platform unlock. Afterwards another thread may
    // already have stored its own id, and a late clear would wipe it out.
    m->owner.store(pthread_t{}, std::memory_order_relaxed);
    m->count = 0;
    return pthread_mutex_unlock(&m->platform);
}

// A mutex that is not held gives EINVAL, one held by another thread EPERM. With count at 2, the
// first unlock leaves 1 and keeps the mutex; the second reaches 0, clears the owner and releases
// it.
int unlock_recursive(Rec *m)
{
    if (m->count == 0 || !held_by_caller(m))
        return m->count == 0 ? EINVAL : EPERM;
    if (--m->count > 0)
        return 0;
    m->owner.store(pthread_t{}, std::memory_order_relaxed);
    return pthread_mutex_unlock(&m->platform);
}

// Busy is an ordinary answer and not an error: 1 means taken, 0 means busy, and a failure such as
// EINVAL comes back as -EINVAL.
int trylock_fast(Rec *m)
{
    int r = pthread_mutex_trylock(&m->platform);
    if (r == 0) {
        taken(m);
        return 1;
    }
    return r == EBUSY ? 0 : -r;
}

int trylock_recursive(Rec *m)
{
    if (held_by_caller(m)) {
        ++m->count;
        return 1;
    }
    return trylock_fast(m);
}

using Op = int (*)(Rec *);
// Indexed by kind, so the three tables must keep the same order. The non-recursive kind differs
// from the fast one in lock alone; its trylock by the holder simply finds the platform mutex busy.
const Op lock_ops[] = {lock_fast, lock_nonrecursive, lock_recursive};
const Op unlock_ops[] = {unlock_fast, unlock_fast, unlock_recursive};
const Op trylock_ops[] = {trylock_fast, trylock_fast, trylock_recursive};

// Common entry check. It returns an errno code and sets out on success only; a destroyed mutex
// fails here, since destroy nulls the handle.
int checked(dce_pthread_mutex_t *mutex, Rec **out)
{
    ensure_init();
    if (!mutex || !*mutex)
        return EINVAL;
    Rec *m = *mutex;
    // The kind indexes the operation tables and kind_names, so a value outside 0 to 2 must stop
    // here.
    if (m->kind < 0 || m->kind > 2)
        return EINVAL;
    *out = m;
    return 0;
}

} // namespace

extern "C" {

int dce_pthread_mutex_init(dce_pthread_mutex_t *mutex, dce_pthread_mutexattr_t attr)
{
    ensure_init();
    if (!mutex)
        return fail(EINVAL);
    *mutex = nullptr;
    MutexAttrRec *a = attr ? attr : &mutexattr_fast;
    if (a->kind < 0 || a->kind > 2)
        return fail(EINVAL);
    auto *m = static_cast<Rec *>(std::calloc(1, sizeof(Rec)));
    if (!m)
        return fail(ENOMEM);
    // calloc gives zeroed bytes but no atomic object, so the owner is constructed in place.
    new (&m->owner) std::atomic<pthread_t>(pthread_t{});
    if (a->trace || trace_all_mutexes) {
        // Slot 0 holds the last lock or successful trylock, slot 1 the last unlock.
        m->events = new_events(2);
        if (!m->events) {
            std::free(m);
            return fail(ENOMEM);
        }
    }
    // The kind is copied, so later changes to the attribute do not reach this mutex.
    m->kind = a->kind;
    m->count = 0;
    int r = pthread_mutex_init(&m->platform, &a->platform);
    trace(kMutex, "%d = pthread_mutex_init(0x%.16lx)", r ? -1 : 0, reinterpret_cast<unsigned long>(m));
    if (r) {
        delete_events(m->events, 2);
        std::free(m);
        return fail(r);
    }
    *mutex = m;
    return 0;
}

int dce_pthread_mutex_destroy(dce_pthread_mutex_t *mutex)
{
    Rec *m;
    if (int e = checked(mutex, &m))
        return fail(e);
    // a held mutex stays, whatever its kind: its holder still uses the record
    if (m->count != 0 || !pthread_equal(m->owner.load(std::memory_order_relaxed), pthread_t{}))
        return fail(EBUSY);
    int r = pthread_mutex_destroy(&m->platform);
    // The platform still sees the mutex in use, so record and handle stay valid. Any other error
    // is reported too, but only after the record has been freed.
    if (r == EBUSY)
        return fail(r);
    trace(kMutex, "%d = pthread_mutex_destroy(0x%.16lx) owner %lu", r ? -1 : 0, reinterpret_cast<unsigned long>(m),
          static_cast<unsigned long>(m->owner.load()));
    delete_events(m->events, 2);
    std::free(m);
    *mutex = nullptr;
    return r ? fail(r) : 0;
}

int dce_pthread_mutex_lock(dce_pthread_mutex_t *mutex)
{
    Rec *m;
    if (int e = checked(mutex, &m))
        return fail(e);
    int r = lock_ops[m->kind](m);
    // Written after the lock call, when a successful caller holds the mutex and so has slot 0 to
    // itself.
    if (m->events)
        write_event(m->events[0], r);
    else
        locking_line("lock", m, r ? -1 : 0, m->owner.load(std::memory_order_relaxed));
    return r ? fail(r) : 0;
}

int dce_pthread_mutex_unlock(dce_pthread_mutex_t *mutex)
{
    Rec *m;
    if (int e = checked(mutex, &m))
        return fail(e);
    // Written before the release, because afterwards the next holder may unlock and use the same
    // slot. The outcome is not known yet, so 0 is stored.
    if (m->events)
        write_event(m->events[1], 0);
    int r = unlock_ops[m->kind](m);
    if (!m->events)
        locking_line("unlock", m, r ? -1 : 0, m->owner.load(std::memory_order_relaxed));
    return r ? fail(r) : 0;
}

int dce_pthread_mutex_trylock(dce_pthread_mutex_t *mutex)
{
    Rec *m;
    if (int e = checked(mutex, &m))
        return fail(e);
    // Read before the attempt, so that the trace line shows who held the mutex; after a success
    // the owner would be the caller.
    pthread_t before = m->owner.load(std::memory_order_relaxed);
    int r = trylock_ops[m->kind](m);
    // Turns the answer into an errno code: 1 becomes 0, 0 becomes EBUSY, and -EINVAL becomes
    // EINVAL.
    int code = r == 1 ? 0 : r == 0 ? EBUSY : -r;
    if (m->events) {
        // A busy mutex belongs to another holder, and so does its event slot, so nothing is
        // written.
        if (r != 0)
            write_event(m->events[0], code);
    } else {
        locking_line("trylock", m, code, before);
    }
    // Busy returns 0 with errno EBUSY, a failure returns -1 with its own code, and success returns
    // 1 with errno cleared.
    errno = r == 1 ? 0 : code;
    return r < 0 ? -1 : r;
}

// A zero id means either that nobody holds the mutex or that the handle is bad; errno is set in
// the second case and left alone in the first. The answer may be out of date as soon as it is
// returned, unless the caller is the owner.
dce_pthread_t dce_pthread_mutex_getowner_np(dce_pthread_mutex_t *mutex)
{
    Rec *m;
    if (int e = checked(mutex, &m)) {
        errno = e;
        return pthread_t{};
    }
    return m->owner.load(std::memory_order_relaxed);
}

int dce_pthread_mutexattr_create(dce_pthread_mutexattr_t *attr)
{
    ensure_init();
    if (!attr)
        return fail(EINVAL);
    auto *a = new (std::nothrow) dce_pthread_mutexattr_rec;
    if (!a)
        return fail(ENOMEM);
    a->kind = DCE_MUTEX_FAST_NP;
    a->trace = 0;
    int r = pthread_mutexattr_init(&a->platform);
    if (r) {
        delete a;
        return fail(r);
    }
    *attr = a;
    return 0;
}

int dce_pthread_mutexattr_delete(dce_pthread_mutexattr_t *attr)
{
    ensure_init();
    if (!attr || !*attr)
        return fail(EINVAL);
    // the built-in records are never freed
    if (*attr == dce_pthread_mutexattr_default || *attr == &mutexattr_nonrecursive || *attr == &mutexattr_recursive)
        return fail(EINVAL);
    pthread_mutexattr_destroy(&(*attr)->platform);
    delete *attr;
    *attr = nullptr;
    return 0;
}

int dce_pthread_mutexattr_getkind_np(dce_pthread_mutexattr_t attr)
{
    ensure_init();
    if (!attr)
        return fail(EINVAL);
    return attr->kind;
}

// Affects mutexes initialised from this attribute later on; those already made hold their own copy
// of the kind.
int dce_pthread_mutexattr_setkind_np(dce_pthread_mutexattr_t *attr, int kind)
{
    ensure_init();
    if (!attr || !*attr || kind < 0 || kind > 2)
        return fail(EINVAL);
    (*attr)->kind = kind;
    return 0;
}

// Flips the flag between 0 and 1 and hands back the value from before the flip. Init reads it, so
// existing mutexes keep their tracing state.
int dce_pthread_mutexattr_toggle_trace_np(dce_pthread_mutexattr_t *attr, int *old)
{
    ensure_init();
    if (!attr || !*attr)
        return fail(EINVAL);
    if (old)
        *old = (*attr)->trace;
    (*attr)->trace = !(*attr)->trace;
    return 0;
}

} // extern "C"
