// Cutting frames into frame sets under the copy budget, and the size estimate.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/authoring/detail/AnimChannelClass.h>
#include <zorvo/authoring/detail/FrameSetBuilder.h>

using namespace zorvo;

namespace {

AnimationKey Key(float t, float x, float y = 0, float z = 0, float w = 1) {
    AnimationKey k;
    k.time = t;
    k.value = Vec<4>(x, y, z, w);
    return k;
}

Animation EveryFrame(uint32_t joints, uint32_t frames, float period = 1.0f / 30) {
    Animation a;
    a.framePeriod = period;
    a.frameCount = frames;
    a.endTime = period * float(frames - 1);
    a.jointAnimations.resize(joints);
    for (uint32_t j = 0; j < joints; ++j)
        for (uint32_t f = 0; f < frames; ++f)
            a.jointAnimations[j].translationKeys.push_back(Key(float(f) * period, float(f + j)));
    return a;
}

struct SetShape {
    uint32_t start, intra;
    bool operator==(const SetShape& o) const { return start == o.start && intra == o.intra; }
};

std::vector<SetShape> Shapes(const std::vector<AnimFrameSet>& sets) {
    std::vector<SetShape> s;
    for (const AnimFrameSet& set : sets) s.push_back({set.startFrame, set.numIntraFrames});
    return s;
}

} // namespace

TEST(FrameSets, ShortAnimations) {
    const AnimCompressionConfig config;
    const AnimChannelSpecs specs;
    std::vector<AnimFrameSet> sets;
    struct Case {
        uint32_t frames;
        std::vector<SetShape> shapes;
    };
    const Case cases[] = {
        {1, {{0, 0}}},
        {2, {{0, 0}, {1, 0}}},
        {3, {{0, 1}, {2, 0}}},
        {10, {{0, 8}, {9, 0}}},
        {131, {{0, 128}, {129, 0}, {130, 0}}},
    };
    for (const Case& c : cases) {
        const Animation a = EveryFrame(2, c.frames);
        ASSERT_TRUE(BuildFrameSets(sets, a, 0x4000, config, specs));
        EXPECT_EQ(Shapes(sets), c.shapes) << c.frames;
    }
    // Ten frames: the intra frames of set 0 store the keys of frames 1 to 8; set 1's initial
    // pose takes frame 9's key.
    ASSERT_TRUE(BuildFrameSets(sets, EveryFrame(1, 10), 0x4000, config, specs));
    EXPECT_EQ(sets[0].jointData[0].firstKeyT, 1u);
    EXPECT_EQ(sets[0].jointData[0].numKeysT, 8u);
    EXPECT_EQ(sets[0].jointData[0].keyFlagsT, std::vector<uint8_t>(8, 1));
    EXPECT_EQ(sets[1].jointData[0].initialT.x, 9.0f);
    EXPECT_EQ(sets[1].jointData[0].firstKeyT, 10u);
}

TEST(FrameSets, LongAnimationsStayWithinTheBudget) {
    const AnimCompressionConfig config;
    const AnimChannelSpecs specs;
    std::vector<AnimFrameSet> sets;
    const Animation a = EveryFrame(60, 1000);
    ASSERT_TRUE(BuildFrameSets(sets, a, 0x4000, config, specs));
    const AnimChannelCounts counts = AnimChannelCounts::Of(a);
    uint32_t next = 0;
    for (size_t j = 0; j < sets.size(); ++j) {
        EXPECT_EQ(sets[j].startFrame, next);
        EXPECT_LE(sets[j].numIntraFrames, 128u);
        EXPECT_LE(EstimateFrameSetSize(a, sets[j], counts, config, specs), 0x4000u) << j;
        next = sets[j].startFrame + sets[j].numIntraFrames + 1;
    }
    EXPECT_EQ(sets.back().startFrame, 999u);
    EXPECT_EQ(sets.back().numIntraFrames, 0u);
    // 60 channels of 12-byte keys fill a set well before 128 intra frames.
    EXPECT_LT(sets[0].numIntraFrames, 128u);
    EXPECT_GT(sets[0].numIntraFrames, 10u);
}

