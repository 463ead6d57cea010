/* The one clock and sleep of the suite's long waits.
 *
 * Product code keeps its real constants (a 300 s heartbeat delay, a 9000 s session
 * life); tests make them pass faster by setting DCEHOST_TIME_SCALE to a factor
 * (e.g. 100: a 300 s wait takes 3 s, and the clock below runs 100 times as fast).
 * The variable is read once, through secure_getenv, so a set-uid or otherwise
 * privileged process ignores it. Without it every call is the plain system call. */
#ifndef DCE_DCE_CLOCK_H
#define DCE_DCE_CLOCK_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The scale factor (>= 1). */
double dce_clock_scale(void);

/* Wall-clock time as the suite sees it: real time while the scale is 1, otherwise
 * process start + (real elapsed time) * scale. */
void dce_clock_now(struct timespec *now);
time_t dce_clock_time(void);

/* Sleeps for the given interval of suite time (scaled), until that deadline is
 * reached even when signals interrupt the sleep. */
void dce_clock_sleep(const struct timespec *interval);
void dce_clock_sleep_seconds(double seconds);

/* Converts a deadline in suite time to the real CLOCK_REALTIME deadline for calls
 * such as pthread_cond_timedwait. */
void dce_clock_to_real(const struct timespec *suite_deadline, struct timespec *real_deadline);

/* For tests: sets the scale in this process (overrides the environment). */
void dce_clock_set_scale(double scale);

#ifdef __cplusplus
}
#endif

#endif
