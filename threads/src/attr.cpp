// Thread attribute records.
#include "internal.h"

#include <cerrno>
#include <climits>
#include <new>

namespace dcethreads {

// Keeps, behind each handle, a record of the values callers set together with the platform
// attribute object built from them. Creation starts from the values in default_attr, and setters
// generally update the platform first and the record only once it accepts, so a refused value
// changes neither. Scope, and priority under SCHED_OTHER, are recorded even though the platform
// does not take them. Getters answer from the record, except for the inherit flag where the
// platform supports it.
AttrRec default_attr{kDefaultStack, kDefaultPrio, PTHREAD_SCOPE_SYSTEM, PTHREAD_INHERIT_SCHED, {}, SCHED_OTHER};
bool inheritsched_supported = true;

int platform_stacksize(long size) { return size > 0 ? 0 : EINVAL; }

// The platform stack given for a recorded size: sanitizer builds need several times
// the stack of a plain build, and glibc takes thread-local storage from it too.
long platform_stack(long size)
{
#ifdef DCEHOST_SANITIZED
    // A recorded 64 KiB becomes 512 KiB for the platform; the record keeps 64 KiB, so callers read
    // back the size they know.
    size *= 8;
#endif
    // pthread_attr_setstacksize refuses anything below this minimum, so smaller sizes are raised
    // to it.
    long min = PTHREAD_STACK_MIN;
    return size < min ? min : size;
}

} // namespace dcethreads

using namespace dcethreads;

dce_pthread_attr_t dce_pthread_attr_default = static_cast<dce_pthread_attr_t>(&default_attr);

namespace {

AttrRec *rec(dce_pthread_attr_t a) { return a; }

} // namespace