TEST(FrameSets, KeysMatchFramesWithinHalfAPeriodOnly) {
    const AnimCompressionConfig config;
    const AnimChannelSpecs specs;
    std::vector<AnimFrameSet> sets;
    Animation a;
    a.framePeriod = 1.0f;
    a.frameCount = 8;
    a.jointAnimations.resize(1);
    // The key at 2.5 lies exactly half a period from frames 2 and 3 and matches neither, so it
    // is never stored and holds the cursor for every later frame.
    a.jointAnimations[0].translationKeys = {Key(1.6f, 10), Key(2.5f, 20), Key(4.0f, 40)};
    ASSERT_TRUE(BuildFrameSets(sets, a, 0x4000, config, specs));
    ASSERT_EQ(sets.size(), 2u);
    const JointFrameSetData& d = sets[0].jointData[0];
    // Frame 0 lies before the first key: its value.
    EXPECT_EQ(d.initialT.x, 10.0f);
    // Frame 2 takes the key at 1.6; the key at 2.5 blocks every later one.
    EXPECT_EQ(d.keyFlagsT, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(d.numKeysT, 1u);
    // Frame 7 still has the cursor on the key at 2.5: it extrapolates keys 0 and 1 (u = 6).
    // The compiler resamples such channels before cutting.
    EXPECT_FLOAT_EQ(sets[1].jointData[0].initialT.x, 10.0f + 10.0f * (7.0f - 1.6f) / 0.9f);
}

TEST(FrameSets, AnInitialPoseOverTheBudgetIsRefused) {
    const AnimCompressionConfig config;
    const AnimChannelSpecs specs;
    std::vector<AnimFrameSet> sets;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(BuildFrameSets(sets, EveryFrame(400, 4), 2048, config, specs));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, 1), "\n");
    EXPECT_NE(out.find("Error: cannot compile animation:"), std::string::npos);
}

TEST(FrameSets, EstimateByHand) {
    // Joint 0: R and T constant; joint 1: R animated, T constant; joint 2: R and T animated;
    // one animated user channel. Five intra frames storing 2 and 3 R keys, 1 T key, 4 user keys.
    Animation a;
    a.framePeriod = 1;
    a.frameCount = 10;
    a.jointAnimations.resize(3);
    a.jointAnimations[0].rotationKeys = {Key(0, 0)};
    a.jointAnimations[0].translationKeys = {Key(0, 0)};
    a.jointAnimations[1].rotationKeys = {Key(0, 0), Key(1, 0)};
    a.jointAnimations[1].translationKeys = {Key(0, 0)};
    a.jointAnimations[2].rotationKeys = {Key(0, 0), Key(1, 0)};
    a.jointAnimations[2].translationKeys = {Key(0, 0), Key(1, 0)};
    a.userChannelAnimations.resize(1);
    a.userChannelAnimations[0].keys = {Key(0, 0), Key(1, 0)};
    AnimFrameSet set;
    set.numIntraFrames = 5;
    set.jointData.resize(3);
    set.userData.resize(1);
    set.jointData[1].numKeysR = 2;
    set.jointData[2].numKeysR = 3;
    set.jointData[2].numKeysT = 1;
    set.userData[0].numKeys = 4;
    const AnimChannelCounts counts = AnimChannelCounts::Of(a);
    EXPECT_EQ(counts.constant[ClassR], 1u);
    EXPECT_EQ(counts.constant[ClassT], 2u);
    EXPECT_EQ(counts.animated[ClassR], 2u);
    EXPECT_EQ(counts.animated[ClassT], 1u);
    EXPECT_EQ(counts.animated[ClassU], 1u);
    // CR 6, CT 24; IR 12, IT 12, IU 4; XR 30, XT 12, XU 16; BS 3; E 8 + 4 + 4 + 4 + 4 = 24.
    // 144 -> 160 -> 192 -> 192 -> 192; +144+12+12 = 360; +3+12+30+4 = 409 -> 412;
    // +16 = 428 -> 432; +16+12+12 = 472; +4 = 476 -> 480.
    EXPECT_EQ(EstimateFrameSetSize(a, set, counts, AnimCompressionConfig(), AnimChannelSpecs()),
              480u);
}
