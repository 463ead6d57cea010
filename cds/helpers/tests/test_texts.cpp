// Type letters and date texts against tables; time stamps shifted to local time and not.
#include <cds/cdsaux.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(TypeLetters, Table)
{
    const struct {
        CDSEntryTypeSet set;
        const char *letters;
    } cases[] = {{1, "d     "},      {2, "l     "},           {4, "o     "},      {4 | 8, "o c   "},
                 {4 | 16, "o b   "}, {4 | 16 | 32, "o bg  "}, {4 | 64, "o p   "}, {4 | 8 | 16 | 32 | 64, "o cbgp"},
                 {16, "o     "}};
    char text[8];
    for (const auto &c : cases) {
        MakeCDSTypePrintString(c.set, text);
        EXPECT_STREQ(text, c.letters) << c.set;
    }
}

// a time stamp of the given UTC time: 100 ns units since 1582-10-15, least significant first
cds_cts_t stamp(time_t t)
{
    unsigned long long v = (static_cast<unsigned long long>(t) + 12219292800ULL) * 10000000ULL;
    cds_cts_t ts{};
    for (int i = 0; i < 8; ++i)
        ts.ts[i] = static_cast<unsigned char>(v >> (8 * i));
    return ts;
}

TEST(DateTexts, ThisYearAndOtherYearsShiftedAndNot)
{
    setenv("TZ", "EST5", 1);
    tzset();
    const time_t t = 1583324767; // 2020-03-04 12:26:07 UTC, 07:26:07 EST
    cds_cts_t ts = stamp(t);
    char text[CDSAUX_DATE_MAX];
    const struct {
        int correct, year;
        const char *text;
    } cases[] = {
        {0, 2020, "Mar  4 07:26"}, // the stamp is UTC: shown in local time
        {0, 2021, "Mar  4  2020"},
        {1, 2020, "Mar  4 12:26"}, // the stamp taken as local wall-clock time
        {1, 2019, "Mar  4  2020"},
    };
    for (const auto &c : cases) {
        cdsaux_SetTimeCorrection(c.correct);
        EXPECT_EQ(MakeLocalTimestampString(&ts, text, c.year), 0);
        EXPECT_STREQ(text, c.text) << c.correct << " " << c.year;
    }

    // two-digit days, midnight, a year of the first century of the calendar, and the
    // pair a long listing writes
    const time_t christmas = 1608854700; // 2020-12-25 00:05:00 UTC
    const time_t early = -12200000000;   // 1583-05-26 UTC
    const struct {
        time_t t;
        int correct, year;
        const char *text;
    } more[] = {
        {christmas, 1, 2020, "Dec 25 00:05"},
        {christmas, 0, 2020, "Dec 24 19:05"},
        {christmas, 1, 2021, "Dec 25  2020"},
        {early, 1, 2020, "May 26  1583"},
    };
    for (const auto &c : more) {
        cdsaux_SetTimeCorrection(c.correct);
        ts = stamp(c.t);
        EXPECT_EQ(MakeLocalTimestampString(&ts, text, c.year), 0);
        EXPECT_STREQ(text, c.text) << c.t << " " << c.correct << " " << c.year;
    }
    cdsaux_SetTimeCorrection(1);
    cds_cts_t created = stamp(t), updated = stamp(christmas);
    char both[2 * CDSAUX_DATE_MAX];
    FormatCDSTimeData(&created, &updated, both, 2020);
    EXPECT_STREQ(both, "Mar  4 12:26\tDec 25 00:05");
    cds_cts_t bad{};
    for (auto &octet : bad.ts)
        octet = 0xff;
    EXPECT_NE(MakeLocalTimestampString(&bad, text, 2020), 0);
    EXPECT_STREQ(text, "<unknown>   ");
    unsetenv("TZ");
    tzset();
}

TEST(Validation, PrioritiesAndAnnotations)
{
    EXPECT_EQ(ValidatePriorityString("7", nullptr), 0);
    EXPECT_NE(ValidatePriorityString("8", nullptr), 0);
    EXPECT_NE(ValidatePriorityString("-1", nullptr), 0);
    EXPECT_EQ(ValidatePriorityString("abc", nullptr), 0);
    EXPECT_EQ(ValidateAnnotationString("12345678901234567", nullptr), 0);
    EXPECT_NE(ValidateAnnotationString("123456789012345678", nullptr), 0);
}

// The run's decision against the clerk's own stamps, which are UTC: west and east of
// Greenwich they are shown in local time as they are, not shifted.
TEST(TimeCorrection, TheClerksUtcStampsAreShownInLocalTime)
{
    for (const char *zone : {"America/New_York", "EST5", "Europe/Berlin", "IST-5:30"}) {
        setenv("TZ", zone, 1);
        tzset();
        int correct = -1;
        EXPECT_EQ(DetermineCDSTimeStringCorrection(&correct), 0) << zone;
        EXPECT_EQ(correct, 0) << zone;
    }
}

} // namespace