extern "C" {

int dce_pthread_attr_create(dce_pthread_attr_t *attr)
{
    ensure_init();
    if (!attr)
        return fail(EINVAL);
    auto *a = new (std::nothrow) dce_pthread_attr_rec;
    if (!a)
        return fail(ENOMEM);
    // The fields are copied one by one because the platform object must be set up by
    // pthread_attr_init, not copied from the default record.
    a->stacksize = default_attr.stacksize;
    a->prio = default_attr.prio;
    a->scope = default_attr.scope;
    a->inherit = default_attr.inherit;
    a->policy = default_attr.policy;
    // The caller's handle is written only after the steps that can fail, so a failed create leaves
    // it unchanged.
    int r = pthread_attr_init(&a->platform);
    if (!r)
        r = pthread_attr_setstacksize(&a->platform, platform_stack(a->stacksize));
    if (r) {
        delete a;
        return fail(r);
    }
    sched_param sp{};
    sp.sched_priority = a->prio;
    (void)pthread_attr_setschedparam(&a->platform, &sp); // refused under SCHED_OTHER
    (void)pthread_attr_setscope(&a->platform, a->scope); // process scope is refused
    if (inheritsched_supported)
        pthread_attr_setinheritsched(&a->platform, a->inherit);
    *attr = a;
    return 0;
}

int dce_pthread_attr_delete(dce_pthread_attr_t *attr)
{
    ensure_init();
    if (!attr || !*attr)
        return fail(EINVAL);
    // The default record is static and shared, so deleting it succeeds without freeing anything or
    // clearing the handle.
    if (*attr == dce_pthread_attr_default)
        return 0;
    pthread_attr_destroy(&(*attr)->platform);
    delete *attr;
    *attr = nullptr;
    return 0;
}

long dce_pthread_attr_getstacksize(dce_pthread_attr_t attr)
{
    ensure_init();
    if (!attr)
        return fail(EINVAL);
    return rec(attr)->stacksize;
}

int dce_pthread_attr_setstacksize(dce_pthread_attr_t *attr, long size)
{
    ensure_init();
    if (!attr || !*attr || size < 0)
        return fail(EINVAL);
    // Sizes from 0 up to the minimum are accepted and raised, and the raised size is what the
    // getter reports; only a negative size is an error.
    if (size < kMinStack)
        size = kMinStack;
    int r = pthread_attr_setstacksize(&(*attr)->platform, platform_stack(size));
    if (r)
        return fail(r);
    (*attr)->stacksize = size;
    return 0;
}

int dce_pthread_attr_getprio(dce_pthread_attr_t attr)
{
    ensure_init();
    if (!attr)
        return fail(EINVAL);
    return rec(attr)->prio;
}

int dce_pthread_attr_setprio(dce_pthread_attr_t *attr, int priority)
{
    ensure_init();
    if (!attr || !*attr || priority < 0)
        return fail(EINVAL);
    // Too high a priority gives ERANGE, while a negative one gives EINVAL above.
    if (priority > kMaxPrio)
        return fail(ERANGE);
    // 0 is accepted but stored as 1, so the getter then answers 1.
    if (priority == 0)
        priority = 1;
    sched_param sp{};
    sp.sched_priority = priority;
    // applied where the attribute's policy has priorities; SCHED_OTHER has none on Linux
    if ((*attr)->policy != SCHED_OTHER) {
        int r = pthread_attr_setschedparam(&(*attr)->platform, &sp);
        if (r)
            return fail(r);
    }
    (*attr)->prio = priority;
    return 0;
}

int dce_pthread_attr_getsched(dce_pthread_attr_t attr)
{
    ensure_init();
    if (!attr)
        return fail(EINVAL);
    return rec(attr)->policy;
}

int dce_pthread_attr_setsched(dce_pthread_attr_t *attr, int policy)
{
    ensure_init();
    if (!attr || !*attr)
        return fail(EINVAL);
    // The platform judges whether the policy is valid; its error code is passed on and the record
    // keeps the old policy.
    int r = pthread_attr_setschedpolicy(&(*attr)->platform, policy);
    if (r)
        return fail(r);
    (*attr)->policy = policy;
    return 0;
}

int dce_pthread_attr_getscope_np(dce_pthread_attr_t attr)
{
    ensure_init();
    if (!attr)
        return fail(EINVAL);
    return rec(attr)->scope;
}

int dce_pthread_attr_setscope_np(dce_pthread_attr_t *attr, int scope)
{
    ensure_init();
    if (!attr || !*attr)
        return fail(EINVAL);
    // Checked here because the platform's answer below is ignored; without this, a meaningless
    // scope would end up in the record.
    if (scope != PTHREAD_SCOPE_SYSTEM && scope != PTHREAD_SCOPE_PROCESS)
        return fail(EINVAL);
    // Linux threads all have system scope: process scope is kept in the record only
    (void)pthread_attr_setscope(&(*attr)->platform, scope);
    (*attr)->scope = scope;
    return 0;
}

int dce_pthread_attr_getinheritsched(dce_pthread_attr_t attr)
{
    ensure_init();
    if (!attr)
        return fail(EINVAL);
    // The platform object is the authority when it supports the flag; the record's copy answers
    // only when it does not.
    if (inheritsched_supported) {
        int flag;
        pthread_attr_getinheritsched(&attr->platform, &flag);
        return flag;
    }
    return rec(attr)->inherit;
}

int dce_pthread_attr_setinheritsched(dce_pthread_attr_t *attr, int flag)
{
    ensure_init();
    if (!attr || !*attr)
        return fail(EINVAL);
    // Without platform support, PTHREAD_INHERIT_SCHED is just recorded and succeeds. Any other
    // flag is still tried on the platform, so the caller sees its error if it is refused.
    if (inheritsched_supported || flag != PTHREAD_INHERIT_SCHED) {
        int r = pthread_attr_setinheritsched(&(*attr)->platform, flag);
        if (r)
            return fail(r);
    }
    (*attr)->inherit = flag;
    return 0;
}

} // extern "C"
