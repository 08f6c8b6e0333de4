// Seeded property test of the animation compiler over generated skeletons and animations: each
// case compiles or is refused for a budget, passes the runtime's validator, round-trips within
// the tolerance bounds, compiles to the same bytes twice and leaves its inputs unchanged.
// ZORVO_PROPERTY_SEED replaces the seed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authoring/CompilerHarness.h"

using namespace zorvo;
using namespace zorvo::test;

namespace {

bool SameKeys(const std::vector<AnimationKey>& a, const std::vector<AnimationKey>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(AnimationKey)) == 0);
}

bool SameAnimation(const Animation& a, const Animation& b) {
    if (a.startTime != b.startTime || a.endTime != b.endTime || a.framePeriod != b.framePeriod ||
        a.frameCount != b.frameCount || a.jointAnimations.size() != b.jointAnimations.size() ||
        a.userChannelAnimations.size() != b.userChannelAnimations.size())
        return false;
    for (size_t j = 0; j < a.jointAnimations.size(); ++j) {
        const JointAnimation &x = a.jointAnimations[j], &y = b.jointAnimations[j];
        if (x.weight != y.weight || !SameKeys(x.rotationKeys, y.rotationKeys) ||
            !SameKeys(x.translationKeys, y.translationKeys) || !SameKeys(x.scaleKeys, y.scaleKeys))
            return false;
    }
    for (size_t u = 0; u < a.userChannelAnimations.size(); ++u)
        if (!SameKeys(a.userChannelAnimations[u].keys, b.userChannelAnimations[u].keys))
            return false;
    return true;
}

class Generator {
public:
    explicit Generator(uint32_t seed) : rng(seed) {}

    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    uint32_t Pick(uint32_t n) { return uint32_t(rng() % n); }

    Vec<4> UnitQuat() {
        std::normal_distribution<float> n(0.0f, 1.0f);
        Vec<4> q(n(rng), n(rng), n(rng), n(rng));
        return q.Normalize();
    }

    // A sum of sinusoids, different per call.
    struct Wave {
        float a[3], f[3], p[3];
        float operator()(float t) const {
            float v = 0;
            for (int k = 0; k < 3; ++k) v += a[k] * std::sin(f[k] * t + p[k]);
            return v;
        }
    };
    Wave MakeWave(float amplitude) {
        Wave w;
        for (int k = 0; k < 3; ++k) {
            w.a[k] = amplitude * Uniform(0.2f, 1.0f) / float(k + 1);
            w.f[k] = Uniform(0.3f, 4.0f) * float(k + 1);
            w.p[k] = Uniform(0.0f, 6.28f);
        }
        return w;
    }

    std::mt19937 rng;
};

enum Shape { Absent, Constant, BasePose, Waves, Steps, Alternating, NearHalfTurn, Sparse };

void FillRotation(Generator& g, Shape shape, std::vector<AnimationKey>& keys, const Quat& base,
                  uint32_t frames, float period) {
    const Vec<4> c = g.UnitQuat();
    const Generator::Wave wx = g.MakeWave(0.6f), wy = g.MakeWave(0.4f), wz = g.MakeWave(0.3f);
    for (uint32_t f = 0; f < frames; ++f) {
        const float t = float(f) * period;
        Vec<4> q;
        switch (shape) {
        case Constant: q = c; break;
        case BasePose: q = QuatValue(base); break;
        case Alternating: q = f % 2 ? Vec<4>(-c.x, -c.y, -c.z, -c.w) : c; break;
        case NearHalfTurn: {
            // Neighbours about 174 degrees apart (|dot| 0.05), alternating the turn.
            const float half = std::acos(0.05f);
            const float a = f % 2 ? half : 0.0f;
            q = Vec<4>(0, std::sin(a), 0, std::cos(a));
            break;
        }
        case Sparse:
            if (f % 7 != 0 && f + 1 != frames) continue;
            [[fallthrough]];
        default: {
            Vec<4> r(wx(t), wy(t), wz(t), 1.0f);
            const Quat rq = Quat(r.x, r.y, r.z, r.w) * Quat(c.x, c.y, c.z, c.w);
            q = Vec<4>(rq.x, rq.y, rq.z, rq.w).Normalize();
        }
        }
        keys.push_back(MakeKey(t, q.x, q.y, q.z, q.w));
    }
}

