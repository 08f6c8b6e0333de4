#pragma once

// Round trips of compiled animations: compile, the runtime's validator, the runtime's blend-tree
// evaluation with local-joint output, against the test's own interpolation of the source keys.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/SkeletonBlobBuilder.h"
#include <zorvo/authoring/detail/AnimationCompiler.h>
#include <zorvo/authoring/detail/KeyReduction.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/PoseBuffer.h>

namespace zorvo::test {

constexpr float kSmallest3Bound = 1.3e-4f;
// A frame set that starts between two kept keys decodes a unit rotation there, while the
// interpolation it replaces is not renormalised (short arcs down to cos(theta / 2), 1.25e-4 at
// dot 0.999): the runtime's path from the key before bends by up to that much.
constexpr float kRenormalisation = 1.25e-4f;
constexpr float kFixedRotationBound = 0.0003f + kSmallest3Bound + kRenormalisation;
constexpr float kPackedRotationBound = 0.0003f + 0.0003f + 1e-5f + kRenormalisation;

inline AnimationKey MakeKey(float t, float x, float y = 0, float z = 0, float w = 0) {
    AnimationKey k;
    k.time = t;
    k.value = Vec<4>(x, y, z, w);
    return k;
}

inline Vec<4> QuatValue(const Quat& q) { return Vec<4>(q.x, q.y, q.z, q.w); }

// An editing skeleton with identity base pose (or the given one) and `users` user channels.
inline Skeleton MakeSkeleton(const std::vector<int>& parents, uint32_t users = 0,
                             const std::vector<Joint>* pose = nullptr) {
    Skeleton s;
    s.numJoints = uint32_t(parents.size());
    s.numUserChannels = users;
    s.parents.assign(parents.begin(), parents.end());
    s.basePose.resize(parents.size());
    if (pose) s.basePose = *pose;
    for (Joint& j : s.basePose) j.position.w = 0.0f;
    s.userChannels.resize(users);
    return s;
}

inline Animation MakeAnimation(uint32_t joints, uint32_t frames, float period) {
    Animation a;
    a.framePeriod = period;
    a.frameCount = frames;
    a.startTime = 0.0f;
    a.endTime = period * float(frames > 0 ? frames - 1 : 0);
    a.jointAnimations.resize(joints);
    for (uint32_t j = 0; j < joints; ++j) a.jointAnimations[j].jointIndex = int32_t(j);
    return a;
}

// Independent interpolation of a channel's source keys at time t (double-precision slerp).
inline Vec<4> ReferenceValue(const std::vector<AnimationKey>& keys, float t, bool rotation,
                             const Vec<4>& fallback) {
    if (keys.empty()) return fallback;
    auto norm = [&](Vec<4> v) {
        if (!rotation) return v;
        double l = 0;
        for (int c = 0; c < 4; ++c) l += double(v[c]) * v[c];
        l = std::sqrt(l);
        for (int c = 0; c < 4; ++c) v[c] = float(v[c] / l);
        return v;
    };
    if (!(t > keys.front().time)) return norm(keys.front().value);
    for (size_t i = 1; i < keys.size(); ++i) {
        if (t > keys[i].time) continue;
        const Vec<4> a = norm(keys[i - 1].value), b = norm(keys[i].value);
        const double u = (double(t) - keys[i - 1].time) / (double(keys[i].time) - keys[i - 1].time);
        Vec<4> r;
        if (!rotation) {
            for (int c = 0; c < 4; ++c) r[c] = float(a[c] + (double(b[c]) - a[c]) * u);
            return r;
        }
        double d = 0;
        for (int c = 0; c < 4; ++c) d += double(a[c]) * b[c];
        const double sign = d < 0 ? -1.0 : 1.0;
        d = std::fabs(d);
        double wa = 1 - u, wb = u;
        if (d < 0.9999999) {
            const double th = std::acos(d);
            wa = std::sin((1 - u) * th) / std::sin(th);
            wb = std::sin(u * th) / std::sin(th);
        }
        for (int c = 0; c < 4; ++c) r[c] = float(sign * wa * a[c] + wb * b[c]);
        return r;
    }
    return norm(keys.back().value);
}

// Compiles into a fresh stream; on success the blob is copied into 16-byte-aligned memory.
struct Compiled {
    bool ok = false;
    std::string log;
    std::vector<uint8_t> bytes;
    AlignedBytes blob;
};

inline Compiled Compile(const Animation& animation, const Skeleton& skeleton,
                        const AnimCompressionConfig& config = AnimCompressionConfig(),
                        float tolerance = 0.0003f, bool reduce = true) {
    Compiled c;
    zorvoMemostream stream;
    testing::internal::CaptureStdout();
    c.ok = CompileAnimation(stream, animation, skeleton, config, reduce, tolerance);
    c.log = testing::internal::GetCapturedStdout();
    if (c.ok) {
        c.bytes.assign(stream.Data(), stream.Data() + stream.Size());
        c.blob = AlignedBytes(stream.Data(), stream.Size());
    } else {
        EXPECT_EQ(stream.Size(), 0u);
    }
    return c;
}

// The runtime's evaluation of one animation leaf with local-joint output.
class RuntimeSampler {
public:
    explicit RuntimeSampler(const Skeleton& skeleton)
        : numJoints(skeleton.numJoints), numUsers(skeleton.numUserChannels) {
        std::vector<int> parents(skeleton.parents.begin(), skeleton.parents.end());
        SkeletonBlobBuilder builder(parents);
        builder.BasePose(skeleton.basePose);
        builder.UserChannels(numUsers);
        skeletonBlob = AlignedBytes(builder.Build());
        workSize = AnimDmaBuffersSize + 8ull * PoseBuffer::Size(numJoints, numUsers);
        work = static_cast<uint8_t*>(std::aligned_alloc(16, (workSize + 15) & ~size_t(15)));
        world.resize(12 * size_t(numJoints ? numJoints : 1));
    }
    ~RuntimeSampler() { std::free(work); }
    RuntimeSampler(const RuntimeSampler&) = delete;
    RuntimeSampler& operator=(const RuntimeSampler&) = delete;

