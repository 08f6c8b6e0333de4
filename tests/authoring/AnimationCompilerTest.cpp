// The animation compiler end to end: exact bytes of a small blob, refusals, and round trips
// through the runtime's validator and evaluation.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../fuzz/AnimationCompilerFuzzInput.h"
#include "authoring/CompilerHarness.h"
#include "support/FuzzSeed.h"
#include <zorvo/authoring/detail/AnimationCompiler.h>
#include <zorvo/authoring/detail/zorvoMemoryWriter.h>

using namespace zorvo;
using namespace zorvo::test;

namespace {

Vec<4> RotZ(float degrees) {
    const float a = degrees * 3.14159265358979f / 360.0f;
    return Vec<4>(0, 0, std::sin(a), std::cos(a));
}

AnimationKey RKey(float t, const Vec<4>& q) { return MakeKey(t, q.x, q.y, q.z, q.w); }

// One joint with identity base pose, two frames half a second apart: R from identity to 90
// degrees about z, T constant at (1, 2, 3) (not the base), S at the base.
Animation GoldenAnimation() {
    Animation a = MakeAnimation(1, 2, 0.5f);
    JointAnimation& j = a.jointAnimations[0];
    j.rotationKeys = {RKey(0, RotZ(0)), RKey(0.5f, RotZ(90))};
    j.translationKeys = {MakeKey(0, 1, 2, 3, 0), MakeKey(0.5f, 1, 2, 3, 0)};
    j.scaleKeys = {MakeKey(0, 1, 1, 1, 1), MakeKey(0.5f, 1, 1, 1, 1)};
    return a;
}

// Joints with sinusoidal R and T keys on every frame.
Animation Waves(uint32_t joints, uint32_t frames, float period, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> phase(0.0f, 6.2831853f);
    Animation a = MakeAnimation(joints, frames, period);
    for (uint32_t j = 0; j < joints; ++j) {
        const float p0 = phase(rng), p1 = phase(rng), f0 = 0.5f + phase(rng) * 0.2f;
        for (uint32_t f = 0; f < frames; ++f) {
            const float t = float(f) * period;
            Vec<4> q(0.3f * std::sin(f0 * t + p0), 0.2f * std::cos(2.1f * t + p1), 0.05f, 1.0f);
            a.jointAnimations[j].rotationKeys.push_back(RKey(t, q.Normalize()));
            a.jointAnimations[j].translationKeys.push_back(
                MakeKey(t, std::sin(t + p1), 0.5f * std::cos(f0 * t), float(j), 0));
        }
    }
    return a;
}

// Fuzz seeds are the compiler's inputs in the harness's byte form.
void Seed(const std::string& name, const Animation& a, const Skeleton& s,
          const AnimCompressionConfig& config = AnimCompressionConfig()) {
    if (s.numJoints > 64 || a.userChannelAnimations.size() > 8 || s.numUserChannels > 8) return;
    for (const JointAnimation& j : a.jointAnimations)
        if (j.rotationKeys.size() > 255 || j.translationKeys.size() > 255 ||
            j.scaleKeys.size() > 255)
            return;
    fuzzinput::CompilerInput in;
    in.animation = a;
    in.skeleton = s;
    in.config = config;
    WriteFuzzSeed("AnimationCompiler", name, fuzzinput::Encode(in));
}

std::string Hex(const std::vector<uint8_t>& b, size_t from, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = from; i < from + n && i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", b[i]);
        s += buf;
    }
    return s;
}

} // namespace

