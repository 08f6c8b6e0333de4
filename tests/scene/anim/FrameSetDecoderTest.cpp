#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <emmintrin.h>

#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/KeptKeys.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>

#include "support/AnimationBlobEncoder.h"
#include "support/FuzzSeed.h"
#include "support/SkeletonBlobBuilder.h"

namespace zt = zorvo::test;
using zorvo::Joint;
using zorvo::Quat;

namespace {

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST(FrameSetDecoder, Smallest3KnownAnswers) {
    const float identity[4] = {0, 0, 0, 1};
    uint8_t code[6];
    zt::EncodeSmallest3(identity, code);
    uint64_t b = 0;
    for (uint8_t c : code) b = b << 8 | c;
    EXPECT_EQ(b & 3u, 3u);
    EXPECT_EQ((b >> 32) & 0x7FFF, 16383u);
    EXPECT_EQ((b >> 17) & 0x7FFF, 16383u);
    EXPECT_EQ((b >> 2) & 0x7FFF, 16383u);
    EXPECT_EQ(b >> 47, 0u);
    const Quat q = zorvo::DecodeSmallest3(code);
    EXPECT_FLOAT_EQ(q.x, -0.5f / 23169.768f);
    EXPECT_NEAR(q.x, -2.158e-5f, 1e-8f);
    EXPECT_FLOAT_EQ(q.y, q.x);
    EXPECT_FLOAT_EQ(q.z, q.x);
    EXPECT_NEAR(q.w, 1.0f, 1e-6f);

    // Index 0: the decoded components fill y, z, w; an over-long code decodes with w of 0, not NaN.
    const uint8_t big[6] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC};
    const Quat m = zorvo::DecodeSmallest3(big);
    EXPECT_EQ(m.x, 0.0f);
    EXPECT_FALSE(std::isnan(m.y));
}

TEST(FrameSetDecoder, Smallest3RoundTripOverRandomRotations) {
    std::mt19937 rng(7);
    std::normal_distribution<float> n01;
    const float step = 1.0f / 23169.768f;
    float worstStored = 0.0f, worstOmitted = 0.0f;
    for (int i = 0; i < 100000; ++i) {
        float q[4] = {n01(rng), n01(rng), n01(rng), n01(rng)};
        const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (float& c : q) c /= len;
        uint8_t code[6];
        zt::EncodeSmallest3(q, code);
        const Quat d = zorvo::DecodeSmallest3(code);
        const uint32_t idx = code[5] & 3u;
        const float sign = q[idx] < 0 ? -1.0f : 1.0f;
        const float dq[4] = {d.x, d.y, d.z, d.w};
        for (uint32_t k = 0; k < 4; ++k) {
            const float err = std::fabs(dq[k] - sign * q[k]);
            if (k == idx)
                worstOmitted = std::max(worstOmitted, err);
            else
                worstStored = std::max(worstStored, err);
        }
    }
    EXPECT_LE(worstStored, step);
    EXPECT_LE(worstOmitted, 4.0f * step);
}

TEST(FrameSetDecoder, PackedComponentKnownAnswers) {
    // e = 8, m = 23 with a sign bit is the IEEE single itself.
    std::mt19937 rng(3);
    for (int i = 0; i < 10000; ++i) {
        const uint32_t bits = rng();
        float f;
        std::memcpy(&f, &bits, 4);
        if (std::isnan(f)) continue;
        EXPECT_EQ(Bits(zorvo::DecodePackedComponent(bits, 1, 8, 23)), bits);
    }
    // Fixed point with a sign bit, 15 mantissa bits.
    EXPECT_EQ(zorvo::DecodePackedComponent(0x7FFF, 1, 0, 15), 1.0f);
    EXPECT_EQ(zorvo::DecodePackedComponent(0x8000, 1, 0, 15), -32768.0f / 32767.0f);
    EXPECT_EQ(zorvo::DecodePackedComponent(0x0000, 1, 0, 15), 0.0f);
    EXPECT_EQ(zorvo::DecodePackedComponent(1, 1, 0, 0), 0.0f);
    // Exponent bias by exponent width: a zero field gives 2^(bias - 127) (0 at bias <= 0), and
    // the field 2^(e-1) - 1 always gives 1.0.
    const int bias[11] = {0, 127, 126, 124, 120, 112, 96, 64, 0, -128, -384};
    for (uint32_t e = 1; e <= 10; ++e) {
        const float zero = zorvo::DecodePackedComponent(0, 0, e, 0);
        EXPECT_EQ(zero, bias[e] > 0 ? std::ldexp(1.0f, bias[e] - 127) : 0.0f) << e;
        EXPECT_EQ(zorvo::DecodePackedComponent((1u << (e - 1)) - 1, 0, e, 0), 1.0f) << e;
    }
    // Exponent overflow saturates to exponent 255 with a full mantissa.
    EXPECT_EQ(Bits(zorvo::DecodePackedComponent(0x3FF, 0, 10, 0)), 0x7FFFFFFFu);
}

TEST(FrameSetDecoder, PackedComponentMatchesReferenceForEverySpec) {
    std::mt19937 rng(11);
    for (uint32_t s = 0; s <= 1; ++s)
        for (uint32_t e = 0; e <= 10; ++e)
            for (uint32_t m = 0; s + e + m <= 32 && m <= 31; ++m) {
                const uint32_t width = s + e + m;
                const uint64_t mask = width == 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
                for (int i = 0; i < 200; ++i) {
                    uint32_t field = static_cast<uint32_t>(rng() & mask);
                    if (i == 0) field = 0;
                    if (i == 1) field = static_cast<uint32_t>(mask);
                    const float got = zorvo::DecodePackedComponent(field, s, e, m);
                    const float want = zt::DecodePackedComponentReference(field, s, e, m);
                    ASSERT_EQ(Bits(got), Bits(want))
                        << "s " << s << " e " << e << " m " << m << " field " << field;
                }
            }
}

