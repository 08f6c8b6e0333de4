// Bind-pose removal, constant collapse, greedy key reduction and the flip warning.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/authoring/detail/AnimInterpolation.h>
#include <zorvo/authoring/detail/KeyReduction.h>

using namespace zorvo;

namespace {

AnimationKey Key(float t, float x, float y, float z, float w) {
    AnimationKey k;
    k.time = t;
    k.value = Vec<4>(x, y, z, w);
    return k;
}

// Quaternions hold the half angle, so dividing by 360 turns degrees straight into half the angle
// in radians: 90 degrees gives a = pi/4 and (0, 0, 0.7071, 0.7071).
Vec<4> RotZ(float degrees) {
    const float a = degrees * 3.14159265f / 360.0f;
    return Vec<4>(0, 0, std::sin(a), std::cos(a));
}

// Independent reading of a reduced list: the kept keys around t, interpolated by time.
Vec<4> Piecewise(const std::vector<AnimationKey>& kept, float t, bool rotation) {
    // Needs at least one key. Returning here for times up to the first key also means the loop
    // only divides when t > a.time and t <= b.time, so the key spacing is above zero.
    if (t <= kept.front().time) return kept.front().value;
    for (size_t i = 1; i < kept.size(); ++i) {
        if (t <= kept[i].time) {
            const AnimationKey& a = kept[i - 1];
            const AnimationKey& b = kept[i];
            const float u = (t - a.time) / (b.time - a.time);
            if (!rotation) return LerpValue(a.value, b.value, u);
            // Reference slerp in double precision.
            double d = 0;
            for (int c = 0; c < 4; ++c) d += double(a.value[c]) * b.value[c];
            // q and -q are the same rotation; flipping a when the dot product is negative takes
            // the short arc. The result may come out negated, which RotationError ignores.
            const double sign = d < 0 ? -1.0 : 1.0;
            d = std::fabs(d);
            double wa = 1 - u, wb = u;
            // Near-equal rotations make sin(th) approach zero, so the linear weights set above are
            // kept instead of dividing by it.
            if (d < 0.999) {
                const double th = std::acos(d);
                wa = std::sin((1 - u) * th) / std::sin(th);
                wb = std::sin(u * th) / std::sin(th);
            }
            Vec<4> r;
            for (int c = 0; c < 4; ++c) r[c] = float(sign * wa * a.value[c] + wb * b.value[c]);
            return r;
        }
    }
    return kept.back().value;
}

} // namespace

TEST(ErrorMetrics, SignsTolerancesAndNaN) {
    const Vec<4> q(0.1f, 0.2f, 0.3f, 0.9f);
    EXPECT_EQ(RotationError(q, Vec<4>(-0.1f, -0.2f, -0.3f, -0.9f)), 0.0f);
    // The component differences are 0, 0.5, 0 and 1. The expected 1.0 is the largest of them, not
    // their sum of 1.5, and it comes from w, so the fourth component counts.
    EXPECT_FLOAT_EQ(VectorError(Vec<4>(1, 2, 3, 4), Vec<4>(1, 2.5f, 3, 3)), 1.0f);
    // A NaN has to survive into the result rather than get lost in a maximum, because error <=
    // tolerance is then false and a bad key cannot pass as a match.
    EXPECT_TRUE(std::isnan(VectorError(Vec<4>(1, 2, 3, std::nanf("")), Vec<4>(1, 2, 3, 4))));
    EXPECT_TRUE(std::isnan(RotationError(Vec<4>(0, 0, 0, std::nanf("")), q)));
}

