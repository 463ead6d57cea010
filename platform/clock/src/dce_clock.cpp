// The suite's clock and sleep, scaled by DCEHOST_TIME_SCALE.
#include <dce/dce_clock.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {

// Holds one process-wide scale and origin, from which suite time is origin + (real - origin) *
// scale. state() sets both on first use; the clock and deadline calls apply the formula or its
// inverse, and sleeps divide by the scale. The scale is atomic because it can be set while other
// threads read it.
struct ClockState {
    std::atomic<double> scale{1.0};
    timespec origin{}; // real time when the scale was fixed
};

ClockState &state()
{
    static ClockState s;
    static std::once_flag once;
    std::call_once(once, [] {
        clock_gettime(CLOCK_REALTIME, &s.origin);
        if (const char *v = secure_getenv("DCEHOST_TIME_SCALE")) {
            char *end = nullptr;
            double f = std::strtod(v, &end);
            // The whole text must be a finite number of at least 1: 100 is taken, while 100x, inf
            // and 0.5 leave the scale at 1.
            if (end != v && *end == '\0' && std::isfinite(f) && f >= 1.0)
                s.scale = f;
        }
    });
    return s;
}

double to_seconds(const timespec &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

timespec from_seconds(double s)
{
    timespec t{};
    // Floor rather than truncation keeps tv_nsec from going negative: -0.25 becomes -1 s and
    // 750000000 ns.
    t.tv_sec = static_cast<time_t>(std::floor(s));
    t.tv_nsec = static_cast<long>((s - std::floor(s)) * 1e9);
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

} // namespace

extern "C" {

double dce_clock_scale(void) { return state().scale.load(); }

void dce_clock_set_scale(double scale)
{
    ClockState &s = state();
    // NaN fails this comparison too, so the old scale stays.
    if (scale >= 1.0)
        s.scale = scale;
}

void dce_clock_now(struct timespec *now)
{
    ClockState &s = state();
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    double scale = s.scale.load();
    if (scale == 1.0) {
        *now = real;
        return;
    }
    double origin = to_seconds(s.origin);
    *now = from_seconds(origin + (to_seconds(real) - origin) * scale);
}

time_t dce_clock_time(void)
{
    timespec now{};
    dce_clock_now(&now);
    return now.tv_sec;
}

void dce_clock_to_real(const struct timespec *suite_deadline, struct timespec *real_deadline)
{
    ClockState &s = state();
    double scale = s.scale.load();
    if (scale == 1.0) {
        *real_deadline = *suite_deadline;
        return;
    }
    // With origin 1000 and scale 100, a suite deadline of 1300 becomes the real time 1003.
    double origin = to_seconds(s.origin);
    *real_deadline = from_seconds(origin + (to_seconds(*suite_deadline) - origin) / scale);
}

void dce_clock_sleep(const struct timespec *interval)
{
    double real = to_seconds(*interval) / dce_clock_scale();
    if (real <= 0)
        return;
    timespec start{};
    // Monotonic, so setting the wall clock during a sleep does not change its length.
    clock_gettime(CLOCK_MONOTONIC, &start);
    timespec deadline = from_seconds(to_seconds(start) + real);
    // an absolute deadline: an interrupted sleep resumes for what is left, not for the whole interval
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void dce_clock_sleep_seconds(double seconds)
{
    if (seconds <= 0)
        return;
    timespec t = from_seconds(seconds);
    dce_clock_sleep(&t);
}

} // extern "C"