// The batched decoding divides fixed-point fields of up to 24 mantissa bits in float, four at a
// time; the reference rounds the double product with the reciprocal. Every field of every such
// layout gives the same bits.
TEST(FrameSetDecoder, FixedPointFloatQuotientMatchesReferenceForEveryField) {
    for (uint32_t s = 0; s <= 1; ++s)
        for (uint32_t m = 1; m <= 24; ++m) {
            const int32_t lowest = s ? -(int32_t{1} << m) : 0;
            const int32_t end = int32_t{1} << m; // one past the largest value
            const float divisor = static_cast<float>((1u << m) - 1u);
            const uint32_t fieldMask = (1u << (s + m)) - 1u;
            uint32_t mismatches = 0;
            for (int32_t v = lowest; v < end; v += 4) {
                float quotient[4];
                _mm_storeu_ps(quotient,
                              _mm_div_ps(_mm_cvtepi32_ps(_mm_setr_epi32(v, v + 1, v + 2, v + 3)),
                                         _mm_set1_ps(divisor)));
                for (int32_t l = 0; l < 4 && v + l < end; ++l) {
                    const uint32_t field = static_cast<uint32_t>(v + l) & fieldMask;
                    const float want = zorvo::DecodePackedComponent(field, s, 0, m);
                    if (Bits(quotient[l]) != Bits(want) && mismatches++ < 3)
                        ADD_FAILURE() << "s " << s << " m " << m << " value " << v + l;
                }
            }
            ASSERT_EQ(mismatches, 0u) << "s " << s << " m " << m;
        }
}

// The batched decoding divides fixed-point fields of more than 24 mantissa bits in double; the
// reference rounds the double product with the reciprocal up to 26 bits. Every field of those
// layouts gives the same bits.
TEST(FrameSetDecoder, FixedPointDoubleQuotientMatchesReferenceForEveryField) {
    for (uint32_t s = 0; s <= 1; ++s)
        for (uint32_t m = 25; m <= 26; ++m) {
            const int32_t lowest = s ? -(int32_t{1} << m) : 0;
            const int32_t end = int32_t{1} << m;
            const double divisor = static_cast<double>((1u << m) - 1u);
            const uint32_t fieldMask = (1u << (s + m)) - 1u;
            uint32_t mismatches = 0;
            for (int32_t v = lowest; v < end; ++v) {
                const float quotient = static_cast<float>(static_cast<double>(v) / divisor);
                const float want =
                    zorvo::DecodePackedComponent(static_cast<uint32_t>(v) & fieldMask, s, 0, m);
                if (Bits(quotient) != Bits(want) && mismatches++ < 3)
                    ADD_FAILURE() << "s " << s << " m " << m << " value " << v;
            }
            ASSERT_EQ(mismatches, 0u) << "s " << s << " m " << m;
        }
}

TEST(FrameSetDecoder, FindKeyPairMatchesBruteForce) {
    std::mt19937 rng(5);
    uint8_t stream[40];
    for (int trial = 0; trial < 20000; ++trial) {
        for (uint8_t& b : stream) b = static_cast<uint8_t>(rng());
        const uint32_t n = rng() % 129;
        const uint32_t a = n ? rng() % (n + 1) : 0;
        const uint32_t start = rng() % 8;
        auto bit = [&](uint32_t k) {
            const uint32_t at = start + k;
            return (stream[at >> 3] >> (7 - (at & 7))) & 1u;
        };
        uint32_t e = 0, f = 0;
        int32_t h = -1;
        uint32_t i = n;
        for (uint32_t k = 0; k < n; ++k) {
            e += bit(k);
            if (k < a && bit(k)) {
                ++f;
                h = static_cast<int32_t>(k);
            }
            if (k >= a && bit(k) && i == n) i = k;
        }
        const zorvo::KeyPair kp = zorvo::FindKeyPair(stream, start, n, a);
        ASSERT_EQ(kp.numKeys, e) << trial;
        ASSERT_EQ(kp.keyBefore, f) << trial;
        ASSERT_EQ(kp.lastBefore, h) << trial;
        ASSERT_EQ(kp.firstFrom, i) << trial;
    }
}

// Samples one blob through the pipeline: one leaf, a chain skeleton whose base pose marks the
// channels the blob leaves alone.
class Sampler {
public:
    Sampler(uint32_t numJoints, uint32_t numUser) : numJoints_(numJoints), numUser_(numUser) {
        std::vector<int> parents(numJoints);
        for (uint32_t j = 0; j < numJoints; ++j) parents[j] = int(j) - 1;
        zt::SkeletonBlobBuilder builder(parents);
        for (uint32_t j = 0; j < numJoints; ++j) {
            Joint base;
            base.rotation = Quat(0.0f, 0.0f, std::sin(0.05f * j), std::cos(0.05f * j));
            base.position = zorvo::Vec<3>(10.0f + j, 20.0f, 30.0f);
            base.scale = zorvo::Vec<4>(7.0f, 7.0f, 7.0f, 1.0f);
            builder.BasePose(j, base);
        }
        builder.UserChannels(numUser);
        skeleton_ = zt::AlignedBytes(builder.Build());
        work_.resize((zorvo::AnimDmaBuffersSize + 64 * 4096) / 16);
    }