TEST(KeyReduction, LinesConstantsAndPairs) {
    std::vector<AnimationKey> line;
    // Each component is linear in i, so every inner key lies on the segment between the ends and
    // only keys 0 and 49 need to stay.
    for (int i = 0; i < 50; ++i) line.push_back(Key(i / 30.0f, 0.25f * i, -0.5f * i, 1, 0));
    ReduceKeys(line, &LerpValue, &VectorError, 0.0003f);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0].time, 0.0f);
    EXPECT_EQ(line[1].time, 49 / 30.0f);

    std::vector<AnimationKey> constant(20, Key(0, 1, 2, 3, 0));
    // The copies all carry time 0; they need distinct, rising times to form a channel.
    for (int i = 0; i < 20; ++i) constant[i].time = float(i);
    ReduceKeys(constant, &LerpValue, &VectorError, 0.0003f);
    EXPECT_EQ(constant.size(), 1u);

    // With only two keys there is no inner key to drop, so the tolerance decides whether the
    // second survives: 0.001 exceeds 0.0003 and stays, 0.0002 does not and goes.
    std::vector<AnimationKey> pair = {Key(0, 0, 0, 0, 0), Key(1, 0.001f, 0, 0, 0)};
    ReduceKeys(pair, &LerpValue, &VectorError, 0.0003f);
    EXPECT_EQ(pair.size(), 2u);
    pair = {Key(0, 0, 0, 0, 0), Key(1, 0.0002f, 0, 0, 0)};
    ReduceKeys(pair, &LerpValue, &VectorError, 0.0003f);
    EXPECT_EQ(pair.size(), 1u);

    // Equality passes: 0.5 apart at tolerance 0.5.
    std::vector<AnimationKey> edge = {Key(0, 0, 0, 0, 0), Key(1, 0.5f, 0, 0, 0)};
    CollapseConstantChannel(edge, &VectorError, 0.5f);
    EXPECT_EQ(edge.size(), 1u);
    // A NaN tolerance drops nothing.
    std::vector<AnimationKey> nan = {Key(0, 0, 0, 0, 0), Key(1, 0, 0, 0, 0), Key(2, 0, 0, 0, 0)};
    CollapseConstantChannel(nan, &VectorError, std::nanf(""));
    ReduceKeys(nan, &LerpValue, &VectorError, std::nanf(""));
    EXPECT_EQ(nan.size(), 3u);
}

TEST(KeyReduction, RotationSignsAndHalfTurns) {
    // q and -q alternating are one rotation.
    std::vector<AnimationKey> alternating;
    const Vec<4> q = RotZ(30);
    for (int i = 0; i < 6; ++i) {
        const float s = i % 2 ? -1.0f : 1.0f;
        alternating.push_back(Key(float(i), s * q.x, s * q.y, s * q.z, s * q.w));
    }
    // Collapse works on a copy so that ReduceKeys below still gets all six alternating keys and
    // has to cope with the signs itself.
    std::vector<AnimationKey> collapsed = alternating;
    CollapseConstantChannel(collapsed, &RotationError, 0.0003f);
    EXPECT_EQ(collapsed.size(), 1u);
    ReduceKeys(alternating, &SlerpValue, &RotationError, 0.0003f);
    EXPECT_EQ(alternating.size(), 1u);

    // 0, 90, 180 degrees about z at a constant rate: slerp from 0 to 180 would pass through 90,
    // but the end is 180 degrees from the anchor, so the middle key stays.
    std::vector<AnimationKey> half;
    for (int i = 0; i < 3; ++i) {
        const Vec<4> r = RotZ(90.0f * i);
        half.push_back(Key(float(i), r.x, r.y, r.z, r.w));
    }
    ReduceKeys(half, &SlerpValue, &RotationError, 0.0003f);
    EXPECT_EQ(half.size(), 3u);
    // 0, 45, 90: the middle key is dropped.
    std::vector<AnimationKey> quarter;
    for (int i = 0; i < 3; ++i) {
        const Vec<4> r = RotZ(45.0f * i);
        quarter.push_back(Key(float(i), r.x, r.y, r.z, r.w));
    }
    ReduceKeys(quarter, &SlerpValue, &RotationError, 0.0003f);
    EXPECT_EQ(quarter.size(), 2u);
}

// Property test: whatever ReduceKeys drops, interpolating the kept keys must give back every
// original key within the tolerance. The fixed seed repeats the same channels on each run with a
// given library.
TEST(KeyReduction, ReducedChannelsReproduceEveryKey) {
    std::mt19937 rng(555);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    for (int round = 0; round < 120; ++round) {
        const bool rotation = round % 2 == 0;
        // The exponent runs from -1 to nearly -4, so tolerances spread evenly in scale from 0.1 to
        // about 0.0001; a remainder of 500 gives 10^-2.5, about 0.0032.
        const float tolerance = std::pow(10.0f, -1.0f - 3.0f * float(rng() % 1000) / 1000.0f);
        const int n = 2 + int(rng() % 200);
        const float f1 = 0.5f + 3 * std::fabs(uni(rng)), f2 = 4 * std::fabs(uni(rng));
        std::vector<AnimationKey> keys;
        for (int i = 0; i < n; ++i) {
            const float t = float(i) / 30.0f;
            float a = std::sin(f1 * t) + 0.3f * std::sin(f2 * t);
            // Truncating to quarters, such as 0.9 to 0.75, gives flat runs with sudden jumps.
            // Remainder 1 falls on odd and even rounds, so both vectors and rotations get steps.
            if (round % 5 == 1) a = float(int(a * 4)) / 4; // steps
            if (rotation) {
                Vec<4> r(0.5f * a, 0.3f * std::cos(f2 * t), 0.1f, 1);
                r.Normalize();
                keys.push_back(Key(t, r.x, r.y, r.z, r.w));
            } else {
                keys.push_back(Key(t, a, 2 * a, -a * a, 1));
            }
        }
        std::vector<AnimationKey> reduced = keys;
        ReduceKeys(reduced, rotation ? &SlerpValue : &LerpValue,
                   rotation ? &RotationError : &VectorError, tolerance);
        ASSERT_FALSE(reduced.empty());
        EXPECT_EQ(reduced.front().time, keys.front().time);
        // A channel that is constant within the tolerance shrinks to its first key, so the last
        // time can only be checked when two or more remain.
        if (reduced.size() > 1) {
            EXPECT_EQ(reduced.back().time, keys.back().time);
        }
        for (const AnimationKey& key : keys) {
            const Vec<4> v = Piecewise(reduced, key.time, rotation);
            const float error = rotation ? RotationError(v, key.value) : VectorError(v, key.value);
            // The slack covers float rounding between Piecewise and the library's own
            // interpolation; the absolute part matters most at small tolerances, where 0.0001
            // allows about 0.0001011.
            ASSERT_LE(error, tolerance * 1.001f + 1e-6f) << "round " << round << " t " << key.time;
        }
    }
}