void FillVector(Generator& g, Shape shape, std::vector<AnimationKey>& keys, const Vec<4>& base,
                uint32_t frames, float period, float magnitude) {
    const Generator::Wave wx = g.MakeWave(magnitude), wy = g.MakeWave(magnitude),
                          wz = g.MakeWave(magnitude);
    const Vec<4> c(g.Uniform(-magnitude, magnitude), g.Uniform(-magnitude, magnitude),
                   g.Uniform(-magnitude, magnitude), 0);
    for (uint32_t f = 0; f < frames; ++f) {
        const float t = float(f) * period;
        Vec<4> v;
        switch (shape) {
        case Constant: v = c; break;
        case BasePose: v = base; break;
        case Steps:
            v = Vec<4>(float(f / 10 % 3) * magnitude, c.y, -float(f / 25) * magnitude, 0);
            break;
        case Sparse:
            if (f % 5 != 0 && f + 1 != frames) continue;
            [[fallthrough]];
        default: v = Vec<4>(base.x + wx(t), base.y + wy(t), base.z + wz(t), 0);
        }
        v.w = base.w;
        keys.push_back(MakeKey(t, v.x, v.y, v.z, v.w));
    }
}

const char* const kBudgetReasons[] = {"initial pose of the frame set", "the header part needs",
                                      "-byte budget"};

} // namespace