    void Sample(const std::vector<uint8_t>& blob, float time, std::vector<Joint>& joints,
                std::vector<float>& user) {
        zt::AlignedBytes copy(blob.data(), blob.size());
        zorvo::BlendTreeLeaf leaf{
            copy.data(),
            zt::GetU16(std::string(reinterpret_cast<const char*>(blob.data()), 16), 12), 0, time,
            0};
        joints.assign(numJoints_, Joint());
        user.assign(numUser_ ? numUser_ : 1, -1.0f);
        std::vector<float> world(12 * numJoints_);
        zorvo::ProcessBlendTree(world.data(), nullptr, 0,
                                reinterpret_cast<const zorvo::AnimSkeleton*>(skeleton_.data()),
                                nullptr, 0, &leaf, 1, Joint(), work_.data(),
                                work_.size() * sizeof(work_[0]), user.data(), joints.data());
    }

private:
    struct alignas(16) Block {
        uint8_t b[16];
    };
    uint32_t numJoints_, numUser_;
    zt::AlignedBytes skeleton_;
    std::vector<Block> work_;
};

void ExpectChannels(const zt::AnimationBlobInput& in, const zt::EncodedAnimation& enc, double x,
                    const std::vector<Joint>& joints, const std::vector<float>& user,
                    float tolerance) {
    for (size_t c = 0; c < in.channels.size(); ++c) {
        float want[4];
        enc.Expected(c, x, want);
        const auto& ch = in.channels[c];
        const Joint& j = joints[ch.index];
        switch (ch.cls) {
        case zt::AnimClass::R:
            EXPECT_NEAR(j.rotation.x, want[0], tolerance) << "R " << ch.index << " x " << x;
            EXPECT_NEAR(j.rotation.y, want[1], tolerance) << "R " << ch.index << " x " << x;
            EXPECT_NEAR(j.rotation.z, want[2], tolerance) << "R " << ch.index << " x " << x;
            EXPECT_NEAR(j.rotation.w, want[3], tolerance) << "R " << ch.index << " x " << x;
            break;
        case zt::AnimClass::T:
            EXPECT_NEAR(j.position.x, want[0], tolerance) << "T " << ch.index << " x " << x;
            EXPECT_NEAR(j.position.y, want[1], tolerance) << "T " << ch.index << " x " << x;
            EXPECT_NEAR(j.position.z, want[2], tolerance) << "T " << ch.index << " x " << x;
            break;
        case zt::AnimClass::S:
            EXPECT_NEAR(j.scale.x, want[0], tolerance) << "S " << ch.index << " x " << x;
            EXPECT_NEAR(j.scale.y, want[1], tolerance) << "S " << ch.index << " x " << x;
            EXPECT_NEAR(j.scale.z, want[2], tolerance) << "S " << ch.index << " x " << x;
            EXPECT_EQ(j.scale.w, 1.0f);
            break;
        case zt::AnimClass::U:
            EXPECT_NEAR(user[ch.index], want[0], tolerance) << "U " << ch.index << " x " << x;
            break;
        }
    }
}

TEST(FrameSetDecoder, SamplingMatchesInterpolationOfStoredKeys) {
    for (bool packed : {false, true}) {
        const zt::AnimationBlobInput in = zt::SampleAnimationInput(packed);
        const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
        Sampler sampler(4, 2);
        std::vector<Joint> joints;
        std::vector<float> user;
        for (float frame : {0.0f, 0.25f, 1.0f, 2.5f, 3.0f, 4.75f, 8.5f, 8.99f, 9.0f, 9.5f, 13.3f,
                            17.2f, 17.9f, 18.0f, 18.6f, 18.999f}) {
            const float time = frame / 30.0f;
            sampler.Sample(enc.bytes, time, joints, user);
            const double x = static_cast<double>(time * 30.0f);
            ExpectChannels(in, enc, x, joints, user, 1e-6f);
        }
        // Times at and past the end, before the start and NaN.
        for (float time :
             {19.0f / 30.0f, 1.0f, 1e9f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
            sampler.Sample(enc.bytes, time, joints, user);
            const double x = std::isnan(time) || time < 0 ? 0.0 : 19.0;
            ExpectChannels(in, enc, x, joints, user, 1e-6f);
        }
        // Channels the blob does not hold keep the base pose: joint 0 translation, joint 3
        // rotation and scale.
        EXPECT_EQ(joints[0].position.x, 10.0f);
        EXPECT_EQ(joints[3].scale.x, 7.0f);
        EXPECT_FLOAT_EQ(joints[3].rotation.z, std::sin(0.15f));
    }
}

TEST(FrameSetDecoder, TimeZeroGivesInitialValuesAndEndGivesFinalPose) {
    const zt::AnimationBlobInput in = zt::SampleAnimationInput(false);
    const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
    Sampler sampler(4, 2);
    std::vector<Joint> joints;
    std::vector<float> user;
    sampler.Sample(enc.bytes, 0.0f, joints, user);
    EXPECT_EQ(joints[1].position.x, 0.0f);
    EXPECT_EQ(joints[1].position.y, 1.0f);
    EXPECT_EQ(user[0], 0.0f);
    EXPECT_EQ(user[1], 0.6f);
    sampler.Sample(enc.bytes, 5.0f, joints, user);
    EXPECT_EQ(joints[1].position.x, 0.25f);
    EXPECT_EQ(joints[1].position.z, -3.0f);
    EXPECT_EQ(joints[2].scale.z, 3.0f);
    EXPECT_FLOAT_EQ(user[0], 0.3f);
}

TEST(FrameSetDecoder, FramesPastSixteenBitsPickASetByTheirLowBits) {
    // Frame 65541 has low bits 5: set 0 (frames 0 to 8), sampled past its end, which is the
    // initial pose of set 1 at frame 9.
    const zt::AnimationBlobInput in = zt::SampleAnimationInput(false);
    const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
    Sampler sampler(4, 2);
    std::vector<Joint> far, nine;
    std::vector<float> farUser, nineUser;
    sampler.Sample(enc.bytes, 65541.0f / 30.0f, far, farUser);
    sampler.Sample(enc.bytes, 9.0f / 30.0f, nine, nineUser);
    ExpectChannels(in, enc, 9.0, far, farUser, 1e-6f);
    EXPECT_EQ(farUser, nineUser);
}

TEST(FrameSetDecoder, OppositeNeighboursTakeTheShortArc) {
    // Rotations about x by 170 and 190 degrees are stored with w >= 0, so their codes are
    // opposite hemispheres; halfway lies the rotation by 180 degrees, x = +-1.
    zt::AnimationBlobInput in;
    in.numFrames = 3;
    in.numJoints = 1;
    in.packed = true;
    const uint32_t packing = zt::MakePackingSpec(1, 8, 23, 1, 8, 23, 1, 8, 23, 3);
    for (uint32_t k = 0; k < 4; ++k)
        in.constSpec[k] = zt::MakePackingSpec(1, 8, 23, 1, 8, 23, 1, 8, 23, 3);
    const float deg = 3.14159265f / 180.0f;
    in.channels = {
        {zt::AnimClass::R,
         0,
         {zt::RotationKey(0, 1, 0, 0, 170 * deg), zt::RotationKey(2, 1, 0, 0, 190 * deg)},
         packing}};
    const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
    Sampler sampler(1, 0);
    std::vector<Joint> joints;
    std::vector<float> user;
    // The second key is stored negated (w >= 0), so the two stored quaternions have dot < 0.
    ASSERT_LT(enc.stored[0][0].value[0] * enc.stored[0].back().value[0], 0.0f);
    sampler.Sample(enc.bytes, 1.0f / 30.0f, joints, user);
    EXPECT_NEAR(std::fabs(joints[0].rotation.x), 1.0f, 1e-5f);
    EXPECT_NEAR(joints[0].rotation.w, 0.0f, 1e-5f);
}

TEST(FrameSetDecoder, ChannelsBeyondTheSkeletonAreSkipped) {
    // A blob for 4 joints and 2 user channels bound to a skeleton of 2 joints and 1 channel.
    const zt::AnimationBlobInput in = zt::SampleAnimationInput(false);
    const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
    Sampler sampler(2, 1);
    std::vector<Joint> joints;
    std::vector<float> user;
    sampler.Sample(enc.bytes, 0.3f, joints, user);
    float want[4];
    enc.Expected(3, 0.3f * 30.0f, want); // T of joint 1
    EXPECT_NEAR(joints[1].position.x, want[0], 1e-6f);
    enc.Expected(6, 0.3f * 30.0f, want); // U channel 0
    EXPECT_NEAR(user[0], want[0], 1e-6f);
}

} // namespace

