// What the control queries compute without a daemon: the skew division, the time texts
// cut of their inaccuracy and zone, the attribute value types, the binding file's name.
#include "cds_queries.h"
#include "dts_bindings.h"

#include <dce/time_control.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

TEST(QueryTexts, SkewDivisionGivesTheQuotientsMostSignificantWord)
{
    struct {
        std::uint32_t hi, lo, divisor, quotient, remainder;
    } cases[] = {
        {3000000000u, 0, 10000000, 300, 0},                    // a count in the first word: count / divisor
        {0, 3000000000u, 10000000, 0, 3000000000u % 10000000}, // in the second word: 0 (kept as it is)
        {0xffffffffu, 0xffffffffu, 1, 0xffffffffu, 0},
        {7, 5, 0x80000000u, 0, 5}, // quotient 14 lies in the low word
        {0, 0, 3, 0, 0},
    };
    for (const auto &c : cases) {
        std::uint32_t value[2] = {c.hi, c.lo}, q = 99, r = 99;
        snmp_ediv(c.divisor, value, &q, &r);
        EXPECT_EQ(q, c.quotient) << c.hi << ":" << c.lo;
        EXPECT_EQ(r, c.remainder) << c.hi << ":" << c.lo;
        snmp_ediv(c.divisor, value, nullptr, nullptr); // both outputs optional
    }
}

TEST(QueryTexts, TimeTextLosesItsInaccuracyAndZoneEitherSign)
{
    utc_t t;
    timespec at{1765962000, 250000000}, inacc{1, 0}; // 2025-12-17 09:00:00.250 UTC
    ASSERT_EQ(utc_mkbintime(&t, &at, &inacc, 0), 0);
    struct {
        const char *tz, *text;
    } cases[] = {
        {"EST5", "2025-12-17-04:00:00.250"},  // "-05:00" cut at the last "-"
        {"CET-1", "2025-12-17-10:00:00.250"}, // "+01:00" at the last "+"
        {"UTC0", "2025-12-17-09:00:00.250"},
    };
    const char *old = std::getenv("TZ");
    std::string saved = old ? old : "";
    for (const auto &c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        char text[50];
        convert_utc_to_time(text, sizeof text, &t);
        EXPECT_STREQ(text, c.text) << c.tz;
        char shorter[11];
        convert_utc_to_time(shorter, sizeof shorter, &t);
        EXPECT_STREQ(shorter, "2025-12-17") << c.tz;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(QueryTexts, AttributeValueTypes)
{
    struct {
        std::int32_t code;
        std::int8_t type;
    } cases[] = {
        {30, dts_vt_abstime}, {8, dts_vt_reltime}, {9, dts_vt_reltime}, {11, dts_vt_int},     {13, dts_vt_enum},
        {14, dts_vt_enum},    {20, dts_vt_bool},   {31, dts_vt_uuid},   {50, dts_vt_counter}, {71, dts_vt_counter},
        {57, dts_vt_text},    {12, dts_vt_text},   {0, dts_vt_text},    {72, dts_vt_text},    {-1, dts_vt_text},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetAttrType(c.code), c.type) << c.code;
}

TEST(QueryTexts, BindingFileNameIsFormedOnceAndAMissingFileIsReported)
{
    setenv("DCELOCAL", "/nonexistent/one", 1);
    std::string first = get_binding_file_name();
    EXPECT_EQ(first, "/nonexistent/one/var/adm/time/dtsd.binding");
    setenv("DCELOCAL", "/nonexistent/two", 1);
    EXPECT_EQ(std::string(get_binding_file_name()), first);

    rpc_binding_vector_p_t vec = reinterpret_cast<rpc_binding_vector_p_t>(&first);
    unsigned32 st = 0;
    dts_read_bindings(&vec, &st);
    EXPECT_EQ(st, 0x115ca05eu);
    EXPECT_EQ(vec, nullptr);
}

} // namespace
