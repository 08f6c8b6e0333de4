/*
 * Tests the frame clock against a counter the tests move by hand, so frame lengths are exact and
 * nothing sleeps. The fixture installs the fake counter before creating the clock; a test then
 * advances g_counter and calls Update, which measures the time since the previous Update. Long
 * frames are reported as at most a third of a second, although the tick follows the real counter.
 * The last test leaves the fixture aside and compares the platform counter with the system's
 * monotonic clock.
 */
#include <zorvo/core/zorvoTime.h>
#include <zorvo/platform/detail/zorvoPlatformTime.h>

#include <cstdint>
#include <ctime>

#include <gtest/gtest.h>

namespace {

using zorvo::zorvoTime;
namespace platform = zorvo::platform;

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kMillisecond = 1000000;
// A counter far from zero, as after a day of uptime, so a lossy conversion shows.
constexpr int64_t kStart = 123456 * kSecond + 789;
// Tolerance for differences of two counter readings near kStart converted to seconds.
constexpr double kTolerance = 1e-10;

// Lives at namespace scope because the hook is a plain function without arguments, which has no
// other way to reach the test's value.
int64_t g_counter = 0;
int64_t FakeCounter() { return g_counter; }

int64_t MonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kSecond + now.tv_nsec;
}

class FrameClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the clock takes its starting tick from the counter when New runs, so
        // both the value and the hook must be in place by then.
        g_counter = kStart;
        platform::SetCounterHookForTesting(FakeCounter);
        zorvoTime::New();
    }
    void TearDown() override {
        zorvoTime::Delete();
        platform::SetCounterHookForTesting(nullptr);
    }
    static zorvoTime& Clock() { return zorvoTime::Instance(); }
};

TEST_F(FrameClockTest, StartsAtTheCounterWithNoElapsedTime) {
    // Near 123456 seconds adjacent doubles lie about 1.5e-11 apart, so the tolerance allows for
    // rounding yet still tells one nanosecond from none.
    EXPECT_NEAR(Clock().GetTickCount(), 123456.000000789, kTolerance);
    EXPECT_EQ(Clock().GetElapsedTime(), 0.0);
}

TEST_F(FrameClockTest, UpdateReportsTheFrameLengthClampedToAThirdOfASecond) {
    struct Case {
        int64_t frame;
        double expected;
    };
    const Case cases[] = {
        {16 * kMillisecond, 0.016},
        {0, 0.0},
        {1, 1e-9},
        {333 * kMillisecond, 0.333},
        {334 * kMillisecond, 0.333333333333},
        {2 * kSecond, 0.333333333333},
        {3600 * kSecond, 0.333333333333},
    };
    // The rows build on each other: the counter is never reset, and each Update measures only the
    // step added since the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        g_counter += c.frame;
        Clock().Update();
        EXPECT_NEAR(Clock().GetElapsedTime(), c.expected, kTolerance);
        EXPECT_NEAR(Clock().GetTickCount(), static_cast<double>(g_counter) / 1e9, kTolerance);
    }
}

TEST_F(FrameClockTest, ClampedFrameStillMovesTheTickToNow) {
    g_counter += 2 * kSecond;
    Clock().Update();
    EXPECT_EQ(Clock().GetElapsedTime(), 0.333333333333);
    EXPECT_NEAR(Clock().GetTickCount(), 123458.000000789, kTolerance);

    // If the tick had advanced only by the clamped third of a second, this frame would include the
    // remaining 1.67 seconds and be clamped again instead of reading 0.016.
    g_counter += 16 * kMillisecond;
    Clock().Update();
    EXPECT_NEAR(Clock().GetElapsedTime(), 0.016, kTolerance);
}

TEST_F(FrameClockTest, CpuTimeReadsTheCounterWithoutTouchingTheFrame) {
    g_counter += 40 * kMillisecond;
    Clock().Update();
    const double tick = Clock().GetTickCount();

    // GetCPUTime sees 40 + 10 = 50 ms after the start, while tick and frame length stay as Update
    // left them. The next frame is then 10 + 6 = 16 ms.
    g_counter += 10 * kMillisecond;
    EXPECT_NEAR(Clock().GetCPUTime(), 123456.050000789, kTolerance);
    EXPECT_EQ(Clock().GetTickCount(), tick);
    EXPECT_NEAR(Clock().GetElapsedTime(), 0.040, kTolerance);

    // The next frame is still measured from the last Update.
    g_counter += 6 * kMillisecond;
    Clock().Update();
    EXPECT_NEAR(Clock().GetElapsedTime(), 0.016, kTolerance);
}

TEST_F(FrameClockTest, NewKeepsAnExistingClockAndDeleteEndsIt) {
    zorvoTime* first = &Clock();
    // Moving the counter first makes a wrongly recreated clock visible, as its tick would start 5
    // seconds later.
    g_counter += 5 * kSecond;
    zorvoTime::New();
    EXPECT_EQ(&Clock(), first);
    EXPECT_NEAR(Clock().GetTickCount(), 123456.000000789, kTolerance);

    // Leaves a nonzero frame length behind, so the 0.0 expected at the end proves a fresh clock.
    // The second Delete checks that deleting with no clock present is harmless.
    Clock().Update();
    zorvoTime::Delete();
    zorvoTime::Delete();
    zorvoTime::New();
    EXPECT_NEAR(Clock().GetTickCount(), 123461.000000789, kTolerance);
    EXPECT_EQ(Clock().GetElapsedTime(), 0.0);
}

TEST(PlatformCounterTest, CountsMonotonicNanoseconds) {
    EXPECT_EQ(platform::PerformanceFrequency(), kSecond);

    // Reading the same clock before and after brackets the counter, which checks its origin and
    // unit without a tolerance.
    int64_t before = MonotonicNow();
    int64_t counter = platform::PerformanceCounter();
    int64_t after = MonotonicNow();
    EXPECT_LE(before, counter);
    EXPECT_LE(counter, after);

    // Removing the hook brings the real clock back.
    g_counter = -42;
    platform::SetCounterHookForTesting(FakeCounter);
    EXPECT_EQ(platform::PerformanceCounter(), -42);
    platform::SetCounterHookForTesting(nullptr);
    before = MonotonicNow();
    counter = platform::PerformanceCounter();
    after = MonotonicNow();
    EXPECT_LE(before, counter);
    EXPECT_LE(counter, after);
}

} // namespace