namespace {

// Random packing layouts: the float form with and without clamping, the fixed-point form with
// tabled and untabled reciprocals, zero-width components, and values too wide for one window.
uint32_t RandomPacking(std::mt19937& rng, uint32_t omitted) {
    uint32_t f[9];
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t s = rng() % 2;
        uint32_t e = 0, m = 0;
        switch (rng() % 6) {
        case 0: e = 8, m = 23; break;
        case 1: e = 1 + rng() % 8, m = rng() % 24; break;
        case 2: e = 9 + rng() % 2, m = rng() % 20; break;
        case 3: m = 1 + rng() % 26; break;
        case 4: m = 27 + rng() % (32 - 27 - s + 1); break;
        default: break;
        }
        f[3 * c] = s, f[3 * c + 1] = e, f[3 * c + 2] = m;
    }
    return zt::MakePackingSpec(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], omitted);
}

// Random blobs: every class constant or animated, random keys (a few empty channels), set
// lengths on either side of the 64-bit key window, packing specs per channel.
zt::AnimationBlobInput RandomInput(std::mt19937& rng, bool packed) {
    zt::AnimationBlobInput in;
    in.packed = packed;
    in.numJoints = static_cast<uint16_t>(1 + rng() % 40);
    in.numUserChannels = static_cast<uint16_t>(rng() % 9); // up to two groups of four
    in.numFrames = 2 + rng() % 150;
    // Set lengths on both sides of 24, 57 and 64 intra frames, where the key search's windows
    // change.
    const uint32_t lengths[] = {1, 7, 24, 25, 57, 58, 64, 65, 128};
    in.maxIntraFrames = lengths[rng() % 9];
    for (uint32_t k = 0; k < 4; ++k) in.constSpec[k] = RandomPacking(rng, rng() % 4);
    // One blob in four keys every frame: key words with every bit set.
    const uint32_t sparsity = rng() % 4 == 0 ? 1 : 3;
    // Packing words per channel, one per class (as an encoder of one precision writes them), or
    // runs of two alternating words: groups of four channels with one word and with several.
    const uint32_t sharing = rng() % 3;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t count = k == 3 ? in.numUserChannels : in.numJoints;
        const uint32_t words[2] = {RandomPacking(rng, rng() % 4), RandomPacking(rng, rng() % 4)};
        uint32_t run = 0, current = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (rng() % 5 == 0) continue; // left to the base pose
            if (run == 0) run = 1 + rng() % 6, current ^= 1;
            --run;
            const uint32_t packing = sharing == 0   ? RandomPacking(rng, rng() % 4)
                                     : sharing == 1 ? words[0]
                                                    : words[current];
            zt::AnimChannel ch{
                static_cast<zt::AnimClass>(k), static_cast<uint16_t>(i), {}, packing};
            const bool animated = rng() % 4 != 0;
            for (uint32_t f = 0; f < in.numFrames; ++f) {
                if (f != 0 && (!animated || (f + 1 != in.numFrames && rng() % sparsity != 0)))
                    continue;
                ch.keys.push_back(zt::RandomKey(static_cast<zt::AnimClass>(k), f, rng, 2.0f, 3.0f));
                if (!animated) break;
            }
            in.channels.push_back(ch);
        }
    }
    return in;
}

