// Additive layers (checked through the runtime's full additive blend), the key sampler and the
// period estimate.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authoring/CompilerHarness.h"
#include <zorvo/authoring/AdditiveAnimation.h>

using namespace zorvo;
using namespace zorvo::test;

namespace {

Vec<4> AxisAngle(float x, float y, float z, float angle) {
    const float l = std::sqrt(x * x + y * y + z * z);
    const float s = std::sin(angle * 0.5f) / l;
    return Vec<4>(x * s, y * s, z * s, std::cos(angle * 0.5f));
}

// Reference animation: a slow swing per joint; the source adds a wave on every channel.
void MakePair(uint32_t joints, uint32_t frames, float period, Animation& reference,
              Animation& source) {
    reference = MakeAnimation(joints, frames, period);
    source = MakeAnimation(joints, frames, period);
    for (uint32_t j = 0; j < joints; ++j)
        for (uint32_t f = 0; f < frames; ++f) {
            const float t = float(f) * period;
            const Vec<4> r = AxisAngle(1, float(j), 0.5f, 0.8f * std::sin(t + float(j)));
            const Vec<4> wave = AxisAngle(0.2f, 1, float(j) * 0.3f, 0.4f * std::sin(3 * t));
            // source rotation = reference x wave
            const Vec<4> s(r.w * wave.x + r.x * wave.w + r.y * wave.z - r.z * wave.y,
                           r.w * wave.y + r.y * wave.w + r.z * wave.x - r.x * wave.z,
                           r.w * wave.z + r.z * wave.w + r.x * wave.y - r.y * wave.x,
                           r.w * wave.w - r.x * wave.x - r.y * wave.y - r.z * wave.z);
            reference.jointAnimations[j].rotationKeys.push_back(MakeKey(t, r.x, r.y, r.z, r.w));
            source.jointAnimations[j].rotationKeys.push_back(MakeKey(t, s.x, s.y, s.z, s.w));
            const float rt = std::cos(t) * float(j + 1);
            reference.jointAnimations[j].translationKeys.push_back(MakeKey(t, rt, 1, 0, 0));
            source.jointAnimations[j].translationKeys.push_back(
                MakeKey(t, rt + 0.3f * std::sin(2 * t), 1, 0.1f * t, 0));
            const float rs = 1.0f + 0.2f * std::sin(t);
            reference.jointAnimations[j].scaleKeys.push_back(MakeKey(t, rs, 1, 1, 1));
            source.jointAnimations[j].scaleKeys.push_back(
                MakeKey(t, rs * (1.0f + 0.1f * std::sin(4 * t)), 1, 1.2f, 1));
        }
}

} // namespace

TEST(AdditiveAnimation, FullAdditiveBlendRebuildsTheSource) {
    const uint32_t joints = 4, frames = 60;
    const float period = 1.0f / 30;
    Animation reference, source, additive;
    MakePair(joints, frames, period, reference, source);
    const Skeleton skeleton = MakeSkeleton({-1, 0, 1, 1});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(GenerateAdditiveAnimation(additive, reference, source, skeleton, false));
    testing::internal::GetCapturedStdout();

    const Compiled r = Compile(reference, skeleton);
    const Compiled a = Compile(additive, skeleton);
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_TRUE(a.ok) << a.log;

    RuntimeSampler sampler(skeleton);
    const uint64_t workSize = AnimDmaBuffersSize + 8ull * PoseBuffer::Size(joints, 0);
    std::vector<uint8_t> storage(workSize + 16);
    void* work = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
    std::vector<float> world(12 * joints);
    std::vector<Joint> local(joints);
    const float bound = 2 * 0.0003f + 3e-4f;
    float worst = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        const float t = float(f) * period;
        BlendTreeLeaf leaves[2] = {};
        leaves[0].animation = r.blob.data();
        leaves[0].headerSize = AnimationSet::ReadHeader(r.blob.data()).sizeHeader;
        leaves[0].evalTime = t;
        leaves[1].animation = a.blob.data();
        leaves[1].headerSize = AnimationSet::ReadHeader(a.blob.data()).sizeHeader;
        leaves[1].evalTime = t;
        BlendTreeBranch branch{};
        branch.operation = 3;
        branch.left = BlendTreeBranch::ChildLeaf | 0;
        branch.right = BlendTreeBranch::ChildLeaf | 1;
        branch.weight = 1.0f;
        AnimScratchContext context{};
        ProcessBlendTree(world.data(), &context, 0, sampler.SkeletonBlob(), &branch, 1, leaves, 2,
                         Joint(), work, workSize, nullptr, local.data());
        for (uint32_t j = 0; j < joints; ++j) {
            const JointAnimation& s = source.jointAnimations[j];
            const float er = RotationError(QuatValue(local[j].rotation), s.rotationKeys[f].value);
            float ev = 0;
            for (int c = 0; c < 3; ++c) {
                ev = std::max(ev, std::fabs(local[j].position[c] - s.translationKeys[f].value[c]));
                ev = std::max(ev, std::fabs(local[j].scale[c] - s.scaleKeys[f].value[c]));
            }
            worst = std::max(worst, std::max(er, ev));
            ASSERT_LE(er, bound) << "frame " << f << " joint " << j;
            ASSERT_LE(ev, bound) << "frame " << f << " joint " << j;
        }
    }
    EXPECT_GT(worst, 0.0f);
}

