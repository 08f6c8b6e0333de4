/*
 * Checks the process-wide record that maps device pixels to game units. Setting the device size or
 * the game screen size recomputes the game width and height: the longer device side gets the full
 * game screen size and the shorter one its proportional share. The conversions back to pixels are
 * then tested for rounding, single-precision results and values outside the int32 range. Since the
 * tests share one record, the fixture copies it before each test and assigns it back afterwards.
 */
#include <zorvo/core/zorvoSystemInfo.h>

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using zorvo::zorvoSystemInfo;

// The record is process-wide: every test puts back what it found.
class SystemInfoTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = new zorvoSystemInfo(Info()); }
    void TearDown() override {
        // Assigns into the existing instance, so the restore relies on assignment copying every
        // field; the last test checks that. It has to come before the delete.
        Info() = *saved_;
        delete saved_;
    }
    static zorvoSystemInfo& Info() { return zorvoSystemInfo::Instance(); }

private:
    zorvoSystemInfo* saved_ = nullptr;
};

// Floats are compared exactly, without tolerance, so expected values must be the very floats the
// single-precision arithmetic yields.
void ExpectRecord(int32_t deviceW, int32_t deviceH, float gameW, float gameH) {
    const zorvoSystemInfo& info = zorvoSystemInfo::Instance();
    EXPECT_EQ(info.GetDeviceW(), deviceW);
    EXPECT_EQ(info.GetDeviceH(), deviceH);
    EXPECT_EQ(info.GetGameW(), gameW);
    EXPECT_EQ(info.GetGameH(), gameH);
}

// Holds whatever the test order, because each fixture test before it has put the initial record
// back.
TEST_F(SystemInfoTest, StartsAtOneHundredPixelsAndFiveHundredUnits) {
    ExpectRecord(100, 100, 500.0f, 500.0f);
    EXPECT_EQ(Info().GetGameScreenSize(), 500.0f);
}

