// Building times from broken-down fields and reading their zones.
#include <dce/utc.h>

#include "utc/utc_value.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace dce_utc;

namespace {

// The widest offset accepted either way is 23:59, or 86340 seconds.
constexpr long kMaxTdfSeconds = 24L * 3600 - 60;

// Seconds since 1970 of fields read in UTC; false when they do not make a time.
bool fields_to_posix(const struct tm *fields, bool local, int64_t *sec, long *tdf)
{
    // mktime and timegm normalise the structure they are given, so they work on a copy and the
    // caller's fields stay as they were.
    struct tm copy = *fields;
    errno = 0;
    time_t t = local ? mktime(&copy) : timegm(&copy);
    // -1 is also a real time, one second before 1970, so only errno, cleared above, tells a
    // failure apart.
    if (t == static_cast<time_t>(-1) && errno != 0)
        return false;
    *sec = t;
    if (tdf)
        *tdf = copy.tm_gmtoff;
    return true;
}

int make(utc_t *utc, const struct tm *timetm, long tns, const struct tm *inacctm, long ins, bool local, long tdf)
{
    if (!utc || !timetm || tns < 0 || tns >= 1000000000L || tdf < -kMaxTdfSeconds || tdf > kMaxTdfSeconds)
        return -1;
    int64_t sec;
    long local_tdf = 0;
    if (!fields_to_posix(timetm, local, &sec, &local_tdf))
        return -1;
    // mktime has already applied the local zone, so its offset is only recorded here and not
    // subtracted below.
    if (local)
        tdf = local_tdf;
    // The fields were read as UTC, so an eastern offset comes off: 12:00 with tdf 3600 is 11:00
    // UTC.
    sec -= local ? 0 : tdf;
    // The upper bound keeps from_posix within 64 bits, with a second to spare for the fraction.
    if (sec < -kGregorianToPosix || sec > INT64_MAX / kUnitsPerSecond - kGregorianToPosix - 1)
        return -1; // before the calendar's start or beyond what a utc_t holds
    Value v;
    v.time100ns = from_posix(sec, tns);
    // Only whole minutes are kept: a tdf of 3630 is stored as 60, although the time itself moved
    // by all 3630 seconds.
    v.tdf_minutes = static_cast<int>(tdf / 60);
    if (!inacc_from_tm(inacctm, ins, &v.inacc100ns))
        return -1;
    pack(utc, v);
    return 0;
}

int put_zone(char *tzname, size_t tzlen, long *tdf, int *isdst, const char *name, long offset, int dst)
{
    if (tzname) {
        // Done first, so a name that does not fit fails the call before tdf or isdst is written.
        int n = std::snprintf(tzname, tzlen, "%s", name);
        if (n < 0 || static_cast<size_t>(n) >= tzlen)
            return -1;
    }
    if (tdf)
        *tdf = offset;
    if (isdst)
        *isdst = dst;
    return 0;
}

} // namespace

extern "C" {

int utc_mkgmtime(utc_t *utc, const struct tm *timetm, long tns, const struct tm *inacctm, long ins)
{
    return make(utc, timetm, tns, inacctm, ins, false, 0);
}

int utc_mklocaltime(utc_t *utc, const struct tm *timetm, long tns, const struct tm *inacctm, long ins)
{
    return make(utc, timetm, tns, inacctm, ins, true, 0);
}

int utc_mkanytime(utc_t *utc, const struct tm *timetm, long tns, const struct tm *inacctm, long ins, long tdf)
{
    return make(utc, timetm, tns, inacctm, ins, false, tdf);
}

int utc_anyzone(char *tzname, size_t tzlen, long *tdf, int *isdst, const utc_t *utc)
{
    Value v = value_or_now(utc);
    long offset = v.tdf_minutes * 60L;
    long a = std::labs(v.tdf_minutes);
    char name[16];
    // For -330 minutes this writes "GMT-05:30". The remainder by 100 holds the hours to two
    // digits, so the name fits its buffer whatever zone was unpacked.
    std::snprintf(name, sizeof name, "GMT%c%02ld:%02ld", v.tdf_minutes < 0 ? '-' : '+', a / 60 % 100, a % 60);
    // A utc_t holds an offset but no daylight flag, so isdst is reported as -1, unknown.
    return put_zone(tzname, tzlen, tdf, isdst, name, offset, -1);
}

int utc_localzone(char *tzname, size_t tzlen, long *tdf, int *isdst, const utc_t *utc)
{
    // Only the instant matters here; the offset stored in the utc_t is ignored in favour of the
    // local zone's rules.
    Value v = value_or_now(utc);
    time_t sec;
    long nsec;
    to_posix(v, &sec, &nsec);
    struct tm tm;
    if (!localtime_r(&sec, &tm))
        return -1;
    return put_zone(tzname, tzlen, tdf, isdst, tm.tm_zone ? tm.tm_zone : "", tm.tm_gmtoff, tm.tm_isdst);
}

} // extern "C"
