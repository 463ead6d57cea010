// The unpacked form of a utc_t: packing, the current time and inaccuracy arithmetic.
#include "utc/utc_value.h"

#include <cstdio>

namespace dce_utc {

namespace {

// Stores the low bytes of v, most significant first, whatever the host's byte order. Higher bytes
// are dropped silently, so the caller must see that v fits.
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

} // namespace

void pack(utc_t *u, const Value &v)
{
    // The 16 octets hold 8 of time, 6 of inaccuracy and 2 of zone; unpack must use the same
    // offsets.
    put_be(u->char_array, static_cast<uint64_t>(v.time100ns), 8);
    // Without the cap, a value over 48 bits would lose its top bits and read back as a small,
    // false inaccuracy.
    put_be(u->char_array + 8, v.inacc100ns > kInfinite ? kInfinite : v.inacc100ns, 6);
    // Two's complement keeps zones west of UTC: -300 minutes is stored as fe d4, and unpack's
    // int16_t cast restores the sign.
    put_be(u->char_array + 14, static_cast<uint16_t>(static_cast<int16_t>(v.tdf_minutes)), 2);
}

Value unpack(const utc_t *u)
{
    Value v;
    v.time100ns = static_cast<int64_t>(get_be(u->char_array, 8));
    v.inacc100ns = get_be(u->char_array + 8, 6);
    v.tdf_minutes = static_cast<int16_t>(get_be(u->char_array + 14, 2));
    return v;
}

long local_tdf_seconds(time_t t)
{
    struct tm tm;
    // The offset is the one in force at t, daylight time included. If the conversion fails, the
    // zone is taken as UTC.
    if (!localtime_r(&t, &tm))
        return 0;
    return tm.tm_gmtoff;
}

// Parts below 100 ns are dropped. The multiplication is unchecked, so sec must be in range
// beforehand, as make() in utc_zone.cpp ensures.
int64_t from_posix(int64_t sec, long nsec) { return (sec + kGregorianToPosix) * kUnitsPerSecond + nsec / 100; }

Value now(uint64_t inacc)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    Value v;
    v.time100ns = from_posix(ts.tv_sec, ts.tv_nsec);
    v.inacc100ns = inacc;
    v.tdf_minutes = static_cast<int>(local_tdf_seconds(ts.tv_sec) / 60);
    return v;
}

Value now_at_tick()
{
    struct timespec ts, tick;
    // Without the coarse clock or its tick length the error cannot be bounded, so the ordinary
    // clock is used with an unknown inaccuracy.
    if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) != 0 || clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0)
        return now(kInfinite);
    Value v;
    v.time100ns = from_posix(ts.tv_sec, ts.tv_nsec);
    // the clock lags the true time by up to one tick: the tick, rounded up, covers it
    v.inacc100ns =
        static_cast<uint64_t>(tick.tv_sec) * kUnitsPerSecond + (static_cast<uint64_t>(tick.tv_nsec) + 99) / 100;
    v.tdf_minutes = static_cast<int>(local_tdf_seconds(ts.tv_sec) / 60);
    return v;
}

Value value_or_now(const utc_t *u) { return u ? unpack(u) : now(kInfinite); }

void to_posix(const Value &v, time_t *sec, long *nsec)
{
    int64_t s = v.time100ns / kUnitsPerSecond;
    int64_t r = v.time100ns % kUnitsPerSecond;
    // Division truncates toward zero: -1 unit gives s = 0 and r = -1, which becomes 9999999 units
    // of second -1.
    if (r < 0) { // keep the fraction positive for times before 1582
        r += kUnitsPerSecond;
        --s;
    }
    *sec = static_cast<time_t>(s - kGregorianToPosix);
    *nsec = static_cast<long>(r * 100);
}

uint64_t add_inacc(uint64_t a, uint64_t b)
{
    // The sum is formed only when both are below 48 bits, so it cannot wrap.
    if (a >= kInfinite || b >= kInfinite || a + b >= kInfinite)
        return kInfinite;
    return a + b;
}

bool inacc_from_tm(const struct tm *inacctm, long ins, uint64_t *inacc)
{
    if (!inacctm || ins < 0 || inacctm->tm_yday < 0) {
        *inacc = kInfinite;
        return true;
    }
    // The fields have no upper limits of their own; 90 minutes simply count as 5400 seconds.
    if (ins >= 1000000000L || inacctm->tm_hour < 0 || inacctm->tm_min < 0 || inacctm->tm_sec < 0)
        return false;
    uint64_t sec = static_cast<uint64_t>(inacctm->tm_yday) * 86400ULL +
                   static_cast<uint64_t>(inacctm->tm_hour) * 3600ULL + static_cast<uint64_t>(inacctm->tm_min) * 60ULL +
                   static_cast<uint64_t>(inacctm->tm_sec);
    uint64_t units = sec * kUnitsPerSecond + static_cast<uint64_t>(ins) / 100;
    // Large day counts can wrap units around to a small number, so sec is tested as well.
    if (sec >= kInfinite / kUnitsPerSecond || units >= kInfinite)
        return false;
    *inacc = units;
    return true;
}

void inacc_text(char *out, std::size_t len, uint64_t inacc)
{
    // Milliseconds are cut, not rounded, so 9999 units show as "0.000".
    if (inacc >= kInfinite)
        std::snprintf(out, len, "-----");
    else
        std::snprintf(out, len, "%llu.%03llu", static_cast<unsigned long long>(inacc / kUnitsPerSecond),
                      static_cast<unsigned long long>(inacc % kUnitsPerSecond / 10000ULL));
}

} // namespace dce_utc
