// Time calls checked against hand-computed values, and every text they write
// read back by the parsers.
#include <dce/utc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Builds times from texts or fields, runs the call under test and writes the result back as text,
// to compare with a value worked out by hand. abs_time and rel_time go from text to value, gm_text
// and rel_text from value to text, so table rows can be plain strings. The calls return 0 on
// success and -1 when they refuse their input, and the parser tables mark refused texts with a
// null expectation. Tests that depend on the local zone hold a guard for their whole body, because
// TZ belongs to the whole process.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        // TZ is removed, not set back to an earlier value, so a guard inside another would leave
        // the outer one without its zone.
        unsetenv("TZ");
        tzset();
    }
};

// Reads an absolute time for use inside an expression. EXPECT is needed here because the ASSERT
// macros work only in functions that return void.
utc_t abs_time(const char *text)
{
    utc_t u;
    EXPECT_EQ(utc_mkasctime(&u, text), 0) << text;
    return u;
}

// The counterpart of abs_time for spans, which are read by a parser of their own.
utc_t rel_time(const char *text)
{
    utc_t u;
    EXPECT_EQ(utc_mkascreltime(&u, text), 0) << text;
    return u;
}

// A failed call gives "(fails)", which equals no expected text, so it shows up as a mismatch in
// the caller. The zone is written as +00:00 whatever zone the value holds.
std::string gm_text(const utc_t &u)
{
    char buf[64];
    return utc_ascgmtime(buf, sizeof buf, &u) == 0 ? buf : "(fails)";
}

std::string rel_text(const utc_t &u)
{
    char buf[64];
    return utc_ascreltime(buf, sizeof buf, &u) == 0 ? buf : "(fails)";
}

// Takes the year and month as people write them; struct tm counts years from 1900 and months from
// 0, so September 2001 becomes 101 and 8.
struct tm fields(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative flag leaves it to the zone's rules whether summer time applies, which the summer
    // row of the local zone test relies on.
    tm.tm_isdst = -1;
    return tm;
}

TEST(UtcMake, FieldsInEveryZoneGiveTheHandComputedTime)
{
    ZoneGuard zone("EST5");
    // All fields zero means an inaccuracy of exactly zero, written I0.000. A null pointer would
    // mean unknown instead.
    struct tm no_inacc;
    std::memset(&no_inacc, 0, sizeof no_inacc);
    // The expected text is the local time minus the offset: 07:16:40 at five and a half hours east
    // is 01:46:40, and 22:00 on 31 December at three hours west is 01:00 on 1 January.
    struct {
        struct tm when;
        long tdf; // seconds east; -1 means "local" (utc_mklocaltime)
        const char *gmt;
    } cases[] = {
        // one instant (POSIX 1000000000) written in zones east and west
        {fields(2001, 9, 9, 1, 46, 40), 0, "2001-09-09-01:46:40.000+00:00I0.000"},
        {fields(2001, 9, 9, 10, 46, 40), 9 * 3600, "2001-09-09-01:46:40.000+00:00I0.000"},
        {fields(2001, 9, 9, 7, 16, 40), 5 * 3600 + 1800, "2001-09-09-01:46:40.000+00:00I0.000"},
        {fields(2001, 9, 8, 20, 46, 40), -5 * 3600, "2001-09-09-01:46:40.000+00:00I0.000"},
        {fields(2001, 9, 8, 20, 46, 40), -1, "2001-09-09-01:46:40.000+00:00I0.000"},
        // leap days and the turn of a year crossed by the zone
        {fields(2000, 2, 29, 23, 0, 0), -3 * 3600, "2000-03-01-02:00:00.000+00:00I0.000"},
        {fields(2024, 2, 29, 0, 30, 0), 2 * 3600, "2024-02-28-22:30:00.000+00:00I0.000"},
        {fields(2100, 2, 29, 0, 0, 0), 0, "2100-03-01-00:00:00.000+00:00I0.000"}, // no leap day
        {fields(1999, 12, 31, 22, 0, 0), -3 * 3600, "2000-01-01-01:00:00.000+00:00I0.000"},
        {fields(1582, 10, 15, 0, 0, 0), 0, "1582-10-15-00:00:00.000+00:00I0.000"},
    };
    // Fields that name no real day are carried over, so 29 February 2100 becomes 1 March. The text
    // parser refuses the same date.
    for (auto &c : cases) {
        utc_t u;
        int rc = c.tdf == -1  ? utc_mklocaltime(&u, &c.when, 0, &no_inacc, 0)
                 : c.tdf == 0 ? utc_mkgmtime(&u, &c.when, 0, &no_inacc, 0)
                              : utc_mkanytime(&u, &c.when, 0, &no_inacc, 0, c.tdf);
        ASSERT_EQ(rc, 0) << c.gmt;
        EXPECT_EQ(gm_text(u), c.gmt) << c.tdf;
        long tdf = 0;
        // The value remembers the offset it was made with, which gm_text does not show. Outputs
        // that are not wanted may be null.
        ASSERT_EQ(utc_anyzone(nullptr, 0, &tdf, nullptr, &u), 0);
        EXPECT_EQ(tdf, c.tdf == -1 ? -5 * 3600 : c.tdf);
    }

    // the first instant of the calendar is time 0, and nothing comes before it
    utc_t first, before;
    struct tm start = fields(1582, 10, 15, 0, 0, 0), earlier = fields(1582, 10, 14, 23, 59, 59);
    ASSERT_EQ(utc_mkgmtime(&first, &start, 0, &no_inacc, 0), 0);
    EXPECT_EQ(first.char_array[0], 0);
    EXPECT_EQ(first.char_array[7], 0);
    EXPECT_EQ(utc_mkgmtime(&before, &earlier, 0, &no_inacc, 0), -1);
}