TEST(AnimationCompiler, GoldenBytesOfAOneJointBlob) {
    const Skeleton skeleton = MakeSkeleton({-1});
    const Compiled c = Compile(GoldenAnimation(), skeleton);
    ASSERT_TRUE(c.ok) << c.log;
    Seed("golden", GoldenAnimation(), skeleton);

    // Header: tag "40AE", duration 0.5, 2 frames per second, sizeHeader 160, 1 joint, 2 frames,
    // 2 sets, 0x4000, constant T 1, animated R 1, no flags, no weights. Self-relative offsets:
    // DMA entries at 128 (field 48 stores 80), set info at 144 (52: 92), ConstantR and
    // ConstantT at 112 (56: 56, 60: 52), ConstantS and ConstantUser at 128 (64: 64, 68: 60).
    // Body: the index lists constT [0, 1, 1, 1] and animR [0, 1, 1, 1] at 96; T = (1, 2, 3) at
    // 112; DMA entries {0, 64, 160} and {0, 0, 192}; set info {0, 0} and {1, 0}; EndHeader 160.
    // Set 0 at 160: sizes InitialR 6, InitialS 2 (align 4 before InitialU), IntraU 8 (align 16),
    // InitialR the identity code 3F FF 7F FE FF FF; set 1 at 192: the same sizes and the code of
    // 90 degrees about z (index 2, tie with w; x, y 16383, w truncates to 32767):
    // 3F FF 7F FF FF FE. Set 0's copy reaches set 1's initial pose end, 224 - 160 = 64.
    std::vector<uint8_t> expected(224, 0);
    const uint8_t header[] = {
        0x34, 0x30, 0x41, 0x45, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x40, 0xA0, 0x00, 0x01,
        0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 80,   0,    0,    0,    92,   0,    0,    0,    56,   0,    0,    0,
        52,   0,    0,    0,    64,   0,    0,    0,    60,   0,    0,    0};
    std::memcpy(expected.data(), header, sizeof header);
    const uint8_t lists[] = {0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0};
    std::memcpy(expected.data() + 96, lists, sizeof lists);
    const float t[] = {1.0f, 2.0f, 3.0f};
    std::memcpy(expected.data() + 112, t, sizeof t);
    const uint8_t dma[] = {0,   0, 64, 0, 160, 0, 0, 0, 0, 0, 0, 0,
                           192, 0, 0,  0, 0,   0, 0, 0, 1, 0, 0, 0};
    std::memcpy(expected.data() + 128, dma, sizeof dma);
    const uint8_t sizes[] = {6, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0};
    std::memcpy(expected.data() + 160, sizes, sizeof sizes);
    std::memcpy(expected.data() + 192, sizes, sizeof sizes);
    const uint8_t code0[] = {0x3F, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF};
    const uint8_t code1[] = {0x3F, 0xFF, 0x7F, 0xFF, 0xFF, 0xFE};
    std::memcpy(expected.data() + 176, code0, 6);
    std::memcpy(expected.data() + 208, code1, 6);
    ASSERT_EQ(c.bytes.size(), 224u);
    for (size_t row = 0; row < 224; row += 16)
        EXPECT_EQ(Hex(c.bytes, row, 16), Hex(expected, row, 16)) << "bytes at " << row;

    // Sampled halfway: 45 degrees about z.
    RuntimeSampler sampler(skeleton);
    std::vector<Joint> joints;
    std::vector<float> users;
    sampler.Sample(c.blob.data(), 0.25f, joints, users);
    EXPECT_LE(RotationError(QuatValue(joints[0].rotation), RotZ(45)), kSmallest3Bound);
    EXPECT_EQ(joints[0].position.x, 1.0f);
    EXPECT_EQ(joints[0].position.z, 3.0f);
    EXPECT_EQ(joints[0].scale.x, 1.0f);

    // Compiling twice gives the same bytes.
    const Compiled again = Compile(GoldenAnimation(), skeleton);
    EXPECT_EQ(again.bytes, c.bytes);
}

