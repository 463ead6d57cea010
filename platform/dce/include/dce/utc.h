/* DCE time values (utc_t) and the calls the suite makes on them. A utc_t holds
 * a time in 100-nanosecond units since 1582-10-15 00:00:00 UTC, an inaccuracy
 * (infinite when unknown) and the time differential of its zone in minutes.
 * A utc_t of all zero bytes stands for "no time". A relative time (a span, as
 * utc_subtime gives) holds signed 100-nanosecond units in the same place and a
 * differential of 0. An interval of a time is time +- inaccuracy. */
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

/* The relation of two times (utc_cmpmidtime, utc_cmpintervaltime). */
typedef enum utc_cmptype { utc_equalTo = 0, utc_lessThan = 1, utc_greaterThan = 2, utc_indeterminate = 3 } utc_cmptype;

/* Every call returns 0 on success and -1 on a bad argument, a text it cannot
 * read, a result a utc_t cannot hold or a too small buffer. An input time
 * given as NULL means the current time with an unknown inaccuracy. */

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

/* Reads an absolute time text: the form above, where the fraction, the zone
 * ("+hh:mm" or "-hh:mm", else the local zone at that time), the inaccuracy
 * (else unknown), the seconds and the whole clock (else midnight) may be left
 * out; a "T" may stand for the "-" before the clock. */
int utc_mkasctime(utc_t *utc, const char *string);
/* Text of a relative time: "[-]D-hh:mm:ss.fffIsss.fff" ("I-----" when the
 * inaccuracy is unknown), e.g. "-1-02:03:04.500I0.250". */
int utc_ascreltime(char *cp, size_t stringlen, const utc_t *utc);
/* Reads a relative time text: the form above, the days part, the fraction and
 * the inaccuracy (else unknown) may be left out; a leading "+" is allowed. */
int utc_mkascreltime(utc_t *utc, const char *string);

/* Builds a time from broken-down fields (tm_year, tm_mon, tm_mday, tm_hour,
 * tm_min, tm_sec; out-of-range fields carry over as mktime's do) and
 * nanoseconds 0..999999999, read in UTC, in the local zone (tm_isdst as mktime
 * reads it: negative lets the zone rules decide) or in a zone tdf seconds east
 * of UTC. The inaccuracy is inacctm's tm_yday days, tm_hour, tm_min, tm_sec and
 * ins nanoseconds; inacctm NULL, a negative tm_yday or a negative ins make it
 * unknown (utc_gmtime gives it back in that form). */
int utc_mkgmtime(utc_t *utc, const struct tm *timetm, long tns, const struct tm *inacctm, long ins);
int utc_mklocaltime(utc_t *utc, const struct tm *timetm, long tns, const struct tm *inacctm, long ins);
int utc_mkanytime(utc_t *utc, const struct tm *timetm, long tns, const struct tm *inacctm, long ins, long tdf);

/* The zone a time carries: a name made from its differential ("GMT+01:00",
 * "GMT-05:00"), the differential in seconds east of UTC and a daylight-saving
 * indication of -1 (a time carries none). Any output may be NULL. */
int utc_anyzone(char *tzname, size_t tzlen, long *tdf, int *isdst, const utc_t *utc);
/* The local zone at that time: its name ("EST", "CEST"), differential and
 * daylight-saving indication (0 or 1). */
int utc_localzone(char *tzname, size_t tzlen, long *tdf, int *isdst, const utc_t *utc);

/* utc1 - utc2 as a relative time; its inaccuracy is the sum of both (unknown
 * when either is). */
int utc_subtime(utc_t *result, const utc_t *utc1, const utc_t *utc2);
/* The absolute value of a relative time; inaccuracy and differential kept. */
int utc_abstime(utc_t *result, const utc_t *utc);
/* The smallest interval holding both intervals: its midpoint and half width,
 * with utc1's differential; unknown inaccuracy when either has one (the
 * midpoint is then that of the two times). */
int utc_spantime(utc_t *result, const utc_t *utc1, const utc_t *utc2);
/* Compares the times alone: utc_equalTo, utc_lessThan or utc_greaterThan. */
int utc_cmpmidtime(utc_cmptype *relation, const utc_t *utc1, const utc_t *utc2);
/* Compares the intervals: equal only for equal times without inaccuracy, less
 * or greater when they do not meet, indeterminate when they do or when either
 * inaccuracy is unknown. */
int utc_cmpintervaltime(utc_cmptype *relation, const utc_t *utc1, const utc_t *utc2);

#ifdef __cplusplus
}
#endif

#endif