TEST(UtcMake, InaccuracyAndNanosecondsFromTheirFields)
{
    struct tm when = fields(2010, 6, 15, 12, 0, 0), inacc;
    std::memset(&inacc, 0, sizeof inacc);
    // An inaccuracy is a length of time, so its days go into tm_yday: 86400 + 7200 + 180 + 4 gives
    // 93784 seconds, and the nanoseconds add the half.
    inacc.tm_yday = 1;
    inacc.tm_hour = 2;
    inacc.tm_min = 3;
    inacc.tm_sec = 4;
    utc_t u;
    ASSERT_EQ(utc_mkgmtime(&u, &when, 250000000, &inacc, 500000000), 0);
    EXPECT_EQ(gm_text(u), "2010-06-15-12:00:00.250+00:00I93784.500"); // 1 d 2 h 3 min 4.5 s

    struct tm back, back_inacc;
    long tns, ins;
    ASSERT_EQ(utc_gmtime(&back, &tns, &back_inacc, &ins, &u), 0);
    EXPECT_EQ(back.tm_hour, 12);
    EXPECT_EQ(tns, 250000000);
    EXPECT_EQ(back_inacc.tm_yday, 1);
    EXPECT_EQ(back_inacc.tm_sec, 4);
    EXPECT_EQ(ins, 500000000);

    // unknown inaccuracy: no fields, a negative day count or negative nanoseconds
    ASSERT_EQ(utc_mkgmtime(&u, &when, 0, nullptr, 0), 0);
    EXPECT_EQ(gm_text(u), "2010-06-15-12:00:00.000+00:00I-----");
    ASSERT_EQ(utc_mkgmtime(&u, &when, 0, &inacc, -1), 0);
    EXPECT_EQ(gm_text(u), "2010-06-15-12:00:00.000+00:00I-----");
    // An unknown inaccuracy comes back the way it can be passed in, as a negative day count and
    // negative nanoseconds.
    ASSERT_EQ(utc_gmtime(nullptr, nullptr, &back_inacc, &ins, &u), 0);
    EXPECT_EQ(back_inacc.tm_yday, -1);
    EXPECT_EQ(ins, -1);

    // Nanoseconds must stay below one full second; a whole second is refused and not carried into
    // tm_sec.
    EXPECT_EQ(utc_mkgmtime(&u, &when, 1000000000, &inacc, 0), -1);
    EXPECT_EQ(utc_mkgmtime(&u, &when, -1, &inacc, 0), -1);
    // An offset of a full day is out of range.
    EXPECT_EQ(utc_mkanytime(&u, &when, 0, &inacc, 0, 24 * 3600), -1);
    EXPECT_EQ(utc_mkgmtime(&u, nullptr, 0, &inacc, 0), -1);
}

