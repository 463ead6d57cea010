// The current time, binary and broken-down conversions, and absolute time texts.
#include <dce/utc.h>

#include "utc/utc_value.h"

#include <cstdio>
#include <cstring>

using namespace dce_utc;

namespace {

int broken_down(struct tm *timetm, long *tns, struct tm *inacctm, long *ins, const utc_t *utc, bool local)
{
    Value p = value_or_now(utc);
    time_t sec;
    long nsec;
    to_posix(p, &sec, &nsec);
    if (timetm) {
        struct tm *ok = local ? localtime_r(&sec, timetm) : gmtime_r(&sec, timetm);
        if (!ok)
            return -1;
    }
    if (tns)
        *tns = nsec;
    if (inacctm || ins) {
        time_t isec = p.inacc100ns == kInfinite ? -1 : static_cast<time_t>(p.inacc100ns / 10000000ULL);
        long insec = p.inacc100ns == kInfinite ? -1 : static_cast<long>((p.inacc100ns % 10000000ULL) * 100);
        if (inacctm) {
            std::memset(inacctm, 0, sizeof *inacctm);
            if (isec >= 0) {
                inacctm->tm_yday = static_cast<int>(isec / 86400);
                inacctm->tm_hour = static_cast<int>(isec % 86400 / 3600);
                inacctm->tm_min = static_cast<int>(isec % 3600 / 60);
                inacctm->tm_sec = static_cast<int>(isec % 60);
            } else {
                inacctm->tm_yday = -1;
            }
        }
        if (ins)
            *ins = insec;
    }
    return 0;
}

// Writes v in width digits with leading zeros (printf's %0*ld for a v that fits);
// false when v is negative or has more digits (the field is then not to be used).
bool zero_padded(char *&p, long v, int width)
{
    if (v < 0)
        return false;
    for (int i = width - 1; i >= 0; --i, v /= 10)
        p[i] = static_cast<char>('0' + v % 10);
    p += width;
    return v == 0;
}

int asc(char *cp, size_t len, const utc_t *utc, bool local)
{
    if (!cp)
        return -1;
    Value p = value_or_now(utc);
    time_t sec;
    long nsec;
    to_posix(p, &sec, &nsec);
    long tdf = local ? local_tdf_seconds(sec) : 0;
    time_t shifted = sec + tdf;
    struct tm tm;
    if (!gmtime_r(&shifted, &tm))
        return -1;
    long atdf = tdf < 0 ? -tdf : tdf;
    char inacc[32];
    inacc_text(inacc, sizeof inacc, p.inacc100ns);
    // written by hand (a listing of time stamps makes one of these for each); printf
    // writes the rare field wider than usual
    char text[96];
    char *t = text;
    bool fits = zero_padded(t, tm.tm_year + 1900, 4);
    *t++ = '-';
    fits = zero_padded(t, tm.tm_mon + 1, 2) && fits;
    *t++ = '-';
    fits = zero_padded(t, tm.tm_mday, 2) && fits;
    *t++ = '-';
    fits = zero_padded(t, tm.tm_hour, 2) && fits;
    *t++ = ':';
    fits = zero_padded(t, tm.tm_min, 2) && fits;
    *t++ = ':';
    fits = zero_padded(t, tm.tm_sec, 2) && fits;
    *t++ = '.';
    fits = zero_padded(t, nsec / 1000000, 3) && fits;
    *t++ = tdf < 0 ? '-' : '+';
    fits = zero_padded(t, atdf / 3600, 2) && fits;
    *t++ = ':';
    fits = zero_padded(t, atdf % 3600 / 60, 2) && fits;
    *t++ = 'I';
    std::size_t n = static_cast<std::size_t>(t - text), ni = std::strlen(inacc);
    if (!fits) {
        int m = std::snprintf(cp, len, "%04d-%02d-%02d-%02d:%02d:%02d.%03ld%c%02ld:%02ldI%s", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nsec / 1000000,
                              tdf < 0 ? '-' : '+', atdf / 3600, atdf % 3600 / 60, inacc);
        return m < 0 || static_cast<size_t>(m) >= len ? -1 : 0;
    }
    if (n + ni >= len) {
        // as snprintf would: what fits, cut, and the call fails
        if (len > 0) {
            std::memcpy(text + n, inacc, ni + 1);
            std::memcpy(cp, text, len - 1);
            cp[len - 1] = '\0';
        }
        return -1;
    }
    std::memcpy(cp, text, n);
    std::memcpy(cp + n, inacc, ni + 1);
    return 0;
}

} // namespace

extern "C" {

int utc_gettime(utc_t *utc)
{
    if (!utc)
        return -1;
    pack(utc, now(0));
    return 0;
}

// The user's time is read at the clock's tick, as a time service's clock was: readings
// taken around a short call compare equal, which is how a caller tells that nothing
// came between them.
int utc_getusertime(utc_t *utc)
{
    if (!utc)
        return -1;
    pack(utc, now_at_tick());
    return 0;
}

int utc_mkbintime(utc_t *utc, const struct timespec *time, const struct timespec *inacc, long tdf)
{
    if (!utc || !time)
        return -1;
    Value p;
    p.time100ns = from_posix(time->tv_sec, time->tv_nsec);
    if (!inacc || inacc->tv_sec < 0)
        p.inacc100ns = kInfinite;
    else
        p.inacc100ns = static_cast<uint64_t>(inacc->tv_sec) * 10000000ULL + static_cast<uint64_t>(inacc->tv_nsec) / 100;
    p.tdf_minutes = static_cast<int>(tdf / 60);
    pack(utc, p);
    return 0;
}

int utc_bintime(struct timespec *time, struct timespec *inacc, long *tdf, const utc_t *utc)
{
    if (!utc)
        return -1;
    Value p = unpack(utc);
    if (time) {
        time_t s;
        long ns;
        to_posix(p, &s, &ns);
        time->tv_sec = s;
        time->tv_nsec = ns;
    }
    if (inacc) {
        if (p.inacc100ns == kInfinite) {
            inacc->tv_sec = -1;
            inacc->tv_nsec = 0;
        } else {
            inacc->tv_sec = static_cast<time_t>(p.inacc100ns / 10000000ULL);
            inacc->tv_nsec = static_cast<long>(p.inacc100ns % 10000000ULL * 100);
        }
    }
    if (tdf)
        *tdf = p.tdf_minutes * 60L;
    return 0;
}

int utc_localtime(struct tm *timetm, long *tns, struct tm *inacctm, long *ins, const utc_t *utc)
{
    return broken_down(timetm, tns, inacctm, ins, utc, true);
}

int utc_gmtime(struct tm *timetm, long *tns, struct tm *inacctm, long *ins, const utc_t *utc)
{
    return broken_down(timetm, tns, inacctm, ins, utc, false);
}

int utc_asclocaltime(char *cp, size_t stringlen, const utc_t *utc) { return asc(cp, stringlen, utc, true); }

int utc_ascgmtime(char *cp, size_t stringlen, const utc_t *utc) { return asc(cp, stringlen, utc, false); }

} // extern "C"