TEST(AnimationCompiler, RefusalsLeaveTheStreamAsItWas) {
    const Skeleton skeleton = MakeSkeleton({-1, 0, 1}, 1);
    Animation valid = Waves(3, 10, 1.0f / 30, 5);
    valid.userChannelAnimations.resize(1);
    valid.userChannelAnimations[0].keys = {MakeKey(0, 0.5f), MakeKey(0.1f, 0.7f)};
    AnimCompressionConfig packed;
    packed.compressionTypeR = packed.compressionTypeT = packed.compressionTypeS =
        packed.compressionTypeUser = COMPRESSION_TYPE_BITPACKED;

    struct Row {
        const char* name;
        const char* message;
        void (*mutate)(Animation&, Skeleton&, AnimCompressionConfig&);
    };
    const Row rows[] = {
        {"rotation type none",
         "COMPRESSION_TYPE_NONE is not a valid compression mode for rotation channels\n",
         [](Animation&, Skeleton&, AnimCompressionConfig& c) {
             c.compressionTypeR = COMPRESSION_TYPE_NONE;
         }},
        {"translation smallest-3",
         "COMPRESSION_TYPE_SMALLEST_3 is not a valid compression mode for non-rotation channels\n",
         [](Animation&, Skeleton&, AnimCompressionConfig& c) {
             c.compressionTypeT = COMPRESSION_TYPE_SMALLEST_3;
         }},
        {"user smallest-3", "COMPRESSION_TYPE_SMALLEST_3 is not a valid",
         [](Animation&, Skeleton&, AnimCompressionConfig& c) {
             c.compressionTypeUser = COMPRESSION_TYPE_SMALLEST_3;
         }},
        {"mixed packing", "compression types R 2, T 0",
         [](Animation&, Skeleton&, AnimCompressionConfig& c) {
             c.compressionTypeR = COMPRESSION_TYPE_BITPACKED;
         }},
        {"unknown type", "compression types R 7",
         [](Animation&, Skeleton&, AnimCompressionConfig& c) { c.compressionTypeR = 7; }},
        {"joint count",
         "\nError: cannot compile animation: 2 joint animations for a skeleton of 3 joints\n",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) { a.jointAnimations.pop_back(); }},
        {"base pose count", "base pose has 2 entries for 3 joints",
         [](Animation&, Skeleton& s, AnimCompressionConfig&) { s.basePose.pop_back(); }},
        {"too many joints", "16384 joints, the skeleton blob holds at most 16383",
         [](Animation& a, Skeleton& s, AnimCompressionConfig&) {
             s.numJoints = 0x4000;
             s.basePose.resize(0x4000);
             a.jointAnimations.resize(0x4000);
         }},
        {"user channels", "1 user channel animations for a skeleton of 0 user channels",
         [](Animation&, Skeleton& s, AnimCompressionConfig&) { s.numUserChannels = 0; }},
        {"period 0", "frame period 0 ",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) { a.framePeriod = 0; }},
        {"period negative", "frame period -0.1",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) { a.framePeriod = -0.1f; }},
        {"period NaN", "frame period nan",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) { a.framePeriod = std::nanf(""); }},
        {"period without a finite inverse", "frame period 1e-39",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) { a.framePeriod = 1e-39f; }},
        {"no frames", "frame count 0 is outside 1 .. 65535",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) { a.frameCount = 0; }},
        {"65536 frames", "frame count 65536 is outside",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) { a.frameCount = 65536; }},
        {"negative duration", "duration -1",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) { a.startTime = a.endTime + 1; }},
        {"infinite duration", "duration inf",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) { a.endTime = INFINITY; }},
        {"key time NaN", "joint 1 translation key 4: time is not finite",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) {
             a.jointAnimations[1].translationKeys[4].time = std::nanf("");
         }},
        {"key value inf", "joint 2 rotation key 3: value is not finite",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) {
             a.jointAnimations[2].rotationKeys[3].value.y = -INFINITY;
         }},
        {"equal times", "joint 0 rotation key 2: time is not after the previous key's",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) {
             a.jointAnimations[0].rotationKeys[2].time = a.jointAnimations[0].rotationKeys[1].time;
         }},
        {"user key order", "user channel 0 value key 1: time is not after",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) {
             a.userChannelAnimations[0].keys[1].time = -1;
         }},
        {"zero rotation", "joint 1 rotation key 0: rotation cannot be normalised",
         [](Animation& a, Skeleton&, AnimCompressionConfig&) {
             a.jointAnimations[1].rotationKeys[0].value = Vec<4>(0, 0, 0, 0);
         }},
        {"zero base rotation", "joint 2 base-pose rotation cannot be normalised",
         [](Animation&, Skeleton& s, AnimCompressionConfig&) {
             s.basePose[2].rotation = Quat(0, 0, 0, 0);
         }},
        {"tolerance list",
         "\nError: cannot compile animation: the translation tolerance list has 2 entries for 3 "
         "channels\n",
         [](Animation&, Skeleton&, AnimCompressionConfig& c) {
             c.jointTolerancesT = {0.1f, 0.1f};
         }},
        {"user tolerance list", "the user tolerance list has 3 entries for 1 channels",
         [](Animation&, Skeleton&, AnimCompressionConfig& c) {
             c.userChannelTolerances = {1, 1, 1};
         }},
    };
    for (const Row& row : rows) {
        Animation a = valid;
        Skeleton s = skeleton;
        AnimCompressionConfig config;
        row.mutate(a, s, config);
        zorvoMemostream stream;
        const std::vector<uint8_t> prior(40, 0x5A);
        stream.Write(prior.data(), prior.size());
        testing::internal::CaptureStdout();
        const bool ok = CompileAnimation(stream, a, s, config, true, 0.0003f);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << row.name;
        EXPECT_NE(log.find(row.message), std::string::npos) << row.name << ": " << log;
        ASSERT_EQ(stream.Size(), prior.size()) << row.name;
        EXPECT_EQ(std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Size()), prior)
            << row.name;
        EXPECT_EQ(stream.current, prior.size()) << row.name;
        std::string seed = std::string("bad_") + row.name;
        for (char& ch : seed)
            if (ch == ' ' || ch == '-') ch = '_';
        Seed(seed, a, s, config);
    }

    // A negative packing tolerance fails the search.
    {
        AnimCompressionConfig config = packed;
        config.toleranceR = -1.0f;
        const Compiled c = Compile(valid, skeleton, config);
        EXPECT_FALSE(c.ok);
        EXPECT_NE(c.log.find("Error: unable to compress channel, tolerance is too low\n"),
                  std::string::npos);
    }
    // The unrefused neighbours: 65535 frames and the valid animation in both configurations.
    {
        Animation a = MakeAnimation(1, 65535, 1.0f / 30);
        a.jointAnimations[0].translationKeys = {MakeKey(0, 1, 2, 3, 0)};
        const Compiled c = Compile(a, MakeSkeleton({-1}));
        EXPECT_TRUE(c.ok) << c.log;
        EXPECT_TRUE(Compile(valid, skeleton).ok);
        EXPECT_TRUE(Compile(valid, skeleton, packed).ok);
    }
}