TEST(KeyReduction, WeightsBindPoseAndFlips) {
    Animation a;
    a.jointAnimations.resize(4);
    for (JointAnimation& j : a.jointAnimations) {
        for (int i = 0; i < 3; ++i) {
            const Vec<4> r = RotZ(10.0f * i);
            j.rotationKeys.push_back(Key(float(i), r.x, r.y, r.z, r.w));
            j.translationKeys.push_back(Key(float(i), 1, 2, 3, 0));
            j.scaleKeys.push_back(Key(float(i), 1, 1, 1, 1));
        }
    }
    // These two weights straddle the cutoff: at 0.0039 ReduceAnimationKeys empties the rotation
    // channel, at 0.004 it reduces it as usual to two keys.
    a.jointAnimations[0].weight = 0.0039f;
    a.jointAnimations[1].weight = 0.004f;
    std::vector<Joint> base(4);
    for (Joint& j : base) {
        j.position = Vec<3>(1, 2, 3);
        // If the comparison read w, the error would be NaN, no translation channel would match the
        // bind pose, and the zero counts below would fail.
        j.position.w = std::nanf(""); // never a meaningful float of a base pose
    }
    // Joint 3 is constant but 0.5 away from its bind pose, so its translation must not be removed;
    // it later collapses to one key instead of none.
    base[3].position = Vec<3>(1, 2, 3.5f);

    // Bind-pose removal ignores weight: joint 0 still has its three rotation keys afterwards and
    // loses them only in ReduceAnimationKeys.
    RemoveBindPoseChannels(a, base, 0.0003f);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(a.jointAnimations[j].translationKeys.size(), 0u) << j;
        EXPECT_EQ(a.jointAnimations[j].scaleKeys.size(), 0u) << j;
        EXPECT_EQ(a.jointAnimations[j].rotationKeys.size(), 3u) << j;
    }
    EXPECT_EQ(a.jointAnimations[3].translationKeys.size(), 3u);

    ReduceAnimationKeys(a, 0.0003f);
    EXPECT_TRUE(a.jointAnimations[0].rotationKeys.empty());
    EXPECT_EQ(a.jointAnimations[1].rotationKeys.size(), 2u);
    EXPECT_EQ(a.jointAnimations[3].translationKeys.size(), 1u);

    // Two joints flip; one warning, on standard output.
    Animation flips;
    flips.jointAnimations.resize(3);
    // The dot product of p and q is exactly 0, which is a half turn, where neither arc is shorter.
    const Vec<4> p(0, 0, 0, 1), q(0.0001f, 0, 1, 0);
    // Joint 0 stays without keys, so the warning must skip it and name joint 1, and joint 2 must
    // add no second line.
    for (int j = 1; j < 3; ++j) {
        flips.jointAnimations[j].rotationKeys = {Key(0, p.x, p.y, p.z, p.w),
                                                 Key(1, q.x, q.y, q.z, q.w)};
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CheckRotationFlips(flips, 0.0003f));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Warning: consecutive rotation keys are 180 degrees apart (joint 1, keys 0 & 1)\n");
    // The reduced animation has empty channels and rotations spanning 20 degrees, neither of which
    // counts as a flip.
    EXPECT_TRUE(CheckRotationFlips(a, 0.0003f));
}