// A 16-byte aligned heap copy of part of a blob, sized to it exactly, so that AddressSanitizer
// catches any read past the copy.
struct Copy {
    Copy(const uint8_t* from, size_t size) {
        void* p = nullptr;
        if (posix_memalign(&p, 16, size) != 0) std::abort();
        bytes = static_cast<uint8_t*>(p);
        std::memcpy(bytes, from, size);
    }
    ~Copy() { std::free(bytes); }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    uint8_t* bytes;
};

using PlannedDecode = void (*)(Joint*, uint32_t, float*, uint32_t, const uint8_t*, const uint8_t*,
                               uint32_t, uint32_t, float, const zorvo::FrameSetPlans*);

// One build, given the blob's plans or not.
template <zorvo::DecoderBuild build, bool withPlans>
void Build(Joint* joints, uint32_t numJoints, float* user, uint32_t numUser, const uint8_t* header,
           const uint8_t* set, uint32_t n, uint32_t a, float t, const zorvo::FrameSetPlans* plans) {
    zorvo::DecodeFrameSetWith(build, joints, numJoints, user, numUser, header, set, n, a, t,
                              withPlans ? plans : nullptr);
}

// The runtime's entry point, without kept keys.
void Runtime(Joint* joints, uint32_t numJoints, float* user, uint32_t numUser,
             const uint8_t* header, const uint8_t* set, uint32_t n, uint32_t a, float t,
             const zorvo::FrameSetPlans*) {
    zorvo::DecodeFrameSet(joints, numJoints, user, numUser, header, set, n, a, t);
}

struct Decoder {
    const char* name;
    PlannedDecode decode;
    bool planned; // given the blob's plans made ahead
};

// The batched decoder as the runtime takes it, with and without the blob's plans, and each of
// its builds that runs here.
std::vector<Decoder> Decoders() {
    using zorvo::DecoderBuild;
    std::vector<Decoder> decoders = {
        {"DecodeFrameSet", Runtime, false},
        {"DecodeFrameSet with plans", Build<DecoderBuild::Auto, true>, true},
        {"the baseline build", Build<DecoderBuild::Baseline, false>, false}};
    if (zorvo::ProcessorHasAvx2()) {
        decoders.push_back({"the AVX2 build", Build<DecoderBuild::Avx2, false>, false});
        decoders.push_back({"the AVX2 build with plans", Build<DecoderBuild::Avx2, true>, true});
    }
    return decoders;
}

struct PlansDeleter {
    void operator()(zorvo::FrameSetPlans* p) const { zorvo::FreeFrameSetPlans(p); }
};
using Plans = std::unique_ptr<zorvo::FrameSetPlans, PlansDeleter>;