TEST(AnimationCompiler, BudgetRefusals) {
    // 250 joints with R, T and S keyed: one set's initial poses alone pass 16 KiB.
    {
        std::vector<int> parents(250, 0);
        parents[0] = -1;
        const Skeleton skeleton = MakeSkeleton(parents);
        Animation a = Waves(250, 4, 1.0f / 30, 1);
        for (uint32_t j = 0; j < 250; ++j)
            for (uint32_t f = 0; f < 4; ++f)
                a.jointAnimations[j].scaleKeys.push_back(
                    MakeKey(float(f) / 30, 1.0f + 0.1f * float(f * f + j % 3), 1, 1, 1));
        const Compiled c = Compile(a, skeleton);
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.log.substr(0, 1), "\n");
        EXPECT_NE(c.log.find("initial pose of the frame set at frame 0 needs"), std::string::npos)
            << c.log;
    }
    // 200 joints x 1300 frames of noise in R, T, S: every set holds one frame and the header's
    // 12 bytes per set pass the header part's 16512.
    {
        std::vector<int> parents(200, 0);
        parents[0] = -1;
        const Skeleton skeleton = MakeSkeleton(parents);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        Animation a = MakeAnimation(200, 1300, 1.0f / 30);
        for (JointAnimation& j : a.jointAnimations)
            for (uint32_t f = 0; f < 1300; ++f) {
                const float t = float(f) / 30;
                Vec<4> q(noise(rng), noise(rng), noise(rng), 2.0f);
                j.rotationKeys.push_back(RKey(t, q.Normalize()));
                j.translationKeys.push_back(MakeKey(t, noise(rng), noise(rng), noise(rng), 0));
                j.scaleKeys.push_back(MakeKey(t, 1 + noise(rng), 1, 1, 1));
            }
        const Compiled c = Compile(a, skeleton);
        EXPECT_FALSE(c.ok);
        EXPECT_NE(c.log.find("the header part needs"), std::string::npos) << c.log;
        EXPECT_NE(c.log.find("at most 16512 (1300 frame sets)"), std::string::npos) << c.log;
    }
}

