// Thread creation and ending, identity, once, keys and scheduling.
#include "internal.h"

#include <cerrno>
#include <sched.h>

using namespace dcethreads;

namespace {

// First code of each thread made by dce_pthread_create; it owns the control block passed in p and
// frees it when the start routine returns.
void *dce_pthread_start(void *p)
{
    auto *t = static_cast<Tcb *>(p);
    // Set before the start routine runs; otherwise self_tcb would make a second block for this
    // thread.
    DCE_CHECK(pthread_setspecific(tcb_key, t) == 0, "r == 0, pthread_start setting TCB");
    void *result = t->start(t->arg);
    // The key is cleared before the block is freed, so that key destructors run later by the
    // platform do not find a dangling pointer.
    pthread_setspecific(tcb_key, nullptr);
    release_tcb(t);
    return result;
}

// Emulates PTHREAD_INHERIT_SCHED where the platform cannot set it: the creator's policy
// and parameters go into the attribute for this one creation.
struct InheritedSched {
    // Set once both values have been swapped; it tells dce_pthread_create to put the saved ones
    // back.
    bool replaced = false;
    int policy = 0;
    sched_param param{};
};

// Saves the attribute's policy and parameters in keep, then writes the creator's over them.
// Returns 0 or an error code; nothing changes when the platform can inherit by itself or the
// attribute does not ask for it.
int take_creator_sched(AttrRec *a, InheritedSched &keep)
{
    if (inheritsched_supported || a->inherit != PTHREAD_INHERIT_SCHED)
        return 0;
    int policy;
    sched_param param{};
    int r = pthread_getschedparam(pthread_self(), &policy, &param);
    if (r)
        return r;
    pthread_attr_getschedpolicy(&a->platform, &keep.policy);
    pthread_attr_getschedparam(&a->platform, &keep.param);
    if ((r = pthread_attr_setschedparam(&a->platform, &param)))
        return r;
    if ((r = pthread_attr_setschedpolicy(&a->platform, policy))) {
        // The parameters were already replaced, so they are put back before the error is returned.
        pthread_attr_setschedparam(&a->platform, &keep.param);
        return r;
    }
    keep.replaced = true;
    return 0;
}

} // namespace

