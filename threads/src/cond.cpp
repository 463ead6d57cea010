// Condition variables, plain or traced. Waits are alert points of the layer.
#include "internal.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace dcethreads {

// Keeps each condition variable in a heap record behind the caller's handle and leaves the real
// work to the platform object inside it. Plain and timed waits share one helper, which ties
// together the mutex record, the alert bracket and the deadline conversion; signal and broadcast
// go straight to the platform. Failures come back as -1 with errno set, while an alert leaves a
// wait by raising. A traced record also carries three event slots.
CondAttrRec condattr_default{0, {}};
std::atomic<bool> trace_all_condvars{false};

void write_event(MutexEvent &e, int result);
MutexEvent *new_events(int n);
void delete_events(MutexEvent *&events, int n);

} // namespace dcethreads

using namespace dcethreads;

dce_pthread_condattr_t dce_pthread_condattr_default = static_cast<dce_pthread_condattr_t>(&condattr_default);

namespace {

int wait(dce_pthread_cond_t *cond, dce_pthread_mutex_t *mutex, const timespec *abstime, bool timed)
{
    ensure_init();
    if (!cond || !*cond || !mutex || !*mutex || (timed && !abstime))
        return fail(EINVAL);
    dce_pthread_cond_rec *c = *cond;
    dce_pthread_mutex_rec *m = *mutex;
    // A wait gives the mutex up completely and sets its count to 0, then to 1, so a nested hold of
    // a recursive mutex could not be put back.
    if (m->kind == DCE_MUTEX_RECURSIVE_NP)
        return fail(EINVAL);
    timespec real{};
    // The caller's deadline is in suite time, whereas the platform wait compares against
    // CLOCK_REALTIME.
    if (timed)
        to_real_deadline(abstime, &real);
    Tcb *t = self_tcb();
    if (c->events)
        write_event(c->events[0], 0);
    // No wait has been recorded when this answers true, so wait_end is not owed and the raise
    // leaves with the mutex still held and its owner intact.
    if (wait_begin(t, &c->platform, &m->platform, &m->owner))
        raise_alerted();
    // the wait releases the mutex: while it lasts the record names no owner
    m->owner.store(pthread_t{}, std::memory_order_relaxed);
    m->count = 0;
    int r = timed ? pthread_cond_timedwait(&c->platform, &m->platform, &real)
                  : pthread_cond_wait(&c->platform, &m->platform);
    // The platform hands the mutex back on a timeout too, so the record must name this thread
    // again before anything below returns or raises.
    m->owner.store(pthread_self(), std::memory_order_relaxed);
    m->count = 1;
    if (c->events)
        write_event(c->events[2], r);
    // A due alert wins over the result in r: even a wait that was signalled or timed out ends in a
    // raise.
    if (wait_end(t))
        raise_alerted(); // with the mutex held, as after any wait
    if (r == ETIMEDOUT)
        return fail(EAGAIN);
    return r ? fail(r) : 0;
}

} // namespace

extern "C" {

int dce_pthread_cond_init(dce_pthread_cond_t *cond, dce_pthread_condattr_t attr)
{
    ensure_init();
    if (!cond)
        return fail(EINVAL);
    *cond = nullptr;
    CondAttrRec *a = attr ? attr : &condattr_default;
    auto *c = static_cast<dce_pthread_cond_rec *>(std::calloc(1, sizeof(dce_pthread_cond_rec)));
    if (!c)
        return fail(ENOMEM);
    // Tracing is fixed here for the life of the record; toggling the attribute later affects only
    // condition variables made afterwards.
    if (a->trace || trace_all_condvars) {
        c->events = new_events(3);
        if (!c->events) {
            std::free(c);
            return fail(ENOMEM);
        }
    }
    int r = pthread_cond_init(&c->platform, &a->platform);
    trace(kCond, "%d = pthread_cond_init(0x%.16lx)", r ? -1 : 0, reinterpret_cast<unsigned long>(c));
    if (r) {
        delete_events(c->events, 3);
        std::free(c);
        return fail(r);
    }
    *cond = c;
    return 0;
}

int dce_pthread_cond_destroy(dce_pthread_cond_t *cond)
{
    ensure_init();
    if (!cond || !*cond)
        return fail(EINVAL);
    dce_pthread_cond_rec *c = *cond;
    int r = pthread_cond_destroy(&c->platform);
    trace(kCond, "%d = pthread_cond_destroy(0x%.16lx) condition ", r ? -1 : 0, reinterpret_cast<unsigned long>(c));
    delete_events(c->events, 3);
    std::free(c);
    *cond = nullptr;
    return r ? fail(r) : 0;
}

int dce_pthread_cond_signal(dce_pthread_cond_t *cond)
{
    ensure_init();
    if (!cond || !*cond)
        return fail(EINVAL);
    int r = pthread_cond_signal(&(*cond)->platform);
    if ((*cond)->events)
        write_event((*cond)->events[1], r);
    return r ? fail(r) : 0;
}

int dce_pthread_cond_broadcast(dce_pthread_cond_t *cond)
{
    ensure_init();
    if (!cond || !*cond)
        return fail(EINVAL);
    int r = pthread_cond_broadcast(&(*cond)->platform);
    if ((*cond)->events)
        write_event((*cond)->events[1], r);
    return r ? fail(r) : 0;
}

int dce_pthread_cond_wait(dce_pthread_cond_t *cond, dce_pthread_mutex_t *mutex)
{
    return wait(cond, mutex, nullptr, false);
}

int dce_pthread_cond_timedwait(dce_pthread_cond_t *cond, dce_pthread_mutex_t *mutex, struct timespec *abstime)
{
    return wait(cond, mutex, abstime, true);
}

int dce_pthread_condattr_create(dce_pthread_condattr_t *attr)
{
    ensure_init();
    if (!attr)
        return fail(EINVAL);
    auto *a = new (std::nothrow) dce_pthread_condattr_rec;
    if (!a)
        return fail(ENOMEM);
    a->trace = 0;
    int r = pthread_condattr_init(&a->platform);
    if (r) {
        delete a;
        return fail(r);
    }
    *attr = a;
    return 0;
}

int dce_pthread_condattr_delete(dce_pthread_condattr_t *attr)
{
    ensure_init();
    // The default attribute is a static object, so it must not reach the delete below.
    if (!attr || !*attr || *attr == dce_pthread_condattr_default)
        return fail(EINVAL);
    pthread_condattr_destroy(&(*attr)->platform);
    delete *attr;
    *attr = nullptr;
    return 0;
}

int dce_pthread_condattr_toggle_trace_np(dce_pthread_condattr_t *attr, int *old)
{
    ensure_init();
    if (!attr || !*attr)
        return fail(EINVAL);
    // The caller gets the value before the flip: a first call on a new attribute gives 0 and
    // leaves 1.
    if (old)
        *old = (*attr)->trace;
    (*attr)->trace = !(*attr)->trace;
    return 0;
}

} // extern "C"