TEST(AnimationCompiler, RoundTripsBothEncodings) {
    std::vector<int> parents = {-1, 0, 1, 1, 0, 4};
    std::vector<Joint> pose(parents.size());
    pose[1].position = Vec<3>(0, 1, 0);
    pose[2].rotation = Quat::RotationX(0.3f);
    pose[3].scale = Vec<4>(2, 2, 2, 1);
    const Skeleton skeleton = MakeSkeleton(parents, 2, &pose);
    Animation a = Waves(6, 90, 1.0f / 30, 11);
    a.jointAnimations[3].scaleKeys = {MakeKey(0, 2, 2, 2, 1), MakeKey(1, 2.5f, 2, 1.5f, 1)};
    a.jointAnimations[3].scaleKeys[1].time = 30.0f / 30;
    a.jointAnimations[4].weight = 0.5f;
    a.userChannelAnimations.resize(2);
    for (uint32_t f = 0; f < 90; f += 3)
        a.userChannelAnimations[0].keys.push_back(MakeKey(float(f) / 30, std::sin(0.1f * f)));
    a.userChannelAnimations[1].keys = {MakeKey(0, 0.25f)};
    const Animation before = a;

    const Compiled fixed = Compile(a, skeleton);
    ASSERT_TRUE(fixed.ok) << fixed.log;
    AnimationBlobSummary summary;
    ASSERT_EQ(ValidateAnimationBlob(fixed.blob.data(), fixed.blob.size(), &summary), 0u);
    EXPECT_FALSE(summary.packed);
    EXPECT_NE(summary.sizeJointsWeightArray, 0u);
    EXPECT_EQ(fixed.bytes.size() % 16, 0u);
    const RoundTripErrors e = CheckRoundTrip(fixed, a, skeleton, RoundTripBounds(), "fixed");
    std::printf("fixed: rotation %g vector %g user %g\n", e.rotation, e.vector, e.user);
    EXPECT_GT(e.rotation, 0.0f); // the comparison ran on animated channels

    AnimCompressionConfig packed;
    packed.compressionTypeR = packed.compressionTypeT = packed.compressionTypeS =
        packed.compressionTypeUser = COMPRESSION_TYPE_BITPACKED;
    const Compiled bits = Compile(a, skeleton, packed);
    ASSERT_TRUE(bits.ok) << bits.log;
    ASSERT_EQ(ValidateAnimationBlob(bits.blob.data(), bits.blob.size(), &summary), 0u);
    EXPECT_TRUE(summary.packed);
    RoundTripBounds packedBounds;
    packedBounds.rotation = kPackedRotationBound;
    packedBounds.vector = 0.0003f + 0.0003f + 1e-5f + kRoundingSlack;
    packedBounds.user = 0.0003f + 0.0003f + 1e-5f + kRoundingSlack;
    const RoundTripErrors ep = CheckRoundTrip(bits, a, skeleton, packedBounds, "packed");
    std::printf("packed: rotation %g vector %g user %g, %zu vs %zu bytes\n", ep.rotation, ep.vector,
                ep.user, bits.bytes.size(), fixed.bytes.size());
    EXPECT_LT(bits.bytes.size(), fixed.bytes.size());

    // The inputs are untouched.
    ASSERT_EQ(a.jointAnimations.size(), before.jointAnimations.size());
    for (size_t j = 0; j < a.jointAnimations.size(); ++j) {
        ASSERT_EQ(a.jointAnimations[j].rotationKeys.size(),
                  before.jointAnimations[j].rotationKeys.size());
        for (size_t k = 0; k < a.jointAnimations[j].rotationKeys.size(); ++k)
            EXPECT_EQ(std::memcmp(&a.jointAnimations[j].rotationKeys[k],
                                  &before.jointAnimations[j].rotationKeys[k], sizeof(AnimationKey)),
                      0);
    }
    Seed("waves_fixed", a, skeleton);
    Seed("waves_packed", a, skeleton, packed);
}

