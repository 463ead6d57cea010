// Reading absolute time texts and writing and reading relative ones.
//   absolute  YYYY-MM-DD[-hh:mm[:ss[.fff]]][+hh:mm|-hh:mm][Isss.fff|I-----]
//   relative  [-|+][D-]hh:mm:ss[.fff][Isss.fff|I-----]
// The zone of an absolute text defaults to the local one at that time; a text
// without "I" has an unknown inaccuracy.
#include <dce/utc.h>

#include "utc/utc_value.h"

#include <cstdio>
#include <cstring>

using namespace dce_utc;

namespace {

// The largest count seven digits can hold. With a full clock added it comes to about 8.64e18 units
// of 100 ns, still within int64_t.
constexpr int64_t kMaxDays = 9999999;

// A cursor over NUL-terminated text. Readers move p past what they accept, but a failed one may
// leave p partway, so a caller must give up or put p back itself.
struct Scanner {
    const char *p;

    bool at(char c) const { return *p == c; }
    bool take(char c)
    {
        if (*p != c)
            return false;
        ++p;
        return true;
    }
    // min..max decimal digits into out
    bool number(int min, int max, int64_t *out)
    {
        int64_t v = 0;
        int n = 0;
        while (n < max && *p >= '0' && *p <= '9') {
            v = v * 10 + (*p++ - '0');
            ++n;
        }
        // A digit beyond max fails the field instead of being left for the next one: "12345" is no
        // four-digit year.
        if (n < min || (*p >= '0' && *p <= '9'))
            return false;
        *out = v;
        return true;
    }
    // the digits after a ".", as 100 ns units (digits past the seventh are dropped)
    bool fraction(int64_t *units)
    {
        int64_t v = 0;
        int n = 0;
        while (*p >= '0' && *p <= '9') {
            // Digits past the seventh are still consumed, though not counted, so that p ends after
            // the fraction: ".123456789" gives 1234567. A tenth digit is an error.
            if (n < 7)
                v = v * 10 + (*p - '0');
            ++p;
            if (++n > 9)
                return false;
        }
        if (n == 0)
            return false;
        // Scales a short fraction up to seven places: ".5" reads as 5 and becomes 5000000 units.
        for (int i = n; i < 7; ++i)
            v *= 10;
        *units = v;
        return true;
    }
    // "Isss.fff" or "I-----"; nothing at all means unknown
    bool inaccuracy(uint64_t *inacc)
    {
        *inacc = kInfinite;
        // Succeeds without moving p, so any stray text here is left for the caller's end-of-text
        // check.
        if (!take('I'))
            return true;
        if (std::strncmp(p, "-----", 5) == 0) {
            p += 5;
            return true;
        }
        int64_t sec, frac = 0;
        // A "." must be followed by at least one digit; "I1." is refused.
        if (!number(1, 9, &sec) || (take('.') && !fraction(&frac)))
            return false;
        // Nine digits of seconds cannot overflow 64 bits here, but they can exceed the 48-bit
        // field. Such a value is refused, not turned into unknown.
        uint64_t units = static_cast<uint64_t>(sec) * kUnitsPerSecond + static_cast<uint64_t>(frac);
        if (units >= kInfinite)
            return false;
        *inacc = units;
        return true;
    }
    // "hh:mm:ss[.fff]" (seconds optional when allowed) into 100 ns units
    bool clock(bool seconds_optional, int64_t *units)
    {
        int64_t h, m, s = 0, frac = 0;
        if (!number(1, 2, &h) || !take(':') || !number(1, 2, &m))
            return false;
        // Once the second ":" is taken the seconds must follow, even where they are optional.
        if (take(':')) {
            if (!number(1, 2, &s) || (take('.') && !fraction(&frac)))
                return false;
        } else if (!seconds_optional) {
            return false;
        }
        // The upper bounds are checked here because number() limits only the count of digits. A
        // leap second written as 60 is refused.
        if (h > 23 || m > 59 || s > 59)
            return false;
        *units = ((h * 60 + m) * 60 + s) * kUnitsPerSecond + frac;
        return true;
    }
};

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t y, int64_t m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The table is indexed by m - 1, so m must already be in 1..12; parse_absolute tests the month
    // before it calls this.
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

bool parse_absolute(const char *text, Value *out)
{
    Scanner s{text};
    int64_t y, mo, d, day_units = 0;
    if (!s.number(1, 4, &y) || !s.take('-') || !s.number(1, 2, &mo) || !s.take('-') || !s.number(1, 2, &d))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
        return false;
    // A "-" right after the date starts the clock, so a negative zone can only follow a clock:
    // "2024-01-05-10:30-05:00".
    if ((s.take('-') || s.take('T')) && !s.clock(true, &day_units))
        return false;
    bool zoned = s.at('+') || s.at('-');
    long tdf = 0;
    if (zoned) {
        int sign = *s.p++ == '-' ? -1 : 1;
        int64_t h, m;
        if (!s.number(1, 2, &h) || !s.take(':') || !s.number(2, 2, &m) || h > 23 || m > 59)
            return false;
        tdf = sign * static_cast<long>(h * 3600 + m * 60);
    }
    // Requiring the end of the text rejects trailing characters. out may already be partly filled
    // when this fails, so callers must use it only on success.
    if (!s.inaccuracy(&out->inacc100ns) || *s.p != '\0')
        return false;

    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(mo - 1);
    tm.tm_mday = static_cast<int>(d);
    // Only whole seconds go through the calendar functions; the rest of day_units is added back
    // once the second is known.
    int64_t whole = day_units / kUnitsPerSecond;
    tm.tm_hour = static_cast<int>(whole / 3600);
    tm.tm_min = static_cast<int>(whole / 60 % 60);
    tm.tm_sec = static_cast<int>(whole % 60);
    time_t sec;
    if (zoned) {
        // timegm reads the fields as UTC, and a zone east of UTC is ahead of it, so the offset
        // comes off: 12:00+02:00 is 10:00 UTC.
        sec = timegm(&tm) - tdf;
    } else {
        // A negative tm_isdst lets mktime work out whether daylight time applies on that date. It
        // also fills in tm_gmtoff, which supplies the offset stored with the time.
        tm.tm_isdst = -1;
        sec = mktime(&tm);
        tdf = tm.tm_gmtoff;
    }
    if (sec < -kGregorianToPosix)
        return false; // before the calendar's start
    out->time100ns = from_posix(sec, 0) + day_units % kUnitsPerSecond;
    out->tdf_minutes = static_cast<int>(tdf / 60);
    return true;
}

bool parse_relative(const char *text, Value *out)
{
    Scanner s{text};
    int sign = 1;
    if (s.take('-'))
        sign = -1;
    else
        s.take('+');
    // "D-" ahead of the clock when the first number is followed by "-"
    const char *start = s.p;
    int64_t days = 0, units;
    // "3-01:00:00" has three days, while "12:34:56" reads 12, finds no "-" and goes back to the
    // start so that clock() sees the hours again.
    if (!s.number(1, 7, &days) || !s.take('-')) {
        s.p = start;
        days = 0;
    }
    if (days > kMaxDays || !s.clock(false, &units) || !s.inaccuracy(&out->inacc100ns) || *s.p != '\0')
        return false;
    // The sign covers days and clock together: "-1-02:00:00" is -(86400 + 7200) seconds, or
    // -936000000000 units.
    out->time100ns = sign * (days * 86400 * kUnitsPerSecond + units);
    out->tdf_minutes = 0;
    return true;
}

} // namespace