TEST(UtcZone, LocalZoneFollowsSummerTimeAndAnyZoneTheDifferential)
{
    // In TZ the sign is turned round, so CET-1 lies one hour east. Summer time runs from the last
    // Sunday of March to the last Sunday of October.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct {
        struct tm local;
        const char *gmt, *name;
        long tdf;
        int isdst;
    } cases[] = {
        {fields(2021, 7, 1, 12, 0, 0), "2021-07-01-10:00:00.000+00:00I-----", "CEST", 7200, 1},
        {fields(2021, 1, 15, 12, 0, 0), "2021-01-15-11:00:00.000+00:00I-----", "CET", 3600, 0},
    };
    for (auto &c : cases) {
        utc_t u;
        ASSERT_EQ(utc_mklocaltime(&u, &c.local, 0, nullptr, 0), 0);
        EXPECT_EQ(gm_text(u), c.gmt);
        char name[16];
        long tdf = 0;
        // The value 9 is none of the possible answers, so a flag left unwritten would be noticed.
        int isdst = 9;
        ASSERT_EQ(utc_localzone(name, sizeof name, &tdf, &isdst, &u), 0);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(tdf, c.tdf);
        EXPECT_EQ(isdst, c.isdst);
        // Works from the stored offset alone and knows no zone rules, so the name is built from
        // the offset and the summer time flag is -1 for unknown.
        ASSERT_EQ(utc_anyzone(name, sizeof name, &tdf, &isdst, &u), 0);
        EXPECT_EQ(tdf, c.tdf);
        EXPECT_EQ(isdst, -1);
        EXPECT_EQ(std::string(name), c.tdf == 7200 ? "GMT+02:00" : "GMT+01:00");
        // "GMT+02:00" takes nine characters and the terminator, so a size of 4 fails instead of
        // giving a cut name.
        EXPECT_EQ(utc_anyzone(name, 4, nullptr, nullptr, &u), -1); // name does not fit
    }
    // A half-hour zone west of Greenwich: the sign covers hours and minutes together.
    utc_t west = abs_time("2001-09-08-20:46:40-05:30");
    char name[16];
    ASSERT_EQ(utc_anyzone(name, sizeof name, nullptr, nullptr, &west), 0);
    EXPECT_STREQ(name, "GMT-05:30");
}