extern "C" {

int dce_pthread_create(dce_pthread_t *thread, dce_pthread_attr_t attr, dce_pthread_startroutine_t start,
                       dce_pthread_addr_t arg)
{
    ensure_init();
    if (!thread || !attr || !start)
        return fail(EINVAL);
    Tcb *t = new_tcb();
    if (!t)
        return fail(ENOMEM);
    InheritedSched keep;
    if (int r = take_creator_sched(attr, keep)) {
        // The block is not registered yet; release_tcb finds no entry and just frees it.
        release_tcb(t);
        return fail(r);
    }
    t->start = start;
    t->arg = arg;
    // registered before the thread runs, so an alert sent right after creation is kept
    pthread_t id{};
    // The new thread may run before the caller's handle is stored, so it should get its id from
    // dce_pthread_self.
    int r = create_registered(t, &attr->platform, dce_pthread_start, &id);
    if (r == 0)
        *thread = id;
    // Restored whether or not the creation worked, since the attribute belongs to the caller and
    // may be used again.
    if (keep.replaced) {
        pthread_attr_setschedparam(&attr->platform, &keep.param);
        pthread_attr_setschedpolicy(&attr->platform, keep.policy);
    }
    // No thread was started, so the block is still ours to free.
    if (r) {
        release_tcb(t);
        return fail(r);
    }
    return 0;
}

// An alert during the wait is raised before the platform join is reached, so the target can still
// be joined later.
int dce_pthread_join(dce_pthread_t thread, dce_pthread_addr_t *status)
{
    // alertable while the thread runs; the platform join then only reaps it
    if (wait_for_end(self_tcb(), thread))
        raise_alerted();
    void *value = nullptr;
    // Joining oneself passes the wait at once and gets its error here.
    int r = pthread_join(thread, &value);
    if (r)
        return fail(r);
    if (status)
        *status = value;
    return 0;
}

int dce_pthread_detach(dce_pthread_t *thread)
{
    ensure_init();
    if (!thread)
        return fail(EINVAL);
    int r = pthread_detach(*thread);
    // ESRCH counts as success: the thread is already gone and there is nothing left to detach.
    if (r && r != ESRCH)
        return fail(r);
    return 0;
}

void dce_pthread_exit(dce_pthread_addr_t status)
{
    ensure_init();
    Tcb *t = self_tcb_or_null();
    // A thread without a block has no frames to unwind and nothing to free.
    if (!t)
        pthread_exit(status);
    // Flag and value are stored before the raise, as the code that finally ends the thread can get
    // them only from the block.
    t->flags |= kExiting;
    t->exit_value = status;
    if (t->frame)
        exc_raise(&cma_e_exit_thread); // the frames unwind; the last raise ends the thread
    // No frame is left to unwind, and pthread_exit does not return to dce_pthread_start, so its
    // clean-up is repeated here in the same order.
    pthread_setspecific(tcb_key, nullptr);
    release_tcb(t);
    pthread_exit(status);
}

dce_pthread_t dce_pthread_self(void)
{
    ensure_init();
    return pthread_self();
}

int dce_pthread_equal(dce_pthread_t a, dce_pthread_t b)
{
    ensure_init();
    return pthread_equal(a, b);
}

int dce_pthread_equal_np(dce_pthread_t a, dce_pthread_t b) { return dce_pthread_equal(a, b); }

// The id itself serves as the unique number.
unsigned long dce_pthread_getunique_np(dce_pthread_t *thread)
{
    ensure_init();
    if (!thread)
        return static_cast<unsigned long>(fail(EINVAL));
    return static_cast<unsigned long>(*thread);
}

void dce_pthread_yield(void)
{
    ensure_init();
    sched_yield();
}

int dce_pthread_once(dce_pthread_once_t *once_block, dce_pthread_initroutine_t routine)
{
    ensure_init();
    if (!once_block || !routine)
        return fail(EINVAL);
    int r = pthread_once(once_block, routine);
    return r ? fail(r) : 0;
}

int dce_pthread_is_multithreaded_np(void) { return 1; }

// Returns the priority itself on success, not 0.
int dce_pthread_getprio(dce_pthread_t thread)
{
    ensure_init();
    int policy;
    sched_param sp{};
    int r = pthread_getschedparam(thread, &policy, &sp);
    return r ? fail(r) : sp.sched_priority;
}

// Reads the current policy first, so that just the priority changes, and returns the priority from
// before.
int dce_pthread_setprio(dce_pthread_t thread, int priority)
{
    ensure_init();
    int policy;
    sched_param sp{};
    int r = pthread_getschedparam(thread, &policy, &sp);
    if (r)
        return fail(r);
    int previous = sp.sched_priority;
    sp.sched_priority = priority;
    r = pthread_setschedparam(thread, policy, &sp);
    return r ? fail(r) : previous;
}

int dce_pthread_getscheduler(dce_pthread_t thread)
{
    ensure_init();
    int policy;
    sched_param sp{};
    int r = pthread_getschedparam(thread, &policy, &sp);
    return r ? fail(r) : policy;
}

// Replaces policy and priority together. The return value is the old policy; the old priority is
// not reported.
int dce_pthread_setscheduler(dce_pthread_t thread, int policy, int priority)
{
    ensure_init();
    int previous;
    sched_param sp{};
    int r = pthread_getschedparam(thread, &previous, &sp);
    if (r)
        return fail(r);
    sp.sched_priority = priority;
    r = pthread_setschedparam(thread, policy, &sp);
    return r ? fail(r) : previous;
}

int dce_pthread_keycreate(dce_pthread_key_t *key, dce_pthread_destructor_t destructor)
{
    ensure_init();
    if (!key)
        return fail(EINVAL);
    int r = pthread_key_create(key, destructor);
    return r ? fail(r) : 0;
}

int dce_pthread_setspecific(dce_pthread_key_t key, dce_pthread_addr_t value)
{
    ensure_init();
    int r = pthread_setspecific(key, value);
    return r ? fail(r) : 0;
}

int dce_pthread_getspecific(dce_pthread_key_t key, dce_pthread_addr_t *value)
{
    ensure_init();
    if (!value)
        return fail(EINVAL);
    // Null comes back both for a key without a value and for an invalid key, so it cannot serve as
    // an error check.
    void *v = pthread_getspecific(key);
    // storing the value again tells whether the key is valid
    int r = pthread_setspecific(key, v);
    if (r) {
        *value = nullptr;
        return fail(r);
    }
    *value = v;
    return 0;
}

} // extern "C"