TEST(AnimationCompilerProperty, GeneratedCases) {
    uint32_t seed = 20261216;
    if (const char* env = std::getenv("ZORVO_PROPERTY_SEED"))
        seed = uint32_t(std::strtoul(env, nullptr, 10));
    std::printf("property seed %u\n", seed);
    RecordProperty("seed", int(seed));
    const uint32_t frameChoices[] = {1, 2, 3, 129, 130, 131, 258, 1000, 0};
    const float periods[] = {1.0f / 24, 1.0f / 30, 1.0f / 60, 1.0f / 120};
    int compiled = 0, refused = 0;
    float worst[2][3] = {};
    for (int index = 0; index < 200; ++index) {
        Generator g(seed + uint32_t(index) * 7919u);
        uint32_t frames = frameChoices[g.Pick(9)];
        if (frames == 0) frames = 4 + g.Pick(400);
        uint32_t joints = 1 + (g.Pick(4) == 0 ? g.Pick(240) : g.Pick(24));
        if (uint64_t(joints) * frames > 40000) joints = std::max(1u, 40000 / frames);
        const float period = periods[g.Pick(4)];
        const bool packed = index % 2 == 1;
        const uint32_t users = g.Pick(4);
        const std::string what = "case " + std::to_string(index) + " (seed " +
                                 std::to_string(seed) + ", " + std::to_string(joints) +
                                 " joints, " + std::to_string(frames) + " frames, " +
                                 (packed ? "packed" : "fixed") + ")";

        std::vector<int> parents(joints);
        std::vector<Joint> pose(joints);
        for (uint32_t j = 0; j < joints; ++j) {
            parents[j] = j == 0 ? -1 : int(g.Pick(j));
            const Vec<4> r = g.Pick(3) == 0 ? Vec<4>(0, 0, 0, 1) : g.UnitQuat();
            pose[j].rotation = Quat(r.x, r.y, r.z, r.w);
            pose[j].position = Vec<3>(g.Uniform(-1, 1), g.Uniform(-1, 1), g.Uniform(-1, 1));
            if (g.Pick(4) == 0) pose[j].scale = Vec<4>(1.5f, 1.5f, 1.5f, 1);
        }
        const Skeleton skeleton = MakeSkeleton(parents, users, &pose);
        Animation a = MakeAnimation(joints, frames, period);
        for (uint32_t j = 0; j < joints; ++j) {
            JointAnimation& ja = a.jointAnimations[j];
            const uint32_t w = g.Pick(20);
            ja.weight = w == 0 ? 0.5f : w == 1 ? 0.003f : 1.0f;
            const Shape rs = Shape(g.Pick(8));
            const Shape ts = g.Pick(2) ? Absent : Shape(g.Pick(8));
            const Shape ss = g.Pick(4) ? Absent : Shape(g.Pick(8));
            if (rs != Absent && rs != Steps)
                FillRotation(g, rs, ja.rotationKeys, skeleton.basePose[j].rotation, frames, period);
            if (ts != Absent && ts != Alternating && ts != NearHalfTurn)
                FillVector(g, ts, ja.translationKeys, Vec<4>(skeleton.basePose[j].position, 0.0f),
                           frames, period, 0.5f);
            if (ss != Absent && ss != Alternating && ss != NearHalfTurn)
                FillVector(g, ss, ja.scaleKeys, skeleton.basePose[j].scale, frames, period, 0.2f);
        }
        a.userChannelAnimations.resize(g.Pick(users + 1));
        for (UserChannelAnimation& u : a.userChannelAnimations) {
            const Generator::Wave wave = g.MakeWave(1.0f);
            const uint32_t kind = g.Pick(3);
            for (uint32_t f = 0; f < frames; ++f) {
                const float t = float(f) * period;
                u.keys.push_back(MakeKey(t, kind == 0   ? 0.25f
                                            : kind == 1 ? wave(t)
                                                        : float(f % 2)));
            }
            if (g.Pick(5) == 0) u.weight = 0.002f; // never cleared for its weight
        }
        const Animation original = a;
        AnimCompressionConfig config;
        if (packed)
            config.compressionTypeR = config.compressionTypeT = config.compressionTypeS =
                config.compressionTypeUser = COMPRESSION_TYPE_BITPACKED;

        const Compiled c = Compile(a, skeleton, config);
        ASSERT_TRUE(SameAnimation(a, original)) << what;
        if (!c.ok) {
            bool listed = false;
            for (const char* reason : kBudgetReasons)
                listed |= c.log.find(reason) != std::string::npos;
            EXPECT_TRUE(listed) << what << ": " << c.log;
            ++refused;
            continue;
        }
        ++compiled;
        ASSERT_EQ(ValidateAnimationBlob(c.blob.data(), c.blob.size(), nullptr), 0u) << what;
        ASSERT_EQ(CheckAnimationBlobForSkeleton(c.blob.data(), joints, users,
                                                PoseBuffer::WeightAreaBytes(joints, users)),
                  0u)
            << what;
        RoundTripBounds bounds;
        if (packed) {
            bounds.vector = bounds.user = 0.0003f + 0.0003f + 1e-5f + kRoundingSlack;
            bounds.rotation = kPackedRotationBound;
        }
        const RoundTripErrors e = CheckRoundTrip(c, a, skeleton, bounds, what);
        for (int k = 0; k < 3; ++k) {
            const float v = k == 0 ? e.rotation : k == 1 ? e.vector : e.user;
            float& w = worst[packed][k];
            w = std::max(w, v);
        }
        const Compiled again = Compile(a, skeleton, config);
        ASSERT_EQ(again.bytes, c.bytes) << what;
        if (HasFailure()) break;
    }
    std::printf("%d compiled, %d refused for a budget; largest errors R, T/S, U: fixed %g %g %g, "
                "packed %g %g %g\n",
                compiled, refused, worst[0][0], worst[0][1], worst[0][2], worst[1][0], worst[1][1],
                worst[1][2]);
    EXPECT_GT(compiled, 150);
}