    const AnimSkeleton* SkeletonBlob() const {
        return reinterpret_cast<const AnimSkeleton*>(skeletonBlob.data());
    }

    // Samples `blob` (16-byte aligned) at t into joints and user values.
    void Sample(const uint8_t* blob, float t, std::vector<Joint>& joints,
                std::vector<float>& users) {
        BlendTreeLeaf leaf{};
        leaf.animation = blob;
        leaf.headerSize = AnimationSet::ReadHeader(blob).sizeHeader;
        leaf.evalTime = t;
        AnimScratchContext context{};
        joints.assign(numJoints, Joint());
        users.assign(numUsers + 1, 0.0f);
        ProcessBlendTree(world.data(), &context, 0, SkeletonBlob(), nullptr, 0, &leaf, 1, Joint(),
                         work, workSize, users.data(), joints.data());
        users.resize(numUsers);
    }

private:
    uint32_t numJoints, numUsers;
    AlignedBytes skeletonBlob;
    uint8_t* work = nullptr;
    uint64_t workSize = 0;
    std::vector<float> world;
};

// Translations, scales and user values: plus 1e-6 |v| + 4e-6 for float rounding: reduction
// interpolates by key times (whose rounding reaches 4e-6 s at 30 s), the runtime by frames.
constexpr float kRoundingSlack = 4e-6f;
struct RoundTripBounds {
    float rotation = kFixedRotationBound;
    float vector = 0.0003f + kRoundingSlack;
    float user = 0.0003f + kRoundingSlack;
};

struct RoundTripErrors {
    float rotation = 0, vector = 0, user = 0;
};

// Samples every frame, every mid-frame, 0 and past the duration; compares with the reference
// interpolation of the source keys (joints of weight below 1/255 keep their base pose).
inline RoundTripErrors CheckRoundTrip(const Compiled& compiled, const Animation& source,
                                      const Skeleton& skeleton, const RoundTripBounds& bounds,
                                      const std::string& what) {
    RoundTripErrors worst;
    RuntimeSampler sampler(skeleton);
    std::vector<float> times;
    const float period = source.framePeriod;
    for (uint32_t f = 0; f < source.frameCount; ++f) {
        times.push_back(float(f) * period);
        if (f + 1 < source.frameCount) times.push_back((float(f) + 0.5f) * period);
    }
    const float duration = source.endTime - source.startTime;
    times.push_back(duration);
    times.push_back(duration + 10.0f);
    std::vector<Joint> joints;
    std::vector<float> users;
    int failures = 0;
    for (float t : times) {
        sampler.Sample(compiled.blob.data(), t, joints, users);
        // The reference time: the runtime holds the last frame from there on.
        const float last = period * float(source.frameCount - 1);
        const float rt = t > last ? last : t;
        for (uint32_t j = 0; j < skeleton.numJoints; ++j) {
            const JointAnimation& ja = source.jointAnimations[j];
            const Joint& base = skeleton.basePose[j];
            const bool dropped = ja.weight < 0.003921569f;
            static const std::vector<AnimationKey> none;
            const Vec<4> r = ReferenceValue(dropped ? none : ja.rotationKeys, rt, true,
                                            QuatValue(Quat::Normalize(base.rotation)));
            const Vec<4> p = ReferenceValue(dropped ? none : ja.translationKeys, rt, false,
                                            Vec<4>(base.position, 0.0f));
            const Vec<4> s = ReferenceValue(dropped ? none : ja.scaleKeys, rt, false, base.scale);
            const float er = RotationError(r, QuatValue(joints[j].rotation));
            float ev = 0, allowed = 0;
            for (int c = 0; c < 3; ++c) {
                const float dp = std::fabs(p[c] - joints[j].position[c]);
                const float ds = std::fabs(s[c] - joints[j].scale[c]);
                ev = std::max(ev,
                              std::max(dp - 1e-6f * std::fabs(p[c]), ds - 1e-6f * std::fabs(s[c])));
                allowed = bounds.vector;
            }
            worst.rotation = std::max(worst.rotation, er);
            worst.vector = std::max(worst.vector, ev);
            if ((!(er <= bounds.rotation) || !(ev <= allowed)) && failures++ < 5) {
                ADD_FAILURE() << what << ": joint " << j << " t " << t << " rotation error " << er
                              << " vector error " << ev;
            }
        }
        for (size_t u = 0; u < source.userChannelAnimations.size(); ++u) {
            const Vec<4> v =
                ReferenceValue(source.userChannelAnimations[u].keys, rt, false, Vec<4>());
            const float eu = std::fabs(v.x - users[u]) - 1e-6f * std::fabs(v.x);
            worst.user = std::max(worst.user, eu);
            if (!(eu <= bounds.user) && failures++ < 5)
                ADD_FAILURE() << what << ": user " << u << " t " << t << " error " << eu;
        }
    }
    return worst;
}

} // namespace zorvo::test