TEST(AnimationCompiler, KeysOffTheFrameGridAreResampled) {
    const float P = 1.0f / 30;
    const Skeleton skeleton = MakeSkeleton({-1});
    Animation a = MakeAnimation(1, 4, P);
    std::vector<AnimationKey>& keys = a.jointAnimations[0].translationKeys;
    keys = {MakeKey(0, 0, 0, 0, 0), MakeKey(1.3f * P, 1, 0, 0, 0), MakeKey(1.45f * P, 3, 0, 0, 0),
            MakeKey(3 * P, 2, 0, 0, 0)};
    const Compiled c = Compile(a, skeleton);
    ASSERT_TRUE(c.ok) << c.log;
    Seed("off_grid", a, skeleton);
    EXPECT_NE(c.log.find("Warning: joint 0 translation keys lie off the frame grid; resampled at "
                         "every frame\n"),
              std::string::npos);
    RuntimeSampler sampler(skeleton);
    std::vector<Joint> joints;
    std::vector<float> users;
    for (uint32_t f = 0; f < 4; ++f) {
        // The sampler's rule at the frame, u clamped to [0, 1].
        const float t = float(f) * P;
        const float reach = t + P * 0.5f;
        size_t first = 0;
        while (first < keys.size() && !(keys[first].time > reach)) ++first;
        float expected;
        if (first == 0) {
            expected = keys[0].value.x;
        } else if (first == keys.size()) {
            expected = keys.back().value.x;
        } else {
            const AnimationKey& k0 = keys[first - 1];
            const AnimationKey& k1 = keys[first];
            const float u = std::min(1.0f, std::max(0.0f, (t - k0.time) / (k1.time - k0.time)));
            expected = k0.value.x + (k1.value.x - k0.value.x) * u;
        }
        sampler.Sample(c.blob.data(), t, joints, users);
        EXPECT_NEAR(joints[0].position.x, expected, 0.0003f + 1e-6f) << "frame " << f;
    }

    // Keys within half a period of frames of their own compile without a warning.
    Animation near = MakeAnimation(1, 4, P);
    near.jointAnimations[0].translationKeys = {MakeKey(0.2f * P, 0, 0, 0, 0),
                                               MakeKey(1.4f * P, 1, 0, 0, 0),
                                               MakeKey(3.3f * P, 5, 0, 0, 0)};
    const Compiled n = Compile(near, skeleton);
    ASSERT_TRUE(n.ok);
    EXPECT_EQ(n.log.find("Warning"), std::string::npos) << n.log;
    sampler.Sample(n.blob.data(), 1 * P, joints, users);
    EXPECT_NEAR(joints[0].position.x, 1.0f, 1e-6f);
}

TEST(AnimationCompiler, OneFrameKeepsTheValueAtTimeZero) {
    const Skeleton skeleton = MakeSkeleton({-1});
    Animation a = MakeAnimation(1, 1, 1.0f / 30);
    a.jointAnimations[0].rotationKeys = {RKey(0, RotZ(20)), RKey(1, RotZ(80))};
    a.jointAnimations[0].translationKeys = {MakeKey(0, 4, 0, 0, 0), MakeKey(1, 8, 0, 0, 0)};
    const Compiled c = Compile(a, skeleton);
    ASSERT_TRUE(c.ok) << c.log;
    const AnimationSet h = AnimationSet::ReadHeader(c.blob.data());
    EXPECT_EQ(h.numFrameSets, 1u);
    EXPECT_EQ(h.numAnimRChannels + h.numAnimTChannels, 0u);
    EXPECT_EQ(h.numConstRChannels, 1u);
    RuntimeSampler sampler(skeleton);
    std::vector<Joint> joints;
    std::vector<float> users;
    for (float t : {0.0f, 0.5f, 5.0f}) {
        sampler.Sample(c.blob.data(), t, joints, users);
        EXPECT_LE(RotationError(QuatValue(joints[0].rotation), RotZ(20)), kSmallest3Bound);
        EXPECT_EQ(joints[0].position.x, 4.0f);
    }
}

TEST(AnimationCompiler, WeightsCustomDataAndStreamOffsets) {
    const Skeleton skeleton = MakeSkeleton({-1, 0, 0}, 1);
    Animation a = Waves(3, 12, 1.0f / 30, 4);
    a.jointAnimations[1].weight = 0.5f;
    a.userChannelAnimations.resize(1);
    a.userChannelAnimations[0].weight = std::nanf("");
    a.userChannelAnimations[0].keys = {MakeKey(0, 1)};
    const Compiled c = Compile(a, skeleton);
    ASSERT_TRUE(c.ok) << c.log;
    const AnimationSet h = AnimationSet::ReadHeader(c.blob.data());
    ASSERT_EQ(h.sizeJointsWeightArray, 16u);
    const uint8_t* w = c.blob.data() + h.offsetJointsWeightArray;
    EXPECT_EQ(w[0], 255);
    EXPECT_EQ(w[1], 127);
    EXPECT_EQ(w[2], 255);
    EXPECT_EQ(w[4], 0); // a NaN weight stores 0

    // Custom data sits between 16-byte boundaries behind the frame sets.
    zorvoMemostream stream;
    auto callback = [](zorvoMemoryWriter& writer, void*) { writer.Stream()->Write("custom", 6); };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(CompileAnimation(stream, a, skeleton, AnimCompressionConfig(), true, 0.0003f,
                                 callback, nullptr));
    testing::internal::GetCapturedStdout();
    const AnimationSet hc = AnimationSet::ReadHeader(stream.Data());
    EXPECT_EQ(hc.sizeCustomData, 16u);
    const size_t customAt = 76 + hc.offsetCustomData;
    EXPECT_EQ(std::memcmp(stream.Data() + customAt, "custom", 6), 0);
    EXPECT_EQ(stream.Size(), customAt + 16);
    EXPECT_EQ(customAt, c.bytes.size());

    // A stream that already holds 16 bytes: the blob follows them, offsets from its own start.
    zorvoMemostream offset;
    offset.Write("0123456789abcdef", 16);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(CompileAnimation(offset, a, skeleton, AnimCompressionConfig(), true, 0.0003f));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(offset.Size(), 16 + c.bytes.size());
    EXPECT_EQ(std::memcmp(offset.Data() + 16, c.bytes.data(), c.bytes.size()), 0);
}

