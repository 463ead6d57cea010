/* DCE time values (utc_t) and the calls the suite makes on them. A utc_t holds
 * a time in 100-nanosecond units since 1582-10-15 00:00:00 UTC, an inaccuracy
 * (infinite when unknown) and the time differential of its zone in minutes.
 * A utc_t of all zero bytes stands for "no time". */
#ifndef DCE_UTC_H
#define DCE_UTC_H

#include <dce/nbase.h>
#include <stddef.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    unsigned char char_array[16];
} utc_t;

/* Every call returns 0 on success and -1 on a bad argument or a too small
 * buffer. */

/* The current time, inaccuracy 0 and the local zone's differential. */
int utc_gettime(utc_t *utc);
/* The current time as a user process sees it (inaccuracy unknown). */
int utc_getusertime(utc_t *utc);

/* Builds a utc_t from a POSIX time, an inaccuracy (NULL: infinite) and a time
 * differential in seconds east of UTC. */
int utc_mkbintime(utc_t *utc, const struct timespec *time, const struct timespec *inacc, long tdf);
/* The reverse; any output may be NULL. An infinite inaccuracy gives tv_sec -1. */
int utc_bintime(struct timespec *time, struct timespec *inacc, long *tdf, const utc_t *utc);

/* Broken-down local or UTC time with the nanoseconds beside it; NULL outputs are
 * skipped. utc NULL means now. */
int utc_localtime(struct tm *timetm, long *tns, struct tm *inacctm, long *ins, const utc_t *utc);
int utc_gmtime(struct tm *timetm, long *tns, struct tm *inacctm, long *ins, const utc_t *utc);

/* Text of the time in the local zone: "YYYY-MM-DD-hh:mm:ss.fff+hh:mmIsss.fff",
 * the inaccuracy in seconds after "I", or "I-----" when unknown. utc NULL means
 * now. */
int utc_asclocaltime(char *cp, size_t stringlen, const utc_t *utc);
/* The same in UTC ("+00:00"). */
int utc_ascgmtime(char *cp, size_t stringlen, const utc_t *utc);

#ifdef __cplusplus
}
#endif

#endif