// Decodes every set of the encoded blob at its intra-frame indices and a few fractions, for the
// whole skeleton and one that leaves the later channels out, with each batched build and the
// per-channel reference, and compares the poses and user values byte for byte.
// `otherPlans`, when given, stand for the blob's plans (those of another blob).
void ExpectBatchedMatchesPerChannel(const zt::AnimationBlobInput& in,
                                    const zt::EncodedAnimation& enc, const std::string& label,
                                    const zorvo::FrameSetPlans* otherPlans = nullptr) {
    const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(enc.bytes.data());
    const Copy header(enc.bytes.data(), h.sizeHeader);
    const Plans madePlans(zorvo::MakeFrameSetPlans(enc.bytes.data()));
    // Every blob with a group of eight animated packed channels has plans where AVX2 runs.
    uint32_t groups = 0;
    for (uint32_t k = 4; k < 8; ++k) groups += h.ChannelCount(k) / 8u;
    if (zorvo::ProcessorHasAvx2() && h.IsPacked() && groups != 0) {
        ASSERT_NE(madePlans, nullptr) << label;
    }
    const zorvo::FrameSetPlans* plans = otherPlans ? otherPlans : madePlans.get();
    // The first blobs of each test seed the fuzz harness (its skeleton prefix first): mixed
    // packing words, set lengths about the key windows' limits, eight-lane groups.
    static std::map<std::string, int> seeds;
    const std::string test =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
        (h.IsPacked() ? "_packed" : "_fixed");
    if (seeds[test]++ < 5) {
        std::string bytes{char(in.numJoints - 1), char(in.numUserChannels)};
        bytes.append(reinterpret_cast<const char*>(enc.bytes.data()), enc.bytes.size());
        zt::WriteFuzzSeed("AnimationBlob", "decoder_" + test + "_" + std::to_string(seeds[test]),
                          bytes);
    }
    // Keys kept across every pose below (other sets, positions and skeletons in turn).
    zorvo::KeptKeys kept;
    const bool keeps = kept.Make(enc.bytes.data(), madePlans.get());
    kept.SetInterpolating(true);
    for (size_t s = 0; s < enc.sets.size(); ++s) {
        const zt::FrameSetLayout& set = enc.sets[s];
        if (set.copySize == 0 && h.numFrameSets >= 2) continue; // the final set
        // Up to the end of the next set's initial pose, where the decoder's reads stop: the
        // copy's padding to 16 bytes left out.
        size_t copySize = 16;
        if (set.copySize) {
            const size_t nextSet = enc.sets[s + 1].offset - set.offset;
            uint16_t initial[4];
            std::memcpy(initial, enc.bytes.data() + enc.sets[s + 1].offset, 8);
            copySize = nextSet + 16 + initial[0] + initial[1] + initial[2] + initial[3];
            ASSERT_LE(copySize, set.copySize);
        }
        const Copy frameSet(enc.bytes.data() + set.offset, copySize);
        const uint32_t n = set.numIntraFrames;
        // Every intra-frame index of short sets, a few of long ones.
        std::vector<uint32_t> positions = {0u, n / 3, n / 2, n};
        if (n <= 25) {
            positions.clear();
            for (uint32_t a = 0; a <= n; ++a) positions.push_back(a);
        }
        for (uint32_t a : positions) {
            const uint32_t skeletons[2] = {in.numJoints, (in.numJoints + 1u) / 2u};
            for (uint32_t row = 0; row < 8; ++row) {
                const float t = std::array{0.0f, 0.25f, 0.9f, 1.0f}[row % 4];
                const uint32_t joints = skeletons[row / 4], users = in.numUserChannels;
                // The same bytes in all, the unwritten fourth position float too.
                std::vector<Joint> start(joints);
                std::memset(static_cast<void*>(start.data()), 0x5A, joints * sizeof(Joint));
                for (uint32_t j = 0; j < joints; ++j) start[j] = Joint();
                // Byte copies, the padding included.
                const auto copyOfStart = [&start, joints] {
                    std::vector<Joint> v(joints);
                    std::memcpy(static_cast<void*>(v.data()), start.data(), joints * sizeof(Joint));
                    return v;
                };
                std::vector<Joint> single = copyOfStart();
                std::vector<float> singleUser(users + 1, -1.0f);
                const uint8_t* copy = h.numFrameSets >= 2 ? frameSet.bytes : nullptr;
                zorvo::DecodeFrameSetWith(zorvo::DecoderBuild::Reference, single.data(), joints,
                                          singleUser.data(), users, header.bytes, copy, n, a, t);
                // Both builds of the batched decoder, where the processor runs both.
                for (const Decoder& decoder : Decoders()) {
                    std::vector<Joint> batched = copyOfStart();
                    std::vector<float> batchedUser(users + 1, -1.0f);
                    decoder.decode(batched.data(), joints, batchedUser.data(), users, header.bytes,
                                   copy, n, a, t, decoder.planned ? plans : nullptr);
                    ASSERT_EQ(std::memcmp(batched.data(), single.data(), joints * sizeof(Joint)), 0)
                        << decoder.name << " " << label << " set " << set.startFrame << " a " << a
                        << " t " << t << " joints " << joints;
                    ASSERT_EQ(std::memcmp(batchedUser.data(), singleUser.data(),
                                          (users + 1) * sizeof(float)),
                              0)
                        << decoder.name << " " << label << " set " << set.startFrame << " a " << a
                        << " t " << t;
                }
                if (keeps) {
                    std::vector<Joint> viaKeys = copyOfStart();
                    std::vector<float> viaKeysUser(users + 1, -1.0f);
                    zorvo::DecodeFrameSet(viaKeys.data(), joints, viaKeysUser.data(), users,
                                          header.bytes, copy, n, a, t, &kept);
                    ASSERT_EQ(std::memcmp(viaKeys.data(), single.data(), joints * sizeof(Joint)), 0)
                        << "kept keys " << label << " set " << set.startFrame << " a " << a << " t "
                        << t << " joints " << joints;
                    ASSERT_EQ(std::memcmp(viaKeysUser.data(), singleUser.data(),
                                          (users + 1) * sizeof(float)),
                              0)
                        << "kept keys " << label << " set " << set.startFrame << " a " << a;
                }
            }
        }
    }
}

TEST(FrameSetDecoder, BatchedDecodingMatchesPerChannelBitForBit) {
    std::mt19937 rng(24);
    for (bool packed : {false, true}) {
        uint32_t blobs = 0;
        for (int round = 0; round < 400 && blobs < 60; ++round) {
            const zt::AnimationBlobInput in = RandomInput(rng, packed);
            const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
            if (zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()) != 0) continue;
            ++blobs;
            ASSERT_NO_FATAL_FAILURE(ExpectBatchedMatchesPerChannel(
                in, enc,
                std::string(packed ? "packed" : "fixed") + " blob " + std::to_string(blobs)));
        }
        EXPECT_GE(blobs, 30u) << (packed ? "packed" : "fixed");
    }
}

// Long runs of channels of one class and one packing word, every channel animated: the batched
// decoder's widest groups in every class, user values included, with the run ending on each
// remainder of eight (so the narrower loops take the rest), and the last channels' values at the
// very end of the copy. The packing words give each class's components one form (signed and
// unsigned fixed point, float) or mixed forms.
// Plans made for a blob of other channel counts are not taken: the decoding stays the
// reference's, and reads nothing past the plans.
TEST(FrameSetDecoder, PlansOfAnotherBlobAreIgnored) {
    if (!zorvo::ProcessorHasAvx2()) GTEST_SKIP() << "no plans without AVX2";
    std::mt19937 rng(5);
    std::vector<std::pair<zt::AnimationBlobInput, zt::EncodedAnimation>> blobs;
    for (int round = 0; round < 400 && blobs.size() < 6; ++round) {
        zt::AnimationBlobInput in = RandomInput(rng, true);
        zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
        if (zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()) != 0) continue;
        if (!Plans(zorvo::MakeFrameSetPlans(enc.bytes.data()))) continue;
        blobs.emplace_back(std::move(in), std::move(enc));
    }
    ASSERT_EQ(blobs.size(), 6u);
    uint32_t pairs = 0;
    for (size_t i = 0; i < blobs.size(); ++i) {
        const Plans other(
            zorvo::MakeFrameSetPlans(blobs[(i + 1) % blobs.size()].second.bytes.data()));
        const zorvo::AnimationSet a = zorvo::AnimationSet::ReadHeader(blobs[i].second.bytes.data());
        bool differ = false;
        for (uint32_t k = 0; k < 4; ++k)
            differ = differ || other->animated[k] != a.ChannelCount(4 + k);
        if (!differ) continue;
        ++pairs;
        ASSERT_NO_FATAL_FAILURE(ExpectBatchedMatchesPerChannel(
            blobs[i].first, blobs[i].second, "another's plans, blob " + std::to_string(i),
            other.get()));
    }
    EXPECT_GE(pairs, 3u);
}

