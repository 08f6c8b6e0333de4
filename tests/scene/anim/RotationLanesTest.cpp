/*
 * Checks the rotation kernels in two ways: the AVX2 output must equal the SSE2 output bit for bit,
 * and the SSE2 output must lie within 2e-6 of a scalar reference slerp. A seeded LaneSet supplies
 * 176 lanes in both input forms, and RunKernel collects a kernel's output. Ends rebuilds a lane's
 * two full quaternions with scalar code, and these feed the reference. The LaneSet has to outlive
 * the RotationLanes made from it, which holds raw pointers into its vectors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/detail/PoseBlend.h>
#include <zorvo/scene/anim/PoseBuffer.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>

#include "support/AnimationBlobEncoder.h"

namespace {

// Random rotation lanes of both kinds of ends: smallest-3 code words and kept components with
// their omitted slots. Factors include 0 and 1 exactly; neighbours range from nearly equal
// (linear weights) to opposite hemispheres (negated dot).
struct LaneSet {
    // A multiple of both kernels' widths; the AVX2 kernel takes 32 lanes at a time and 16 after.
    static constexpr uint32_t kLanes = 176;
    std::vector<float> prev[3], next[3], u;
    // The code words are drawn separately from prev and next, so the two input forms of one lane
    // describe different rotations.
    std::vector<uint32_t> omittedPrev, omittedNext, highPrev, lowPrev, highNext, lowNext;

    // The patterns below have periods 3, 5 and 7. Their product, 105, is below 176, so each mix of
    // spread, sign and kind of factor occurs in every set.
    explicit LaneSet(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::uniform_int_distribution<uint32_t> slot(0, 3);
        for (auto* v : {&prev[0], &prev[1], &prev[2], &next[0], &next[1], &next[2], &u})
            v->resize(kLanes);
        for (auto* v : {&omittedPrev, &omittedNext, &highPrev, &lowPrev, &highNext, &lowNext})
            v->resize(kLanes);
        for (uint32_t i = 0; i < kLanes; ++i) {
            // Kept components of a unit quaternion's three smaller ones, and a neighbour near it,
            // far from it, or opposite.
            float a[3], sum = 0.0f;
            for (float& c : a) {
                c = 0.55f * unit(rng);
                sum += c * c;
            }
            // Three components of up to 0.55 can reach a squared sum of 0.9075. Scaling it back to
            // 0.5 keeps the omitted component the largest: a sum of 0.9 gives a scale of about
            // 0.745.
            const float scale = sum > 0.5f ? std::sqrt(0.5f / sum) : 1.0f;
            const float spread = (i % 3 == 0) ? 0.002f : (i % 3 == 1) ? 0.2f : 1.0f;
            const float sign = (i % 5 == 0) ? -1.0f : 1.0f;
            for (int c = 0; c < 3; ++c) {
                prev[c][i] = a[c] * scale;
                // The neighbour is not rescaled. Three components at 0.7 have a squared sum of
                // 1.47, so a lane can reach the case where the omitted component must be held at
                // 0.
                next[c][i] = std::clamp(sign * prev[c][i] + spread * unit(rng), -0.7f, 0.7f);
            }
            omittedPrev[i] = slot(rng);
            omittedNext[i] = (i % 4 == 0) ? slot(rng) : omittedPrev[i];
            // Codes of unit quaternions: a random one and a neighbour near, far or opposite.
            float qa[4], qb[4], na = 0.0f, nb = 0.0f;
            for (int c = 0; c < 4; ++c) {
                qa[c] = unit(rng);
                na += qa[c] * qa[c];
            }
            for (int c = 0; c < 4; ++c) {
                qa[c] /= std::sqrt(na);
                // Uses qa[c] after its division, so the spread is relative to a unit quaternion.
                qb[c] = sign * qa[c] + spread * unit(rng);
                nb += qb[c] * qb[c];
            }
            for (float& c : qb) c /= std::sqrt(nb);
            const auto code = [](const float* q, uint32_t& high, uint32_t& low) {
                uint8_t b[6];
                zorvo::test::EncodeSmallest3(q, b);
                // The first code byte goes to the top of high and the last to the bottom of low;
                // Ends takes the words apart in the same order.
                high = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
                low = uint32_t{b[4]} << 8 | b[5];
            };
            code(qa, highPrev[i], lowPrev[i]);
            code(qb, highNext[i], lowNext[i]);
            u[i] = (i % 7 == 0) ? 0.0f : (i % 7 == 1) ? 1.0f : std::fabs(unit(rng));
        }
    }

    zorvo::RotationLanes Lanes(bool codes, bool packed) const {
        return {{prev[0].data(), prev[1].data(), prev[2].data()},
                {next[0].data(), next[1].data(), next[2].data()},
                omittedPrev.data(),
                omittedNext.data(),
                highPrev.data(),
                lowPrev.data(),
                highNext.data(),
                lowNext.data(),
                u.data(),
                codes,
                packed};
    }
};

using Kernel = void (*)(const zorvo::RotationLanes&, uint32_t, float* const[4]);

std::vector<float> RunKernel(Kernel kernel, const zorvo::RotationLanes& in) {
    std::vector<float> out(4 * LaneSet::kLanes);
    // Component c of lane i lands at c * kLanes + i, which is how the test reads it back.
    float* const planes[4] = {out.data(), out.data() + LaneSet::kLanes,
                              out.data() + 2 * LaneSet::kLanes, out.data() + 3 * LaneSet::kLanes};
    // 176 lanes are five blocks of 32 and one of 16, so both steps of the wide kernel run.
    kernel(in, LaneSet::kLanes, planes);
    return out;
}

// The ends a lane stands for, as the scalar decoder makes them.
void Ends(const LaneSet& s, uint32_t i, bool codes, bool packed, float p[4], float q[4]) {
    float kp[3], kq[3];
    uint32_t op = s.omittedPrev[i], oq = s.omittedNext[i];
    if (codes) {
        const auto decode = [](uint32_t high, uint32_t low, float* out) {
            const uint8_t code[6] = {uint8_t(high >> 24), uint8_t(high >> 16), uint8_t(high >> 8),
                                     uint8_t(high),       uint8_t(low >> 8),   uint8_t(low)};
            const zorvo::Quat r = zorvo::DecodeSmallest3(code);
            out[0] = r.x;
            out[1] = r.y;
            out[2] = r.z;
            out[3] = r.w;
        };
        decode(s.highPrev[i], s.lowPrev[i], p);
        decode(s.highNext[i], s.lowNext[i], q);
        return;
    }
    for (int c = 0; c < 3; ++c) {
        kp[c] = s.prev[c][i];
        kq[c] = s.next[c][i];
    }
    const auto expand = [packed](const float* k, uint32_t omitted, float* out) {
        const float sum = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
        // The two forms round differently, so each mode keeps its own order of subtraction. Both
        // clamp before the root, since a squared sum above 1 would otherwise give NaN.
        const float om =
            packed ? std::sqrt(1.0f - std::min(1.0f, sum))
                   : std::sqrt(std::max(0.0f, 1.0f - k[0] * k[0] - k[1] * k[1] - k[2] * k[2]));
        // j advances only on kept slots: with slot 1 omitted, the result is k[0], om, k[1], k[2].
        for (uint32_t c = 0, j = 0; c < 4; ++c) out[c] = c == omitted ? om : k[j++];
    };
    expand(kp, op, p);
    expand(kq, oq, q);
}

TEST(RotationLanes, KernelsAgreeBitForBitAndFollowTheSlerp) {
    const bool avx2 = zorvo::RotationLaneWidth() == 16;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        const LaneSet s(seed);
        for (bool codes : {true, false})
            for (bool packed : {false, true}) {
                const zorvo::RotationLanes in = s.Lanes(codes, packed);
                const std::vector<float> sse2 = RunKernel(zorvo::InterpolateRotationsSse2, in);
                if (avx2) {
                    const std::vector<float> wide = RunKernel(zorvo::InterpolateRotationsAvx2, in);
                    // Comparing bytes also tells 0.0 from -0.0, which a float comparison would let
                    // pass.
                    ASSERT_EQ(std::memcmp(sse2.data(), wide.data(), sse2.size() * sizeof(float)), 0)
                        << "seed " << seed << " codes " << codes << " packed " << packed;
                }
                for (uint32_t i = 0; i < LaneSet::kLanes; ++i) {
                    float p[4], q[4], want[4];
                    Ends(s, i, codes, packed, p, q);
                    zorvo::test::SlerpReference(p, q, s.u[i], want);
                    for (uint32_t c = 0; c < 4; ++c)
                        ASSERT_NEAR(sse2[c * LaneSet::kLanes + i], want[c], 2e-6f)
                            << "seed " << seed << " codes " << codes << " packed " << packed
                            << " lane " << i << " component " << c << " u " << s.u[i];
                }
            }
    }
    // The skip comes last so that the SSE2 checks above have already run.
    if (!avx2) GTEST_SKIP() << "no AVX2 here: only the SSE2 kernel was checked";
}

} // namespace
