// The unpacked form of a utc_t and the conversions every time call shares.
#ifndef DCE_UTC_VALUE_H
#define DCE_UTC_VALUE_H

#include <dce/utc.h>

#include <cstdint>
#include <cstddef>
#include <ctime>

namespace dce_utc {

constexpr int64_t kUnitsPerSecond = 10000000LL; // 100 ns units
// seconds from 1582-10-15 (start of the Gregorian calendar) to 1970-01-01
constexpr int64_t kGregorianToPosix = 12219292800LL;
constexpr uint64_t kInfinite = 0xffffffffffffULL; // 48 bits of inaccuracy

struct Value {
    int64_t time100ns;   // absolute: since 1582-10-15 UTC; relative: a signed span
    uint64_t inacc100ns; // kInfinite when unknown
    int tdf_minutes;     // east of UTC
};

void pack(utc_t *u, const Value &v);
Value unpack(const utc_t *u);
// utc when given, else the current time with an unknown inaccuracy
Value value_or_now(const utc_t *u);
Value now(uint64_t inacc);
// The current time as the clock's last tick gave it, the tick as its inaccuracy: two
// readings within one tick are the same time.
Value now_at_tick();

int64_t from_posix(int64_t sec, long nsec);
void to_posix(const Value &v, time_t *sec, long *nsec);
long local_tdf_seconds(time_t t);

// Sum of two inaccuracies; infinite when either is or the sum does not fit.
uint64_t add_inacc(uint64_t a, uint64_t b);

// Broken-down inaccuracy (days in tm_yday, then hours, minutes, seconds) and
// nanoseconds to 100 ns units; NULL, negative days or negative ns mean unknown.
// False for fields out of range.
bool inacc_from_tm(const struct tm *inacctm, long ins, uint64_t *inacc);

// "sss.fff" or "-----" after the "I" of every time text.
void inacc_text(char *out, std::size_t len, uint64_t inacc);

} // namespace dce_utc

#endif