// For 1920 x 1080 the width is longer and gets 500, and the height gets 1080 / 1920 * 500 =
// 281.25. For 480 x 640 the height gets 500 and the width 480 / 640 * 500 = 375.
TEST_F(SystemInfoTest, LongerDeviceSideSpansTheGameScreenSize) {
    struct Case {
        int32_t width, height;
        float gameW, gameH;
    };
    const Case cases[] = {
        {1920, 1080, 500.0f, 281.25f},
        {480, 640, 375.0f, 500.0f},
        {700, 700, 500.0f, 500.0f},
        {1000, 500, 500.0f, 250.0f},
        // Single precision: float(100 / 110) * 500 rounds to 454.545471, where the exact
        // quotient (or a product taken first) gives 454.545441.
        {110, 100, 500.0f, 0x1.c68ba4p+8f},
        {100, 110, 0x1.c68ba4p+8f, 500.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Info().SetDeviceScreen(c.width, c.height);
        ExpectRecord(c.width, c.height, c.gameW, c.gameH);
    }
}

// No device call follows the new size, so the height of 1080 / 1920 * 1000 = 562.5 can only come
// from the remembered device size.
TEST_F(SystemInfoTest, GameScreenSizeRecomputesFromTheStoredDevice) {
    Info().SetDeviceScreen(1920, 1080);
    Info().SetGemeScreenSize(1000.0f);
    ExpectRecord(1920, 1080, 1000.0f, 562.5f);
    EXPECT_EQ(Info().GetGameScreenSize(), 1000.0f);

    // The stored size also rules later device changes.
    Info().SetDeviceScreen(480, 640);
    ExpectRecord(480, 640, 750.0f, 1000.0f);
}

TEST_F(SystemInfoTest, GameScreenSizeOnTheDefaultDevice) {
    Info().SetGemeScreenSize(800.0f);
    ExpectRecord(100, 100, 800.0f, 800.0f);
}

TEST_F(SystemInfoTest, NonPositiveDeviceSizesAreIgnored) {
    Info().SetDeviceScreen(1920, 1080);
    // One bad side is enough to refuse the pair: with {1920, 0} the valid width is not stored
    // either, and the game size keeps its earlier values.
    const int32_t sizes[][2] = {{0, 1080},     {1920, 0},  {0, 0},
                                {-1920, 1080}, {1920, -1}, {INT32_MIN, 5}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        Info().SetDeviceScreen(size[0], size[1]);
        ExpectRecord(1920, 1080, 500.0f, 281.25f);
    }
}

// The fraction is cut, not rounded or floored: 250.9 * 2 = 501.8 gives 501, and -250.9 gives -501
// rather than -502.
TEST_F(SystemInfoTest, GameToDeviceScalesAndCutsTowardZero) {
    // 1000 x 500 pixels over 500 x 250 units: two pixels per unit on both axes.
    Info().SetDeviceScreen(1000, 500);
    struct Case {
        float x;
        int32_t expected;
    };
    const Case cases[] = {
        {250.0f, 500}, {0.0f, 0},       {0.3f, 0},   {-0.3f, 0},
        {250.9f, 501}, {-250.9f, -501}, {-0.25f, 0}, {1e6f, 2000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(Info().GameToDevW(c.x), c.expected);
        EXPECT_EQ(Info().GameToDevH(c.x), c.expected);
    }
}

TEST_F(SystemInfoTest, GameToDeviceWorksInSinglePrecision) {
    // Exactly 100 * 50 / (100 / 110 * 500) = 11; with the game height rounded to float the
    // single-precision quotient is 11 too, while a double quotient gives 10.99999... and cuts to 10.
    Info().SetDeviceScreen(110, 100);
    EXPECT_EQ(Info().GameToDevH(50.0f), 11);
    EXPECT_EQ(Info().GameToDevW(50.0f), 11);
}

TEST_F(SystemInfoTest, GameToDeviceSaturatesOutOfRangeResults) {
    // 512 pixels over 512 units: a factor of exactly 1, so x reaches the conversion unchanged.
    Info().SetDeviceScreen(512, 512);
    Info().SetGemeScreenSize(512.0f);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        int32_t expected;
    };
    // In C++, converting a float that does not fit into int32_t is undefined, so the range has to
    // be tested before the cast. The rows around 2^31 fix where that test switches over, and NaN,
    // which fails every ordered comparison, needs its own answer of 0.
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {1e30f, INT32_MAX},
        {-1e30f, INT32_MIN},
        {2147483648.0f, INT32_MAX},  // 2^31
        {2147483520.0f, 2147483520}, // largest float below 2^31
        {-2147483648.0f, INT32_MIN}, // -2^31 fits exactly
        {-2147483904.0f, INT32_MIN}, // next float below -2^31
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(Info().GameToDevW(c.x), c.expected);
        EXPECT_EQ(Info().GameToDevH(c.x), c.expected);
    }
}

// A game size of 0 makes the division yield infinity, which saturates by sign. With x = 0 the
// result is NaN instead, hence 0 pixels.
TEST_F(SystemInfoTest, ZeroGameSizeGivesSaturatedOrZeroPixels) {
    Info().SetDeviceScreen(1000, 500);
    Info().SetGemeScreenSize(0.0f);
    EXPECT_EQ(Info().GameToDevW(1.0f), INT32_MAX);
    EXPECT_EQ(Info().GameToDevH(-1.0f), INT32_MIN);
    EXPECT_EQ(Info().GameToDevW(0.0f), 0);
}

TEST_F(SystemInfoTest, AssignmentCopiesTheWholeRecord) {
    Info().SetDeviceScreen(480, 640);
    Info().SetGemeScreenSize(1000.0f);
    // This must be a copy and not a reference, or the changes below would alter the expected
    // values as well.
    const zorvoSystemInfo portrait = Info();

    Info().SetDeviceScreen(1920, 1080);
    Info().SetGemeScreenSize(200.0f);
    Info() = portrait;
    ExpectRecord(480, 640, 750.0f, 1000.0f);
    // Checked separately because ExpectRecord does not look at the game screen size itself.
    EXPECT_EQ(Info().GetGameScreenSize(), 1000.0f);
}

} // namespace
