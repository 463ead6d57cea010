// Tests of the time values: binary round trip, texts and the current time.
#include <dce/utc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <fnmatch.h>

namespace {

// Makes time values from a fixed instant or from the clock, then checks them as seconds and as
// text. The fixture pins the zone to five hours west of Greenwich, so local texts can be
// predicted. tzset follows each change of TZ so that the C library takes it up.
class Utc : public ::testing::Test {
  protected:
    void SetUp() override
    {
        setenv("TZ", "EST5", 1); // fixed zone, no summer time
        tzset();
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }
};

TEST_F(Utc, BinaryRoundTripAndTexts)
{
    struct timespec t = {1000000000, 123456789}, inacc = {2, 500000000};
    utc_t u;
    ASSERT_EQ(utc_mkbintime(&u, &t, &inacc, -5 * 3600), 0);
    struct timespec t2, i2;
    long tdf = 0;
    ASSERT_EQ(utc_bintime(&t2, &i2, &tdf, &u), 0);
    EXPECT_EQ(t2.tv_sec, t.tv_sec);
    EXPECT_EQ(t2.tv_nsec, 123456700); // 100 ns resolution
    EXPECT_EQ(i2.tv_sec, 2);
    EXPECT_EQ(i2.tv_nsec, 500000000);
    EXPECT_EQ(tdf, -5 * 3600);
    EXPECT_NE(u.char_array[0], 0); // a real time never starts with a zero byte

    char text[64];
    ASSERT_EQ(utc_asclocaltime(text, sizeof text, &u), 0);
    // The text has three decimals and cuts the rest: .1234567 is written as .123.
    EXPECT_STREQ(text, "2001-09-08-20:46:40.123-05:00I2.500");
    ASSERT_EQ(utc_ascgmtime(text, sizeof text, &u), 0);
    EXPECT_STREQ(text, "2001-09-09-01:46:40.123+00:00I2.500");

    // A null inaccuracy means unknown and is written as dashes. The value is made with offset 0,
    // yet the local text still shows -05:00, because it follows TZ.
    ASSERT_EQ(utc_mkbintime(&u, &t, nullptr, 0), 0);
    ASSERT_EQ(utc_asclocaltime(text, sizeof text, &u), 0);
    EXPECT_STREQ(text, "2001-09-08-20:46:40.123-05:00I-----");
    EXPECT_EQ(utc_asclocaltime(text, 10, &u), -1); // too small a buffer

    struct tm tm;
    long ns;
    ASSERT_EQ(utc_localtime(&tm, &ns, nullptr, nullptr, &u), 0);
    EXPECT_EQ(tm.tm_hour, 20);
    EXPECT_EQ(ns, 123456700);
}

TEST_F(Utc, CurrentTime)
{
    utc_t u;
    ASSERT_EQ(utc_getusertime(&u), 0);
    struct timespec t;
    ASSERT_EQ(utc_bintime(&t, nullptr, nullptr, &u), 0);
    // Two seconds of slack cover the clock moving on between the two readings.
    EXPECT_LE(std::labs(t.tv_sec - time(nullptr)), 2);
    char text[64];
    // A null time stands for the current time.
    ASSERT_EQ(utc_asclocaltime(text, sizeof text, nullptr), 0);
    const char *d = "[0-9]";
    std::string pat = std::string(d) + d + d + d + "-" + d + d + "-" + d + d + "-" + d + d + ":" + d + d + ":" + d + d +
                      "." + d + d + d + "-05:00I-----";
    EXPECT_EQ(fnmatch(pat.c_str(), text, 0), 0) << text;
    ASSERT_EQ(utc_gettime(&u), 0);
    ASSERT_EQ(utc_ascgmtime(text, sizeof text, &u), 0);
    // Values from utc_gettime carry an inaccuracy of zero, not an unknown one.
    EXPECT_EQ(fnmatch("*+00:00I0.000", text, 0), 0) << text;
}

} // namespace