extern "C" {

int utc_mkasctime(utc_t *utc, const char *string)
{
    Value v;
    if (!utc || !string || !parse_absolute(string, &v))
        return -1;
    // Packed only after the whole text was accepted, so a bad text leaves utc unchanged.
    pack(utc, v);
    return 0;
}

int utc_mkascreltime(utc_t *utc, const char *string)
{
    Value v;
    if (!utc || !string || !parse_relative(string, &v))
        return -1;
    pack(utc, v);
    return 0;
}

int utc_ascreltime(char *cp, size_t stringlen, const utc_t *utc)
{
    if (!cp || !utc)
        return -1;
    Value v = unpack(utc);
    // Negated as unsigned, because the magnitude of the lowest int64_t does not fit in the signed
    // type.
    uint64_t mag = v.time100ns < 0 ? 0 - static_cast<uint64_t>(v.time100ns) : static_cast<uint64_t>(v.time100ns);
    uint64_t sec = mag / kUnitsPerSecond;
    // a negative span shorter than the millisecond shown is written as zero, unsigned:
    // "-0-00:00:00.000" would read back as a positive zero
    bool negative = v.time100ns < 0 && mag / 10000 != 0;
    char inacc[32];
    inacc_text(inacc, sizeof inacc, v.inacc100ns);
    // The day count is written even when zero, and milliseconds are cut, not rounded: 15009999
    // units start as "0-00:00:01.500".
    int n =
        std::snprintf(cp, stringlen, "%s%llu-%02llu:%02llu:%02llu.%03lluI%s", negative ? "-" : "",
                      static_cast<unsigned long long>(sec / 86400), static_cast<unsigned long long>(sec % 86400 / 3600),
                      static_cast<unsigned long long>(sec % 3600 / 60), static_cast<unsigned long long>(sec % 60),
                      static_cast<unsigned long long>(mag % kUnitsPerSecond / 10000), inacc);
    // A cut text counts as a failure, though cp may already hold its beginning.
    if (n < 0 || static_cast<size_t>(n) >= stringlen)
        return -1;
    return 0;
}

} // extern "C"