TEST(FrameSetDecoder, LongRunsOfOneWordMatchPerChannelBitForBit) {
    std::mt19937 rng(8);
    const uint32_t tables[2][4] = {{zt::MakePackingSpec(1, 0, 15, 1, 0, 15, 1, 0, 15, 3),
                                    zt::MakePackingSpec(1, 0, 15, 1, 0, 15, 1, 0, 15),
                                    zt::MakePackingSpec(0, 4, 12, 0, 4, 12, 0, 4, 12),
                                    zt::MakePackingSpec(1, 8, 23, 0, 0, 0, 0, 0, 0)},
                                   {zt::MakePackingSpec(1, 0, 15, 1, 4, 12, 0, 0, 15, 1),
                                    zt::MakePackingSpec(0, 0, 15, 0, 0, 15, 0, 0, 15),
                                    zt::MakePackingSpec(0, 0, 19, 0, 0, 19, 0, 0, 19),
                                    zt::MakePackingSpec(0, 0, 12, 0, 0, 0, 0, 0, 0)}};
    for (bool packed : {false, true})
        for (const uint32_t* words : {tables[0], tables[1]})
            for (uint32_t channels : {16u, 21u, 27u})
                for (uint32_t intra : {1u, 7u, 12u, 24u}) {
                    if (!packed && words != tables[0]) continue; // the fixed encoding has no words
                    zt::AnimationBlobInput in;
                    in.packed = packed;
                    in.numJoints = static_cast<uint16_t>(channels);
                    in.numUserChannels = static_cast<uint16_t>(channels);
                    in.numFrames = 40;
                    in.maxIntraFrames = intra;
                    for (uint32_t k = 0; k < 4; ++k) in.constSpec[k] = words[k];
                    for (uint32_t k = 0; k < 4; ++k)
                        for (uint32_t i = 0; i < channels; ++i) {
                            zt::AnimChannel ch{static_cast<zt::AnimClass>(k),
                                               static_cast<uint16_t>(i),
                                               {},
                                               words[k]};
                            for (uint32_t f = 0; f < in.numFrames; ++f) {
                                // Keys at random frames, the first and the last always.
                                if (f != 0 && f + 1 != in.numFrames && rng() % 3 != 0) continue;
                                ch.keys.push_back(zt::RandomKey(static_cast<zt::AnimClass>(k), f,
                                                                rng, 2.0f, 1.0f));
                            }
                            in.channels.push_back(ch);
                        }
                    const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
                    ASSERT_EQ(zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()), 0);
                    ASSERT_NO_FATAL_FAILURE(ExpectBatchedMatchesPerChannel(
                        in, enc,
                        std::string(packed ? "packed" : "fixed") + " words " +
                            std::to_string(words == tables[0] ? 0 : 1) + " channels " +
                            std::to_string(channels) + " intra " + std::to_string(intra)));
                }
}

// Every channel its own packing word, drawn from all that the validator accepts, in runs long
// enough for the widest groups of every class; in half the blobs the initial poses' bytes are
// random, so that float fields decode to infinities and NaNs of both signs. Every build matches
// the per-channel reference byte for byte: NaNs come out as one canonical NaN.
TEST(FrameSetDecoder, RandomWordPerChannelMatchesPerChannelBitForBit) {
    std::mt19937 rng(33);
    uint32_t blobs = 0, nans = 0;
    for (uint32_t round = 0; round < 24; ++round) {
        zt::AnimationBlobInput in;
        in.packed = true;
        const uint32_t channels = 16 + rng() % 56;
        in.numJoints = static_cast<uint16_t>(channels);
        in.numUserChannels = static_cast<uint16_t>(channels / 2);
        in.numFrames = 30;
        in.maxIntraFrames = std::array{1u, 3u, 7u, 12u, 24u}[round % 5];
        for (uint32_t k = 0; k < 4; ++k) in.constSpec[k] = zt::RandomAcceptedPacking(rng, true);
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t i = 0; i < (k == 3 ? in.numUserChannels : channels); ++i) {
                zt::AnimChannel ch{static_cast<zt::AnimClass>(k),
                                   static_cast<uint16_t>(i),
                                   {},
                                   zt::RandomAcceptedPacking(rng, true)};
                for (uint32_t f = 0; f < in.numFrames; ++f) {
                    if (f != 0 && f + 1 != in.numFrames && rng() % 3 != 0) continue;
                    ch.keys.push_back(
                        zt::RandomKey(static_cast<zt::AnimClass>(k), f, rng, 2.0f, 1.0f));
                }
                in.channels.push_back(ch);
            }
        zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
        if (zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()) != 0) continue;
        if (round % 2 == 1) {
            for (const zt::FrameSetLayout& set : enc.sets) {
                uint16_t sizes[4];
                std::memcpy(sizes, enc.bytes.data() + set.offset, sizeof sizes);
                const size_t from = set.offset + 16;
                const size_t to = from + sizes[0] + sizes[1] + sizes[2] + sizes[3];
                for (size_t b = from; b < to; ++b) enc.bytes[b] = static_cast<uint8_t>(rng());
            }
            ASSERT_EQ(zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()), 0);
            // NaNs among the decoded values (the canonical one included).
            const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(enc.bytes.data());
            const Copy header(enc.bytes.data(), h.sizeHeader);
            const zt::FrameSetLayout& set = enc.sets[0];
            const Copy frameSet(enc.bytes.data() + set.offset, set.copySize);
            std::vector<Joint> pose(channels);
            std::vector<float> user(in.numUserChannels);
            zorvo::DecodeFrameSetWith(zorvo::DecoderBuild::Reference, pose.data(), channels,
                                      user.data(), in.numUserChannels, header.bytes, frameSet.bytes,
                                      set.numIntraFrames, 0, 0.5f);
            // Every NaN stored is the one quiet NaN, whatever the operations' operand order.
            std::vector<float> values(user);
            for (const Joint& j : pose)
                for (float v :
                     {j.rotation.x, j.rotation.y, j.rotation.z, j.rotation.w, j.position.x,
                      j.position.y, j.position.z, j.scale.x, j.scale.y, j.scale.z})
                    values.push_back(v);
            for (float v : values) {
                if (!std::isnan(v)) continue;
                ++nans;
                ASSERT_EQ(Bits(v), 0x7FC00000u) << "blob " << round;
            }
        }
        ++blobs;
        ASSERT_NO_FATAL_FAILURE(
            ExpectBatchedMatchesPerChannel(in, enc, "random words, blob " + std::to_string(round)));
    }
    EXPECT_GE(blobs, 16u);
    EXPECT_GT(nans, 0u);
}

