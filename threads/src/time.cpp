// Expiration times and delays, in the suite's clock.
#include "internal.h"

#include <dce/dce_clock.h>

#include <cerrno>

using namespace dcethreads;

namespace {

// Longer delays are made of several waits. A 40-day delay waits 31 days, reads the clock again and
// then waits for the remaining 9.
constexpr time_t kLongestPass = 2678400; // 31 days: one platform wait at most

// Expects nanoseconds of both operands in range and keeps the result in range: {2, 999999999} plus
// {0, 500000000} gives {3, 499999999}.
timespec add(const timespec &a, const timespec &b)
{
    timespec r{a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
    while (r.tv_nsec >= 1000000000L) {
        r.tv_nsec -= 1000000000L;
        ++r.tv_sec;
    }
    return r;
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

extern "C" {

int dce_pthread_get_expiration_np(struct timespec *interval, struct timespec *abstime)
{
    ensure_init();
    if (!interval || !abstime || interval->tv_sec < 0 || interval->tv_nsec < 0 || interval->tv_nsec >= 1000000000L)
        return fail(EINVAL);
    timespec now{};
    dce_clock_now(&now);
    *abstime = add(now, *interval);
    return 0;
}

// Waits until the deadline (now + interval), however often the wait wakes early.
int dce_pthread_delay_np(struct timespec *interval)
{
    ensure_init();
    if (!interval || interval->tv_sec < 0 || interval->tv_nsec < 0 || interval->tv_nsec >= 1000000000L)
        return fail(EINVAL);
    Tcb *t = self_tcb();
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    // The pthread calls return the error number instead of setting errno, so it is handed on to
    // fail().
    if (int r = pthread_mutex_init(&mutex, nullptr))
        return fail(r);
    if (int r = pthread_cond_init(&cond, nullptr)) {
        pthread_mutex_destroy(&mutex);
        return fail(r);
    }
    timespec now{};
    dce_clock_now(&now);
    const timespec deadline = add(now, *interval);
    bool alerted = false;
    pthread_mutex_lock(&mutex);
    // The body runs at least once, so even a zero interval passes wait_begin and can end with an
    // alert.
    do {
        timespec pass = add(now, timespec{kLongestPass, 0});
        if (before(deadline, pass))
            pass = deadline;
        timespec real{};
        to_real_deadline(&pass, &real);
        if (wait_begin(t, &cond, &mutex, nullptr)) {
            alerted = true;
            break;
        }
        // The result is ignored: a timeout, an early wake and the end of a partial pass all look
        // alike here, and the clock read below decides.
        pthread_cond_timedwait(&cond, &mutex, &real);
        if (wait_end(t)) {
            alerted = true;
            break;
        }
        dce_clock_now(&now);
    } while (before(now, deadline));
    pthread_mutex_unlock(&mutex);
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
    // Raised last, because an alert can leave this function without returning; the mutex and
    // condition must be gone by then.
    if (alerted)
        raise_alerted();
    return 0;
}

} // extern "C"