TEST(UtcText, AbsoluteTextsAreReadInTheirZone)
{
    ZoneGuard zone("EST5");
    // The time, its seconds, the fraction, the zone and the inaccuracy may be left out. A missing
    // time means midnight and a missing zone the local one, so "2000-02-29" is 05:00 in Greenwich.
    // A missing inaccuracy is unknown.
    struct {
        const char *text, *gmt; // gmt null: refused
    } cases[] = {
        {"2001-09-08-20:46:40.123-05:00I2.500", "2001-09-09-01:46:40.123+00:00I2.500"},
        {"2001-09-09-10:46:40+09:00I0", "2001-09-09-01:46:40.000+00:00I0.000"},
        {"2001-09-09-01:46:40.123+00:00I-----", "2001-09-09-01:46:40.123+00:00I-----"}, // a time stamp text
        {"2001-09-08-20:46:40", "2001-09-09-01:46:40.000+00:00I-----"},                 // local zone
        {"2001-09-08T20:46:40.5", "2001-09-09-01:46:40.500+00:00I-----"},
        {"2000-02-29", "2000-02-29-05:00:00.000+00:00I-----"},
        {"2024-02-29-00:00+00:00", "2024-02-29-00:00:00.000+00:00I-----"},
        {"2001-09-09-01:46:40.1234567+00:00I0.0000001", "2001-09-09-01:46:40.123+00:00I0.000"},
        {"2100-02-29", nullptr},
        {"2023-02-29", nullptr},
        {"2001-13-01", nullptr},
        {"2001-04-31", nullptr},
        {"2001-09-09-24:00:00", nullptr},
        {"2001-09-09-01:60:00", nullptr},
        {"2001-09-09-01:46:40+5", nullptr},
        {"2001-09-09-01:46:40I", nullptr},
        {"2001-09-09-01:46:40Ix", nullptr},
        {"2001-09-09-01:46:40 ", nullptr},
        {"1582-10-14-23:59:59+00:00", nullptr},
        {"12001-01-01", nullptr},
        {"", nullptr},
        {"yesterday", nullptr},
    };
    for (auto &c : cases) {
        utc_t u;
        int rc = utc_mkasctime(&u, c.text);
        // Refused rows include impossible dates, which are not carried over into the next month,
        // and texts with anything left unread, even one trailing space.
        if (!c.gmt) {
            EXPECT_EQ(rc, -1) << c.text;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.text;
        EXPECT_EQ(gm_text(u), c.gmt) << c.text;
    }
    utc_t u;
    EXPECT_EQ(utc_mkasctime(&u, nullptr), -1);
    EXPECT_EQ(utc_mkasctime(nullptr, "2000-01-01"), -1);
}

TEST(UtcText, WrittenTextsReadBackToTheSameTime)
{
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // No input has digits below a millisecond; the written text drops them, and the times read
    // back would then no longer be equal.
    const char *times[] = {"2021-07-01-10:00:00.125+00:00I0.500", "2021-01-15-23:59:59.999+00:00I-----",
                           "1600-02-29-12:00:00.000+00:00I86400.000"};
    for (const char *t : times) {
        utc_t u = abs_time(t);
        char local[64], gmt[64];
        ASSERT_EQ(utc_asclocaltime(local, sizeof local, &u), 0);
        ASSERT_EQ(utc_ascgmtime(gmt, sizeof gmt, &u), 0);
        utc_t from_local = abs_time(local), from_gmt = abs_time(gmt);
        // The comparison ignores zone and inaccuracy, so the text checks below are what prove that
        // the inaccuracy survived too.
        utc_cmptype rel;
        ASSERT_EQ(utc_cmpmidtime(&rel, &from_local, &u), 0);
        EXPECT_EQ(rel, utc_equalTo) << local;
        EXPECT_EQ(gm_text(from_local), t) << local;
        EXPECT_EQ(gm_text(from_gmt), t);
    }
    // These spans are already in the form the writer uses, so reading and writing must give the
    // same characters back.
    const char *spans[] = {"0-00:00:00.000I0.000", "-1-02:03:04.500I0.250", "12345-23:59:59.999I-----"};
    for (const char *s : spans)
        EXPECT_EQ(rel_text(rel_time(s)), s);
}

TEST(UtcText, RelativeTexts)
{
    // The written form has days without leading zeros, three decimals and an inaccuracy. Digits
    // beyond the third are cut, not rounded: 59.9999999 seconds become 59.999 and do not carry
    // into the next day.
    struct {
        const char *text, *written; // written null: refused
    } cases[] = {
        {"3-04:05:06.789I0.5", "3-04:05:06.789I0.500"},
        {"007-00:00:00.000I00.00", "7-00:00:00.000I0.000"}, // a link extension
        {"-00:00:05", "-0-00:00:05.000I-----"},
        {"-0:0:0.0009", "0-00:00:00.000I-----"}, // shorter than a millisecond: no sign
        {"-0:0:0.001", "-0-00:00:00.001I-----"},
        {"+1-00:00:00I-----", "1-00:00:00.000I-----"},
        {"23:59:59.9999999", "0-23:59:59.999I-----"},
        {"9999999-00:00:00", "9999999-00:00:00.000I-----"},
        {"1-24:00:00", nullptr},
        {"1-00:60:00", nullptr},
        {"1-00:00", nullptr},
        {"1-00:00:00I", nullptr},
        {"00:00:00.1234567890", nullptr},
        {"10000000-00:00:00", nullptr},
        {"1-00:00:00 junk", nullptr},
        {"--1-00:00:00", nullptr},
        {"", nullptr},
    };
    for (auto &c : cases) {
        utc_t u;
        int rc = utc_mkascreltime(&u, c.text);
        if (!c.written) {
            EXPECT_EQ(rc, -1) << c.text;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.text;
        EXPECT_EQ(rel_text(u), c.written) << c.text;
    }
    utc_t u = rel_time("-1-02:03:04.500I0.250");
    char small[21];
    EXPECT_EQ(utc_ascreltime(small, sizeof small, &u), -1); // 21 characters and the NUL
    // One byte more than the buffer that failed, so this pins the exact limit.
    char fits[22];
    EXPECT_EQ(utc_ascreltime(fits, sizeof fits, &u), 0);
    // A null span is refused, unlike a null absolute time, since there is no current span to fall
    // back on.
    EXPECT_EQ(utc_ascreltime(fits, sizeof fits, nullptr), -1);
}

TEST(UtcArith, DifferencesAddTheirInaccuracies)
{
    // The difference is a minus b with the inaccuracies added, whatever the sign: 1 and 0.5 give
    // 1.5 in both directions. The last two rows bracket the largest inaccuracy: 28,000,000 seconds
    // can be held, 40,000,000 become unknown.
    struct {
        const char *a, *b, *difference, *absolute;
    } cases[] = {
        // across a leap day, and across the day that is not one
        {"2000-03-01-00:00:00+00:00I1", "2000-02-28-00:00:00+00:00I0.5", "2-00:00:00.000I1.500",
         "2-00:00:00.000I1.500"},
        {"2100-03-01-00:00:00+00:00I1", "2100-02-28-00:00:00+00:00I0.5", "1-00:00:00.000I1.500",
         "1-00:00:00.000I1.500"},
        {"2000-02-28-00:00:00+00:00I0.5", "2000-03-01-00:00:00+00:00I1", "-2-00:00:00.000I1.500",
         "2-00:00:00.000I1.500"},
        // one instant written east and west
        {"2001-09-08-20:46:40-05:00I0", "2001-09-09-10:46:40+09:00I0", "0-00:00:00.000I0.000", "0-00:00:00.000I0.000"},
        {"2001-09-08-20:46:40.250-05:00I0", "2001-09-09-10:46:41+09:00I0", "-0-00:00:00.750I0.000",
         "0-00:00:00.750I0.000"},
        // an unknown inaccuracy stays unknown, and so does a sum too large to hold
        {"2001-01-01-00:00:00+00:00I-----", "2001-01-01-00:00:00+00:00I3", "0-00:00:00.000I-----",
         "0-00:00:00.000I-----"},
        {"2001-01-02-00:00:00+00:00I20000000", "2001-01-01-00:00:00+00:00I20000000", "1-00:00:00.000I-----",
         "1-00:00:00.000I-----"},
        {"2001-01-02-00:00:00+00:00I14000000", "2001-01-01-00:00:00+00:00I14000000", "1-00:00:00.000I28000000.000",
         "1-00:00:00.000I28000000.000"},
    };
    for (auto &c : cases) {
        utc_t a = abs_time(c.a), b = abs_time(c.b), d, m;
        ASSERT_EQ(utc_subtime(&d, &a, &b), 0);
        EXPECT_EQ(rel_text(d), c.difference) << c.a << " - " << c.b;
        // Drops the sign of the span and leaves its inaccuracy alone: -0.750 seconds become 0.750.
        ASSERT_EQ(utc_abstime(&m, &d), 0);
        EXPECT_EQ(rel_text(m), c.absolute);
    }
    utc_t d;
    // The result pointer is required; the call fails before the unset inputs matter.
    EXPECT_EQ(utc_subtime(nullptr, &d, &d), -1);
    // the current time when none is given: now minus a time of 2001 is positive
    utc_t past = abs_time("2001-01-01-00:00:00+00:00I0"), since;
    ASSERT_EQ(utc_subtime(&since, nullptr, &past), 0);
    // The amount changes with the clock, so only the sign is checked, which is the first
    // character.
    EXPECT_NE(rel_text(since)[0], '-');
}

TEST(UtcArith, SpansCoverBothIntervals)
{
    // When one interval holds the other, the span equals the larger: ten seconds around T already
    // cover T to T+2. With an unknown inaccuracy the midpoint is the mean of the two times, here
    // T+5, and the width stays unknown.
    struct {
        const char *a, *b, *span;
    } cases[] = {
        // [T-1, T+1] and [T+8, T+12]: [T-1, T+12], midpoint T+5.5, half width 6.5
        {"2001-01-01-00:00:00+00:00I1", "2001-01-01-00:00:10+00:00I2", "2001-01-01-00:00:05.500+00:00I6.500"},
        {"2001-01-01-00:00:10+00:00I2", "2001-01-01-00:00:00+00:00I1", "2001-01-01-00:00:05.500+00:00I6.500"},
        // one inside the other
        {"2001-01-01-00:00:00+00:00I10", "2001-01-01-00:00:01+00:00I1", "2001-01-01-00:00:00.000+00:00I10.000"},
        // an odd width in 100 ns units rounds the half width up
        {"2001-01-01-00:00:00+00:00I0", "2001-01-01-00:00:00.0000001+00:00I0", "2001-01-01-00:00:00.000+00:00I0.000"},
        {"2001-01-01-00:00:00+00:00I-----", "2001-01-01-00:00:10+00:00I0", "2001-01-01-00:00:05.000+00:00I-----"},
        // the span keeps the first time's zone
        {"2001-01-01-09:00:00+09:00I0", "2001-01-01-00:00:02+00:00I0", "2001-01-01-00:00:01.000+00:00I1.000"},
    };
    for (auto &c : cases) {
        utc_t a = abs_time(c.a), b = abs_time(c.b), s;
        ASSERT_EQ(utc_spantime(&s, &a, &b), 0);
        EXPECT_EQ(gm_text(s), c.span) << c.a << " + " << c.b;
        utc_cmptype rel;
        // each input's interval lies inside the span: never strictly before or after it
        ASSERT_EQ(utc_cmpintervaltime(&rel, &a, &s), 0);
        EXPECT_TRUE(rel == utc_indeterminate || rel == utc_equalTo) << c.a;
    }
    // Checked apart from the table, because gm_text writes +00:00 and would hide a wrong zone.
    utc_t a = abs_time("2001-01-01-09:00:00+09:00I0"), b = abs_time("2001-01-01-00:00:02+00:00I0"), s;
    ASSERT_EQ(utc_spantime(&s, &a, &b), 0);
    long tdf = 0;
    ASSERT_EQ(utc_anyzone(nullptr, 0, &tdf, nullptr, &s), 0);
    EXPECT_EQ(tdf, 9 * 3600);
    // the odd width: 1 unit wide, half width rounded up to 1 unit (shown as 0.000)
    utc_t x = abs_time("2001-01-01-00:00:00+00:00I0"), y = abs_time("2001-01-01-00:00:00.0000001+00:00I0");
    ASSERT_EQ(utc_spantime(&s, &x, &y), 0);
    struct timespec t, i;
    ASSERT_EQ(utc_bintime(&t, &i, nullptr, &s), 0);
    // The width is one unit of 100 ns, and half of it is not a whole unit. Rounding down to 0
    // would leave one of the two times outside the span.
    EXPECT_EQ(i.tv_nsec, 100);
}

TEST(UtcArith, MidpointAndIntervalComparisons)
{
    // The midpoint result ignores inaccuracies, while the interval result needs the ranges to be
    // clear of one another. One second around T and around T+3 gives T-1 to T+1 and T+2 to T+4, so
    // less; around T+2 the ranges share T+1, so indeterminate. Equal midpoints give equal
    // intervals here only where both inaccuracies are zero.
    struct {
        const char *a, *b;
        utc_cmptype mid, interval;
    } cases[] = {
        {"2001-01-01-00:00:00+00:00I0", "2001-01-01-00:00:00+00:00I0", utc_equalTo, utc_equalTo},
        {"2001-01-01-09:00:00+09:00I0", "2000-12-31-19:00:00-05:00I0", utc_equalTo, utc_equalTo},
        {"2001-01-01-00:00:00+00:00I5", "2001-01-01-00:00:00+00:00I0", utc_equalTo, utc_indeterminate},
        {"2001-01-01-00:00:00+00:00I1", "2001-01-01-00:00:03+00:00I1", utc_lessThan, utc_lessThan},
        {"2001-01-01-00:00:03+00:00I1", "2001-01-01-00:00:00+00:00I1", utc_greaterThan, utc_greaterThan},
        {"2001-01-01-00:00:00+00:00I1", "2001-01-01-00:00:02+00:00I1", utc_lessThan, utc_indeterminate}, // touching
        {"2001-01-01-00:00:00+00:00I0", "2001-01-01-00:00:01+00:00I-----", utc_lessThan, utc_indeterminate},
        {"2001-01-01-00:00:00.0000001+00:00I0", "2001-01-01-00:00:00+00:00I0", utc_greaterThan, utc_greaterThan},
    };
    // Both calls run on the same pair, so a row shows directly where inaccuracy changes the
    // answer.
    for (auto &c : cases) {
        utc_t a = abs_time(c.a), b = abs_time(c.b);
        utc_cmptype mid, interval;
        ASSERT_EQ(utc_cmpmidtime(&mid, &a, &b), 0);
        ASSERT_EQ(utc_cmpintervaltime(&interval, &a, &b), 0);
        EXPECT_EQ(mid, c.mid) << c.a << " vs " << c.b;
        EXPECT_EQ(interval, c.interval) << c.a << " vs " << c.b;
    }
    utc_t a = abs_time("2001-01-01-00:00:00+00:00I0");
    // A null result pointer is refused even though both times are valid.
    EXPECT_EQ(utc_cmpmidtime(nullptr, &a, &a), -1);
    // relative times compare as signed spans
    utc_t minus = rel_time("-0-00:00:01I0"), plus = rel_time("0-00:00:01I0");
    utc_cmptype rel;
    ASSERT_EQ(utc_cmpmidtime(&rel, &minus, &plus), 0);
    // Minus one second comes before plus one second; a comparison of the lengths alone would call
    // them equal.
    EXPECT_EQ(rel, utc_lessThan);
}

} // namespace