// Fixed-point fields of 28 to 31 mantissa bits whose double product with the reciprocal lies
// within one double ulp of a point halfway between two floats (an exhaustive search found these
// and no others from 25 bits on); signed layouts hold their negations too.
struct NearMidpoints {
    uint32_t m;
    std::vector<int64_t> values;
};
const NearMidpoints kNearMidpoints[] = {
    {28, {268435447}},
    {29, {536870895}},
    {30, {1073741663, 1073741727, 1073741791}},
    {31, {2147482943, 2147483071, 2147483199, 2147483327, 2147483455, 2147483583}}};

// Those fields and random ones of every fixed-point layout of 25 to 31 mantissa bits decode to
// the reference's quotient in the double division, in PackedComponent and in every batched
// build (a blob of sixteen channels of the layout, its initial values written field by field).
TEST(FrameSetDecoder, WideFixedPointFieldsNearFloatMidpointsMatchReference) {
    std::mt19937 rng(48);
    for (uint32_t s = 0; s <= 1; ++s)
        for (uint32_t m = 25; m <= 31; ++m) {
            const uint32_t width = s + m;
            const uint64_t mask = (uint64_t{1} << width) - 1;
            std::vector<uint32_t> fields;
            for (const NearMidpoints& near : kNearMidpoints)
                for (int64_t v : near.values)
                    for (int64_t sign : {1, -1})
                        if (near.m == m && (sign == 1 || s == 1))
                            fields.push_back(static_cast<uint32_t>(sign * v & mask));
            while (fields.size() % 48 != 0) fields.push_back(static_cast<uint32_t>(rng() & mask));
            for (uint32_t field : fields)
                ASSERT_EQ(Bits(zorvo::DecodePackedComponent(field, s, 0, m)),
                          Bits(zt::DecodePackedComponentReference(field, s, 0, m)))
                    << "s " << s << " m " << m << " field " << field;
            if (width == 32) continue; // no accepted word has 32 bits of a fixed-point component
            zt::AnimationBlobInput in;
            in.packed = true;
            in.numJoints = 16;
            in.numFrames = 4;
            const uint32_t word = zt::MakePackingSpec(s, 0, m, s, 0, m, s, 0, m, 0);
            for (uint16_t j = 0; j < 16; ++j)
                in.channels.push_back({zt::AnimClass::T,
                                       j,
                                       {zt::VectorKey(0, 0, 0, 0), zt::VectorKey(3, 1, 1, 1)},
                                       word});
            zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
            const zt::FrameSetLayout& set = enc.sets[0];
            uint16_t sizes[4];
            std::memcpy(sizes, enc.bytes.data() + set.offset, sizeof sizes);
            // The channels' initial values, most significant bit first from the T section on.
            uint8_t* section = enc.bytes.data() + set.offset + 16 + sizes[0];
            const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(enc.bytes.data());
            const Copy header(enc.bytes.data(), h.sizeHeader);
            const Plans plans(zorvo::MakeFrameSetPlans(enc.bytes.data()));
            for (size_t from = 0; from < fields.size(); from += 48) {
                for (uint32_t i = 0; i < 48; ++i)
                    for (uint32_t b = 0; b < width; ++b) {
                        const uint32_t at = i * width + b;
                        const uint8_t bit = static_cast<uint8_t>(0x80u >> (at % 8));
                        section[at / 8] = static_cast<uint8_t>(
                            (fields[from + i] >> (width - 1 - b)) & 1u ? section[at / 8] | bit
                                                                       : section[at / 8] & ~bit);
                    }
                ASSERT_EQ(zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()), 0);
                const Copy frameSet(enc.bytes.data() + set.offset, set.copySize);
                for (const Decoder& d : Decoders()) {
                    std::vector<Joint> pose(16);
                    d.decode(pose.data(), 16, nullptr, 0, header.bytes, frameSet.bytes,
                             set.numIntraFrames, 0, 0.0f, plans.get());
                    for (uint32_t i = 0; i < 48; ++i) {
                        const Joint& j = pose[i / 3];
                        const float xyz[3] = {j.position.x, j.position.y, j.position.z};
                        const float got = xyz[i % 3];
                        const float want =
                            zt::DecodePackedComponentReference(fields[from + i], s, 0, m);
                        ASSERT_EQ(Bits(got), Bits(want))
                            << d.name << " s " << s << " m " << m << " field " << fields[from + i];
                    }
                }
            }
        }
}

} // namespace
