#include <dce/utc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// seconds from 1582-10-15 (start of the Gregorian calendar) to 1970-01-01
constexpr int64_t kGregorianToPosix = 12219292800LL;
constexpr uint64_t kInfinite = 0xffffffffffffULL;  // 48 bits of inaccuracy

struct Parts {
    int64_t time100ns;  // since 1582-10-15 UTC
    uint64_t inacc100ns;
    int tdf_minutes;
};

void put_be(unsigned char *p, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        p[i] = static_cast<unsigned char>(v & 0xff);
}

uint64_t get_be(const unsigned char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

void pack(utc_t *u, const Parts &p)
{
    put_be(u->char_array, static_cast<uint64_t>(p.time100ns), 8);
    put_be(u->char_array + 8, p.inacc100ns & kInfinite, 6);
    put_be(u->char_array + 14, static_cast<uint16_t>(static_cast<int16_t>(p.tdf_minutes)), 2);
}

Parts unpack(const utc_t *u)
{
    Parts p;
    p.time100ns = static_cast<int64_t>(get_be(u->char_array, 8));
    p.inacc100ns = get_be(u->char_array + 8, 6);
    p.tdf_minutes = static_cast<int16_t>(get_be(u->char_array + 14, 2));
    return p;
}

long local_tdf_seconds(time_t t)
{
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return 0;
    return tm.tm_gmtoff;
}

Parts now(uint64_t inacc)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    Parts p;
    p.time100ns = (static_cast<int64_t>(ts.tv_sec) + kGregorianToPosix) * 10000000LL + ts.tv_nsec / 100;
    p.inacc100ns = inacc;
    p.tdf_minutes = static_cast<int>(local_tdf_seconds(ts.tv_sec) / 60);
    return p;
}

void to_posix(const Parts &p, time_t *sec, long *nsec)
{
    int64_t s = p.time100ns / 10000000LL;
    int64_t r = p.time100ns % 10000000LL;
    *sec = static_cast<time_t>(s - kGregorianToPosix);
    *nsec = static_cast<long>(r * 100);
}

int broken_down(struct tm *timetm, long *tns, struct tm *inacctm, long *ins, const utc_t *utc, bool local)
{
    Parts p = utc ? unpack(utc) : now(kInfinite);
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

int asc(char *cp, size_t len, const utc_t *utc, bool local)
{
    if (!cp)
        return -1;
    Parts p = utc ? unpack(utc) : now(kInfinite);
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
    if (p.inacc100ns == kInfinite)
        std::snprintf(inacc, sizeof inacc, "-----");
    else
        std::snprintf(inacc, sizeof inacc, "%llu.%03llu",
                      static_cast<unsigned long long>(p.inacc100ns / 10000000ULL),
                      static_cast<unsigned long long>(p.inacc100ns % 10000000ULL / 10000ULL));
    int n = std::snprintf(cp, len, "%04d-%02d-%02d-%02d:%02d:%02d.%03ld%c%02ld:%02ldI%s", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nsec / 1000000,
                          tdf < 0 ? '-' : '+', atdf / 3600, atdf % 3600 / 60, inacc);
    if (n < 0 || static_cast<size_t>(n) >= len)
        return -1;
    return 0;
}

}  // namespace

extern "C" {

int utc_gettime(utc_t *utc)
{
    if (!utc)
        return -1;
    pack(utc, now(0));
    return 0;
}

int utc_getusertime(utc_t *utc)
{
    if (!utc)
        return -1;
    pack(utc, now(kInfinite));
    return 0;
}

int utc_mkbintime(utc_t *utc, const struct timespec *time, const struct timespec *inacc, long tdf)
{
    if (!utc || !time)
        return -1;
    Parts p;
    p.time100ns = (static_cast<int64_t>(time->tv_sec) + kGregorianToPosix) * 10000000LL + time->tv_nsec / 100;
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
    Parts p = unpack(utc);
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

int utc_asclocaltime(char *cp, size_t stringlen, const utc_t *utc)
{
    return asc(cp, stringlen, utc, true);
}

int utc_ascgmtime(char *cp, size_t stringlen, const utc_t *utc)
{
    return asc(cp, stringlen, utc, false);
}

}  // extern "C"