TEST(AdditiveAnimation, RulesOfTheLayer) {
    const Skeleton skeleton = MakeSkeleton({-1, 0, 0});
    Animation reference, source;
    MakePair(3, 10, 0.1f, reference, source);

    // The reference against itself: identity rotations, zero translations, unit scales.
    Animation self;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(GenerateAdditiveAnimation(self, reference, reference, skeleton, false));
    for (const JointAnimation& j : self.jointAnimations) {
        for (const AnimationKey& k : j.rotationKeys) {
            EXPECT_NEAR(std::fabs(k.value.w), 1.0f, 1e-6f);
            EXPECT_NEAR(k.value.x, 0.0f, 1e-6f);
        }
        for (const AnimationKey& k : j.translationKeys) EXPECT_EQ(k.value.x, 0.0f);
        for (const AnimationKey& k : j.scaleKeys) EXPECT_NEAR(k.value.x, 1.0f, 1e-6f);
    }

    // In place, with the result being the reference: equal to the copy-based result.
    Animation inPlace = reference;
    ASSERT_TRUE(GenerateAdditiveAnimation(inPlace, inPlace, inPlace, skeleton, false));
    EXPECT_EQ(inPlace.jointAnimations[1].rotationKeys[5].value.w,
              self.jointAnimations[1].rotationKeys[5].value.w);
    EXPECT_EQ(inPlace.jointAnimations[2].translationKeys[7].value.x, 0.0f);

    // A joint the reference lacks keeps its keys at weight 0; a reference joint without rotation
    // keys makes rotations relative to the base pose; a zero reference scale gives factor 1.
    Skeleton posed = skeleton;
    posed.basePose[1].rotation = Quat::RotationZ(0.5f);
    Animation ref = reference;
    ref.jointAnimations[0].jointIndex = 7;
    ref.jointAnimations[1].rotationKeys.clear();
    for (AnimationKey& k : ref.jointAnimations[2].scaleKeys) k.value.y = 0.0f;
    Animation layer;
    ASSERT_TRUE(GenerateAdditiveAnimation(layer, ref, source, posed, true));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(layer.jointAnimations[0].weight, 0.0f);
    EXPECT_EQ(layer.jointAnimations[0].rotationKeys[3].value.x,
              source.jointAnimations[0].rotationKeys[3].value.x);
    const Vec<4> q = source.jointAnimations[1].rotationKeys[4].value;
    const Quat b = Quat::RotationZ(0.5f);
    const Quat expected = Quat(-b.x, -b.y, -b.z, b.w) * Quat(q.x, q.y, q.z, q.w);
    EXPECT_NEAR(layer.jointAnimations[1].rotationKeys[4].value.z, expected.z, 1e-6f);
    EXPECT_NEAR(layer.jointAnimations[1].rotationKeys[4].value.w, expected.w, 1e-6f);
    EXPECT_EQ(layer.jointAnimations[2].scaleKeys[3].value.y,
              source.jointAnimations[2].scaleKeys[3].value.y);
    EXPECT_NE(log.find("reference scale component 1 is 0; factor 1 used"), std::string::npos)
        << log;
    // referenceAtStart: every key relative to the reference at time 0.
    const float r0 = ref.jointAnimations[2].translationKeys[0].value.x;
    EXPECT_FLOAT_EQ(layer.jointAnimations[2].translationKeys[6].value.x,
                    source.jointAnimations[2].translationKeys[6].value.x - r0);
    EXPECT_EQ(layer.frameCount, source.frameCount);

    // A joint index other than the position warns.
    Animation shifted = source;
    shifted.jointAnimations[2].jointIndex = 1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(GenerateAdditiveAnimation(layer, reference, shifted, skeleton, false));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("joint animation 2 has joint index 1"),
              std::string::npos);
}

