// Tests of the scaled clock and sleep.
#include <dce/dce_clock.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {
double elapsed_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
} // namespace

TEST(DceClock, ScaledSleepAndClock)
{
    dce_clock_set_scale(100);
    ASSERT_EQ(dce_clock_scale(), 100);

    time_t before = dce_clock_time();
    auto t0 = std::chrono::steady_clock::now();
    dce_clock_sleep_seconds(20); // 0.2 s of real time
    double real = elapsed_since(t0);
    EXPECT_GE(real, 0.19);
    // scaled: unscaled it would be 20 s (the bound leaves a loaded machine room)
    EXPECT_LT(real, 10.0);
    // the suite's clock moved by about the suite interval
    EXPECT_GE(dce_clock_time() - before, 19);

    timespec now{}, real_deadline{};
    dce_clock_now(&now);
    timespec deadline = now;
    deadline.tv_sec += 100; // one real second ahead
    dce_clock_to_real(&deadline, &real_deadline);
    timespec real_now{};
    clock_gettime(CLOCK_REALTIME, &real_now);
    double ahead = (real_deadline.tv_sec - real_now.tv_sec) + (real_deadline.tv_nsec - real_now.tv_nsec) / 1e9;
    EXPECT_NEAR(ahead, 1.0, 0.1);
}

TEST(DceClock, ScaleBelowOneIsIgnored)
{
    dce_clock_set_scale(1);
    dce_clock_set_scale(0.001);
    EXPECT_EQ(dce_clock_scale(), 1);
    timespec a{}, b{};
    dce_clock_now(&a);
    clock_gettime(CLOCK_REALTIME, &b);
    EXPECT_LE(std::abs(a.tv_sec - b.tv_sec), 1);
}