TEST(AnimationCompiler, FuzzInputFormRoundTrips) {
    // The seeds are written in the harness's byte form; decoding one gives the same blob.
    fuzzinput::CompilerInput in;
    in.skeleton = MakeSkeleton({-1, 0, 0}, 2);
    in.animation = Waves(3, 40, 1.0f / 30, 9);
    in.animation.jointAnimations[2].weight = 0.25f;
    in.animation.userChannelAnimations.resize(1);
    in.animation.userChannelAnimations[0].keys = {MakeKey(0, 0.5f), MakeKey(1.0f / 30, 0.75f)};
    in.config.compressionTypeR = in.config.compressionTypeT = in.config.compressionTypeS =
        in.config.compressionTypeUser = COMPRESSION_TYPE_BITPACKED;
    in.config.toleranceT = 0.001f;
    const std::string bytes = fuzzinput::Encode(in);
    const fuzzinput::CompilerInput back =
        fuzzinput::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(fuzzinput::Encode(back), bytes);
    const Compiled a = Compile(in.animation, in.skeleton, in.config);
    const Compiled b = Compile(back.animation, back.skeleton, back.config);
    ASSERT_TRUE(a.ok) << a.log;
    EXPECT_EQ(a.bytes, b.bytes);
    WriteFuzzSeed("AnimationCompiler", "packed_users", bytes);
}

TEST(AnimationCompiler, ConstantChannelsOnly) {
    // Three constant rotations off the base pose: the constant-R list has 8 entries (three
    // indices, five fillers of the joint count) but only three 6-byte codes follow; with no
    // animated channel every frame set is its 16-byte size header alone.
    const Skeleton skeleton = MakeSkeleton({-1, 0, 1});
    Animation a = MakeAnimation(3, 10, 1.0f / 30);
    for (uint32_t j = 0; j < 3; ++j) {
        const Vec<4> q = RotZ(10.0f * float(j + 1));
        for (uint32_t f = 0; f < 10; ++f)
            a.jointAnimations[j].rotationKeys.push_back(RKey(f / 30.0f, q));
    }
    const Compiled c = Compile(a, skeleton);
    ASSERT_TRUE(c.ok) << c.log;
    const AnimationSet h = AnimationSet::ReadHeader(c.blob.data());
    EXPECT_EQ(h.numConstRChannels, 3u);
    EXPECT_EQ(h.NumAnimatedChannels(), 0u);
    uint16_t list[8];
    std::memcpy(list, c.blob.data() + 96, sizeof list);
    const uint16_t expected[8] = {0, 1, 2, 3, 3, 3, 3, 3};
    EXPECT_EQ(std::memcmp(list, expected, sizeof list), 0);
    EXPECT_EQ(h.ConstRDataPos(), 112u);
    EXPECT_EQ(h.ConstTDataPos(), 144u); // 18 bytes of codes from 112, then Align(16)
    ASSERT_EQ(h.numFrameSets, 2u);
    const uint8_t* dma = c.blob.data() + h.FrameSetDmaArrayPos();
    uint32_t first, second;
    std::memcpy(&first, dma + 4, 4);
    std::memcpy(&second, dma + 12, 4);
    EXPECT_EQ(first, h.sizeHeader);
    EXPECT_EQ(second, first + 16u);
    EXPECT_EQ(c.bytes.size(), size_t(second) + 16u);
    RuntimeSampler sampler(skeleton);
    std::vector<Joint> joints;
    std::vector<float> users;
    sampler.Sample(c.blob.data(), 0.1f, joints, users);
    for (uint32_t j = 0; j < 3; ++j)
        EXPECT_LE(RotationError(QuatValue(joints[j].rotation), RotZ(10.0f * float(j + 1))),
                  kSmallest3Bound);
}