TEST(AdditiveAnimation, Refusals) {
    const Skeleton skeleton = MakeSkeleton({-1, 0});
    Animation reference, source, out;
    MakePair(2, 5, 0.1f, reference, source);
    struct Row {
        const char* name;
        const char* message;
        void (*mutate)(Animation& reference, Animation& source, Skeleton& skeleton);
    };
    const Row rows[] = {
        {"more joints", "3 joint animations for a skeleton of 2 joints",
         [](Animation&, Animation& s, Skeleton&) {
             s.jointAnimations.push_back(s.jointAnimations[0]);
         }},
        {"base pose", "2 joint animations for a skeleton of 2 joints and 1 base-pose entries",
         [](Animation&, Animation&, Skeleton& k) { k.basePose.pop_back(); }},
        {"source time", "joint 1 scale key 2: time is not after",
         [](Animation&, Animation& s, Skeleton&) { s.jointAnimations[1].scaleKeys[2].time = 0; }},
        {"reference value", "joint 0 translation key 1: value is not finite",
         [](Animation& r, Animation&, Skeleton&) {
             r.jointAnimations[0].translationKeys[1].value.x = NAN;
         }},
        {"zero rotation", "joint 0 rotation key 4: rotation cannot be normalised",
         [](Animation& r, Animation&, Skeleton&) {
             r.jointAnimations[0].rotationKeys[4].value = Vec<4>();
         }},
    };
    for (const Row& row : rows) {
        Animation r = reference, s = source;
        Skeleton k = skeleton;
        row.mutate(r, s, k);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(GenerateAdditiveAnimation(out, r, s, k, false)) << row.name;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(
            log.find(std::string("Error: cannot generate additive animation: ") + row.message),
            std::string::npos)
            << row.name << ": " << log;
    }
}

TEST(SampleChannel, TableOfCases) {
    const std::vector<AnimationKey> keys = {MakeKey(0.0f, 1), MakeKey(0.1f, 2), MakeKey(0.2f, 4)};
    struct Case {
        float time;
        float expected;
    };
    const Case cases[] = {{0.1f, 2},
                          {0.14f, 2 + 2 * 0.4f},
                          {0.16f, 4},
                          {-1, 1},
                          {0.04f, 1.4f},
                          // 0.1 lies within half a period after 0.05: u = -0.5
                          {0.05f, 1.0f}};
    Vec<4> v;
    for (const Case& c : cases) {
        ASSERT_TRUE(SampleChannel(keys, c.time, 0.1f, false, v));
        EXPECT_NEAR(v.x, c.expected, 1e-5f) << c.time;
    }
    ASSERT_TRUE(SampleChannel({MakeKey(0, 1), MakeKey(1, 3)}, 0.97f, 0.1f, false, v));
    EXPECT_EQ(v.x, 3.0f);
    // Unclamped: a key within half a period after the time extrapolates backwards.
    ASSERT_TRUE(
        SampleChannel({MakeKey(0, 0), MakeKey(0.12f, 1.2f), MakeKey(1, 2)}, 0.1f, 0.1f, false, v));
    EXPECT_NEAR(v.x, 1.2f + (0.1f - 0.12f) / 0.88f * 0.8f, 1e-5f);
    // Slerp between two rotations.
    const Vec<4> a(0, 0, 0, 1), b(0, 0, 1, 0);
    ASSERT_TRUE(SampleChannel({MakeKey(0, a.x, a.y, a.z, a.w), MakeKey(1, b.x, b.y, b.z, b.w)},
                              0.5f, 0.1f, true, v));
    EXPECT_NEAR(v.z, std::sqrt(0.5f), 1e-6f);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SampleChannel({}, 0, 0.1f, false, v));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

TEST(ComputePeriod, TableOfCases) {
    struct Case {
        std::vector<float> times;
        float expected;
    };
    const float nan = std::nanf(""), inf = INFINITY;
    const Case cases[] = {
        {{0.0f, 0.2f, 0.3f}, 0.1f},
        {{0.5f, 0.5f}, 0.04f},
        {{}, 0.04f},
        {{0.3f, 0.1f, 0.2f}, 0.1f},
        {{0.0f, 0.0005f, 0.1f}, 0.1f},
        {{0.0f, 1.0f, inf}, 1.0f},
        {{nan}, 0.04f},
        {{nan, 0.0f, 0.25f, -inf, 0.5f}, 0.25f},
        {{0.0f, 1.0f / 30, 2.0f / 30, 10.0f}, 1.0f / 30},
        // Far times with a small period finish (no single-step walk over 1e20 / 0.0011).
        {{0.0f, 0.0011f, 1e20f}, -1},
    };
    for (const Case& c : cases) {
        const float p = ComputePeriod(c.times, 0.04);
        if (c.expected < 0) {
            EXPECT_TRUE(std::isfinite(p));
            continue;
        }
        EXPECT_NEAR(p, c.expected, 2e-6f) << c.times.size();
    }
    const std::vector<float> unsorted = {0.3f, 0.1f, 0.2f};
    ComputePeriod(unsorted, 1.0);
    EXPECT_EQ(unsorted[0], 0.3f);
}
