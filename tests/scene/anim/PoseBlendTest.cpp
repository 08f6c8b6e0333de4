/*
 * Checks the joint and user-channel blends of PoseBuffer poses against a scalar reference, and
 * checks the blend against itself. Each round writes two poses into raw aligned memory, calls
 * BlendPoseBuffers, which puts its result into the first (below) pose in place, and then compares
 * that pose. Operations 2, 4 and 6 swap the operands, so A is then the top pose, while the result
 * still lands in below. Because the blend overwrites its input, reference results that start from
 * the same pose are computed, or the pose copied, before the blend under test runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <zorvo/scene/anim/detail/PoseBlend.h>
#include <zorvo/scene/anim/PoseBuffer.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>

#include "support/AnimationBlobEncoder.h"
#include "support/PoseValues.h"

using zorvo::Joint;
using zorvo::PoseBuffer;
using zorvo::Quat;

namespace {

// Raw storage for a pose. Elements of a vector of these are aligned to 16 too, and since 512 is a
// multiple of 16, the tests below can cut several poses out of one vector at strides rounded up to
// 16.
struct alignas(16) PoseMemory {
    uint8_t bytes[512];
};

// The eleven floats of a joint that a blend may change: rotation as x, y, z, w, then translation,
// then scale. The float position.w has no place here, so the tests check it separately against a
// marker value.
struct JointValue {
    float r[4], t[3], s[4];
};

// Half angles, so A turns by 0.4 rad about z and B by 0.6 rad about x. The axes differ, which
// makes A * B and B * A different and lets a mixed-up operand order show. No scale component is
// zero, so the quotients of the subtraction stay finite.
const JointValue kA = {{0, 0, std::sin(0.2f), std::cos(0.2f)}, {1, 2, 3}, {1, 2, 1, 1}};
const JointValue kB = {{std::sin(0.3f), 0, 0, std::cos(0.3f)}, {-1, 0.5f, 2}, {2, 0.5f, 3, 1}};

// Fills joint 0 and user channel 0 of a pose. The layout only says where things lie; the pose is
// plain memory, so the layout must have at least one joint and one user channel.
void SetPose(const PoseBuffer& layout, void* pose, const JointValue& v, float user, uint8_t jw,
             uint8_t uw, bool withWeights) {
    Joint& j = layout.Joints(pose)[0];
    j.rotation = Quat(v.r[0], v.r[1], v.r[2], v.r[3]);
    j.position = zorvo::Vec<3>(v.t[0], v.t[1], v.t[2]);
    // A marker in the fourth translation float, set after the position is assigned. It must still
    // be 99 after the blend, which shows that a four-wide write did not spill into it.
    j.position.w = 99.0f;
    j.scale = zorvo::Vec<4>(v.s[0], v.s[1], v.s[2], v.s[3]);
    layout.User(pose)[0] = user;
    // Assigns the whole word, which also clears the carried bit from an earlier use of the same
    // memory. The weight bytes below are written even without the flags, so a test can store 0
    // there and see that the blend takes 255 instead.
    layout.FlagsWord(pose) =
        withWeights ? PoseBuffer::HasJointWeights | PoseBuffer::HasUserWeights : 0;
    layout.JointWeights(pose)[0] = jw;
    layout.UserWeights(pose)[0] = uw;
}

// Quaternion product a * b with w last. Only r is filled; t and s stay zero, so callers take just
// the rotation.
JointValue Mul(const float a[4], const float b[4]) {
    JointValue out{};
    out.r[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    out.r[1] = a[3] * b[1] + a[1] * b[3] + a[2] * b[0] - a[0] * b[2];
    out.r[2] = a[3] * b[2] + a[2] * b[3] + a[0] * b[1] - a[1] * b[0];
    out.r[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    return out;
}

// The joint blend table, per case, for one joint.
struct Expected {
    JointValue joint;
    // Weight byte expected in the below pose after the blend; 0 means that no operand contributed
    // to the joint.
    uint8_t weight;
};

// Scalar reference for one joint. A and B are already in operand order, so the caller has undone
// the swap of operations 2, 4 and 6, and target is what the below pose held before the blend. The
// weights then choose the case: both set blends, one set copies or does nothing, none set leaves
// the target.
Expected ExpectedJoint(uint32_t op, uint32_t a, uint32_t b, float w, const JointValue& A,
                       const JointValue& B, const JointValue& target) {
    const bool cross = op == 0, addW = op == 1 || op == 2, add = op == 3 || op == 4;
    const bool sub = op == 5 || op == 6;
    // Cases that no branch below handles keep this: the joint of the below pose unchanged, with
    // weight 0.
    Expected e{target, 0};
    if (a > 0 && b > 0) {
        if (cross) {
            // Both weights are above 0 here, so neither division can be by zero. With a = 128, b =
            // 255, w = 0.25, f = (1 - 0.502 + 0.125) / 1, about 0.624; with the weights exchanged,
            // f = 0.502 * 0.25, about 0.125. Equal weights give f = w on either branch.
            const float fa = a / 255.0f, fb = b / 255.0f;
            const float f = fb > fa ? (fb - fa + fa * w) / fb : fb * w / fa;
            zorvo::test::SlerpReference(A.r, B.r, f, e.joint.r);
            for (int k = 0; k < 3; ++k) e.joint.t[k] = A.t[k] + (B.t[k] - A.t[k]) * f;
            for (int k = 0; k < 4; ++k) e.joint.s[k] = A.s[k] + (B.s[k] - A.s[k]) * f;
            // The new weight moves from a to b by the same f, and 0.5 rounds it. For a = 128, b =
            // 255, w = 0.25 that is 0.8125 * 255 + 0.5 = 207.7, stored as 207. The clamp comes
            // before the cast because f may lie outside 0 to 1, and a float outside the byte's
            // range has no defined conversion.
            e.weight = static_cast<uint8_t>(
                std::clamp(((1 - f) * fa + f * fb) * 255.0f + 0.5f, 0.0f, 255.0f));
        } else if (addW || add) {
            // Full additions ignore both w and the size of b; weighted ones scale by both, so b =
            // 128 and w = 0.25 give l of about 0.125. Rotation and scale then go from A towards
            // the product of A and B, while the translation adds l times B.
            const float l = add ? 1.0f : b / 255.0f * w;
            const JointValue c = Mul(A.r, B.r);
            zorvo::test::SlerpReference(A.r, c.r, l, e.joint.r);
            for (int k = 0; k < 3; ++k) e.joint.t[k] = A.t[k] + l * B.t[k];
            for (int k = 0; k < 4; ++k) e.joint.s[k] = A.s[k] + (A.s[k] * B.s[k] - A.s[k]) * l;
            // The sum saturates instead of wrapping: 128 + 128 gives 255, not 0.
            e.weight = static_cast<uint8_t>(std::min(255u, a + b));
        } else {
            // The conjugate is the inverse only for unit quaternions, which the operands are in
            // the tests that use this table. Multiplying it from the left gives inverse(B) * A; w
            // plays no part in a subtraction.
            const float conj[4] = {-B.r[0], -B.r[1], -B.r[2], B.r[3]};
            const JointValue r = Mul(conj, A.r);
            std::memcpy(e.joint.r, r.r, sizeof r.r);
            for (int k = 0; k < 3; ++k) e.joint.t[k] = A.t[k] - B.t[k];
            for (int k = 0; k < 4; ++k) e.joint.s[k] = A.s[k] / B.s[k];
            e.weight = static_cast<uint8_t>(std::min(255u, a + b));
        }
    } else if (a > 0) {
        // With A alone, cross-fades and additions take A whole, which for swapped operations means
        // copying the top joint into below. A subtraction leaves the target joint as it was and
        // sets its weight to 0.
        if (!sub) e = {A, static_cast<uint8_t>(a)};
    } else if (b > 0) {
        // With B alone, only the cross-fade and the full additions take B. A weighted addition has
        // no base to add to, so it falls back to the unchanged target with weight 0, as the
        // subtractions do.
        if (cross || add) e = {B, static_cast<uint8_t>(b)};
    }
    return e;
}

// Runs every operation over all nine pairs of the weights 0, 128 and 255 and three factors, 189
// blends in all, and compares each with ExpectedJoint. Both poses are rewritten before each blend
// because the previous one changed below.
TEST(PoseBlend, JointTableOverOperationsWeightsAndFactors) {
    const PoseBuffer layout = PoseBuffer::Layout(1, 1);
    PoseMemory below, top;
    const uint8_t weights[] = {0, 128, 255};
    for (uint32_t op = 0; op <= 6; ++op)
        for (uint8_t a : weights)
            for (uint8_t b : weights)
                for (float w : {0.0f, 0.25f, 1.0f}) {
                    // Placing kB and its weight below for the swapped operations keeps A equal to
                    // kA in every case, so the expectation needs no swap of its own.
                    const bool swapped = op == 2 || op == 4 || op == 6;
                    // A is the left child (below) for 0, 1, 3, 5 and the top for 2, 4, 6.
                    SetPose(layout, below.bytes, swapped ? kB : kA, 0, swapped ? b : a, 255, true);
                    SetPose(layout, top.bytes, swapped ? kA : kB, 0, swapped ? a : b, 255, true);
                    // What the below pose holds before the blend, needed for the cases that leave
                    // the joint alone.
                    const JointValue target = swapped ? kB : kA;
                    const Expected e = ExpectedJoint(op, a, b, w, kA, kB, target);
                    zorvo::BlendPoseBuffers(op, w, layout, below.bytes, top.bytes, nullptr);
                    const Joint& j = layout.Joints(below.bytes)[0];
                    const float got[11] = {j.rotation.x, j.rotation.y, j.rotation.z, j.rotation.w,
                                           j.position.x, j.position.y, j.position.z, j.scale.x,
                                           j.scale.y,    j.scale.z,    j.scale.w};
                    // Same order of the eleven floats as got above, so k in a failure message
                    // reads as 0 to 3 rotation, 4 to 6 translation, 7 to 10 scale.
                    const float want[11] = {e.joint.r[0], e.joint.r[1], e.joint.r[2], e.joint.r[3],
                                            e.joint.t[0], e.joint.t[1], e.joint.t[2], e.joint.s[0],
                                            e.joint.s[1], e.joint.s[2], e.joint.s[3]};
                    for (int k = 0; k < 11; ++k)
                        ASSERT_NEAR(got[k], want[k], 2e-6f)
                            << "op " << op << " a " << int(a) << " b " << int(b) << " w " << w
                            << " k " << k;
                    EXPECT_EQ(layout.JointWeights(below.bytes)[0], e.weight)
                        << "op " << op << " a " << int(a) << " b " << int(b) << " w " << w;
                    EXPECT_EQ(j.position.w, 99.0f)
                        << "the fourth translation float is never written";
                    // Both weight flags must still be set, since the result carries weight bytes
                    // that are to be read.
                    EXPECT_EQ(layout.FlagsWord(below.bytes) & 3u, 3u);
                }
}

TEST(PoseBlend, KnownCases) {
    const PoseBuffer layout = PoseBuffer::Layout(1, 1);
    PoseMemory below, top;
    // Full additive of the identity leaves A.
    const JointValue identity = {{0, 0, 0, 1}, {0, 0, 0}, {1, 1, 1, 1}};
    // The identity has zero translation and unit scale, so adding it gives A whatever factor is
    // used: y stays 2 + 0 and the scale stays 2 * 1.
    SetPose(layout, below.bytes, kA, 0, 255, 255, false);
    SetPose(layout, top.bytes, identity, 0, 255, 255, false);
    zorvo::BlendPoseBuffers(zorvo::BlendAdd, 0.3f, layout, below.bytes, top.bytes, nullptr);
    // A reference into the memory of below, so the checks further down read through it what later
    // SetPose calls and blends leave there.
    const Joint& j = layout.Joints(below.bytes)[0];
    EXPECT_FLOAT_EQ(j.rotation.z, kA.r[2]);
    EXPECT_FLOAT_EQ(j.rotation.w, kA.r[3]);
    EXPECT_EQ(j.position.y, 2.0f);
    EXPECT_EQ(j.scale.y, 2.0f);
    // Cross-fade with both weights 255 (no weight arrays): f = w.
    SetPose(layout, below.bytes, kA, 0, 0, 0, false);
    // The weight bytes are 0 in both poses, but the flags are clear, so both count as 255.
    // Position x is then 1 + (-1 - 1) * 0.25 = 0.5, and the result weight is written as 255.
    SetPose(layout, top.bytes, kB, 0, 0, 0, false);
    zorvo::BlendPoseBuffers(zorvo::BlendCrossFade, 0.25f, layout, below.bytes, top.bytes, nullptr);
    EXPECT_FLOAT_EQ(j.position.x, 0.5f);
    EXPECT_EQ(layout.JointWeights(below.bytes)[0], 255);
    // Host weights outside 0..1 clamp the new weight byte instead of wrapping.
    SetPose(layout, below.bytes, kA, 0, 64, 255, true);
    SetPose(layout, top.bytes, kB, 0, 255, 255, true);
    // f = 1 - 0.251 + 0.251 * 5, about 2.0, so the weight extrapolates to about 1.75 before the
    // clamp.
    zorvo::BlendPoseBuffers(zorvo::BlendCrossFade, 5.0f, layout, below.bytes, top.bytes, nullptr);
    EXPECT_EQ(layout.JointWeights(below.bytes)[0], 255); // 1.75 x 255
    SetPose(layout, below.bytes, kA, 0, 64, 255, true);
    SetPose(layout, top.bytes, kB, 0, 255, 255, true);
    // Here f = 1 - 0.251 - 0.753, about -0.004, which moves the weight just below A's 0.251. It
    // stays in range, so this checks the rounding and not the clamp.
    zorvo::BlendPoseBuffers(zorvo::BlendCrossFade, -3.0f, layout, below.bytes, top.bytes, nullptr);
    EXPECT_EQ(layout.JointWeights(below.bytes)[0], 63); // 0.248 x 255 + 0.5
    SetPose(layout, below.bytes, kA, 0, 255, 255, true);
    SetPose(layout, top.bytes, kB, 0, 64, 255, true);
    // A is the heavier pose now, so f = 0.251 * 9, about 2.26. The weight becomes (1 - 2.26) +
    // 2.26 * 0.251, about -0.69, and clamps to 0.
    zorvo::BlendPoseBuffers(zorvo::BlendCrossFade, 9.0f, layout, below.bytes, top.bytes, nullptr);
    EXPECT_EQ(layout.JointWeights(below.bytes)[0], 0);
    // An operation above 6 blends nothing.
    SetPose(layout, below.bytes, kA, 0.5f, 255, 255, false);
    SetPose(layout, top.bytes, kB, 0.7f, 255, 255, false);
    // The unknown operation must leave both the joint and the user channel of below at the values
    // just set.
    zorvo::BlendPoseBuffers(7, 1.0f, layout, below.bytes, top.bytes, nullptr);
    EXPECT_EQ(j.position.x, 1.0f);
    EXPECT_EQ(layout.User(below.bytes)[0], 0.5f);
    // Bit 2 is carried through.
    SetPose(layout, below.bytes, kA, 0, 255, 255, false);
    SetPose(layout, top.bytes, kB, 0, 255, 255, false);
    layout.FlagsWord(top.bytes) |= PoseBuffer::CarriedFlag;
    zorvo::BlendPoseBuffers(zorvo::BlendAdd, 1.0f, layout, below.bytes, top.bytes, nullptr);
    // Bits 0 and 1 are set although neither pose came with weights, because the blend writes
    // weight bytes for the result; bit 2 comes from the top pose alone.
    EXPECT_EQ(layout.FlagsWord(below.bytes), 7u);
}

// One table row per rule for user channels. They differ from joints in one respect: where no
// operand contributes, the value becomes 0 instead of keeping what below held.
TEST(PoseBlend, UserChannels) {
    const PoseBuffer layout = PoseBuffer::Layout(1, 1);
    PoseMemory below, top;
    struct Row {
        uint32_t op;
        float w;
        // Passed to the blend by address as the flags of the single channel. In the rows below, 1
        // clamps the result to 0 to 1, and 2 replaces the sum by the maximum or the difference by
        // the minimum.
        uint8_t flags;
        uint8_t a, b;
        float va, vb;
        float value;
        uint8_t weight;
    };
    // Each value follows from va and vb, which are the operands A and B and not below and top. The
    // weighted addition gives 0.2 + 0.6 * 1 * 0.5 = 0.5; the clamped full addition cuts 1.3 to 1;
    // the clamped subtraction raises 0.2 - 0.6 = -0.4 to 0.
    const Row rows[] = {
        {0, 0.25f, 0, 255, 255, 0.2f, 0.6f, 0.3f, 255}, // cross-fade f = w
        {0, 0.5f, 0, 255, 0, 0.2f, 0.6f, 0.2f, 255},    // only A
        {0, 0.5f, 0, 0, 128, 0.2f, 0.6f, 0.6f, 128},    // only B
        {0, 0.5f, 0, 0, 0, 0.2f, 0.6f, 0.0f, 0},        // neither
        {1, 0.5f, 0, 255, 255, 0.2f, 0.6f, 0.5f, 255},  // A + B * 1 * 0.5
        {1, 0.5f, 0, 255, 0, 0.2f, 0.6f, 0.2f, 255},    {1, 0.5f, 0, 0, 255, 0.2f, 0.6f, 0.0f, 0},
        {3, 0.5f, 0, 255, 255, 0.7f, 0.6f, 1.3f, 255}, // full additive
        {3, 0.5f, 1, 255, 255, 0.7f, 0.6f, 1.0f, 255}, // clamped to 0..1
        {3, 0.5f, 2, 255, 255, 0.7f, 0.6f, 0.7f, 255}, // maximum
        {3, 0.5f, 0, 0, 255, 0.7f, 0.6f, 0.6f, 255},   // only B: B
        {5, 0.5f, 0, 255, 255, 0.7f, 0.6f, 0.1f, 255}, // subtraction
        {5, 0.5f, 2, 255, 255, 0.7f, 0.6f, 0.6f, 255}, // minimum
        {5, 0.5f, 1, 255, 255, 0.2f, 0.6f, 0.0f, 255}, // clamped
        {5, 0.5f, 0, 255, 0, 0.7f, 0.6f, 0.0f, 0},     // only A: 0
        {6, 0.5f, 0, 255, 255, 0.7f, 0.6f, 0.1f, 255}, // swapped operands: A = top
    };
    for (const Row& r : rows) {
        const bool swapped = r.op == 2 || r.op == 4 || r.op == 6;
        // Rows name the operands, so for operation 6 the 0.7 of A goes into the top pose and the
        // 0.6 of B below, giving 0.7 - 0.6 again. The joints are only filler here.
        SetPose(layout, below.bytes, kA, swapped ? r.vb : r.va, 255, swapped ? r.b : r.a, true);
        SetPose(layout, top.bytes, kB, swapped ? r.va : r.vb, 255, swapped ? r.a : r.b, true);
        zorvo::BlendPoseBuffers(r.op, r.w, layout, below.bytes, top.bytes, &r.flags);
        EXPECT_NEAR(layout.User(below.bytes)[0], r.value, 1e-6f)
            << "op " << r.op << " flags " << int(r.flags);
        EXPECT_EQ(layout.UserWeights(below.bytes)[0], r.weight) << "op " << r.op;
    }
}

} // namespace

namespace {

// Full additions skip the interpolation that ends at the product: over random joints and both
// operand orders they give the bits of the weighted addition at factor 1 (operations 1 and 2 at
// weight 1), with and without weight arrays (weights 255 throughout).
TEST(PoseBlend, FullAdditionMatchesWeightedAdditionAtFactorOne) {
    const uint32_t joints = 37;
    const PoseBuffer layout = PoseBuffer::Layout(joints, 0);
    // Room for four poses: each share is the layout size rounded up to whole 512-byte blocks,
    // which is never less than the stride rounded up to 16.
    std::vector<PoseMemory> memory(4 *
                                   ((layout.size + sizeof(PoseMemory) - 1) / sizeof(PoseMemory)));
    uint8_t* base = memory[0].bytes;
    const size_t stride = (layout.size + 15) & ~size_t{15};
    uint8_t *below = base, *top = base + stride, *belowW = base + 2 * stride,
            *topW = base + 3 * stride;
    uint32_t seed = 7;
    // A small repeatable generator. The upper 24 bits fit a float exactly, and dividing by 2^24
    // and stretching gives values from -2 up to but not including 2. The quaternions made from it
    // are therefore not unit length, which is fine for comparing two paths bit by bit.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f * 4.0f - 2.0f;
    };
    for (uint32_t op : {3u, 4u}) {
        for (void* pose : {static_cast<void*>(below), static_cast<void*>(top)}) {
            // Clears the flags too, so these two poses have no weight arrays, and leaves no stale
            // bytes from the previous operation.
            std::memset(pose, 0, layout.size);
            for (uint32_t j = 0; j < joints; ++j) {
                Joint& jt = layout.Joints(pose)[j];
                jt.rotation = Quat(next(), next(), next(), next());
                jt.position = zorvo::Vec<3>(next(), next(), next());
                jt.position.w = 99.0f;
                jt.scale = zorvo::Vec<4>(next(), next(), next(), next());
            }
        }
        std::memcpy(belowW, below, layout.size);
        std::memcpy(topW, top, layout.size);
        for (uint8_t* pose : {belowW, topW}) {
            layout.FlagsWord(pose) = PoseBuffer::HasJointWeights | PoseBuffer::HasUserWeights;
            // Explicit weights of 255 must behave like the missing arrays of the poses they were
            // copied from.
            std::memset(layout.JointWeights(pose), 255, joints);
        }
        // Copied before below is blended, since every blend here overwrites its first pose. The
        // top pose serves two blends, so the comparison relies on the blend only reading it.
        std::vector<uint8_t> byFactor(layout.size);
        std::memcpy(byFactor.data(), below, layout.size);
        // Operation 3 pairs with 1 and 4 with 2, so the operand order is the same. Weight 255 and
        // w = 1 give l = 1, the end of the interpolation.
        zorvo::BlendPoseBuffers(op - 2, 1.0f, layout, byFactor.data(), top, nullptr);
        // The factor 0.5 must have no effect on a full addition; if it were used, the result would
        // differ from the one at factor 1.
        zorvo::BlendPoseBuffers(op, 0.5f, layout, below, top, nullptr);
        zorvo::BlendPoseBuffers(op, 0.5f, layout, belowW, topW, nullptr);
        const Joint* want = layout.Joints(byFactor.data());
        // Compares whole joints, so the marker in the fourth translation float is covered as well.
        EXPECT_EQ(std::memcmp(layout.Joints(below), want, joints * sizeof(Joint)), 0)
            << "op " << op;
        EXPECT_EQ(std::memcmp(layout.Joints(belowW), want, joints * sizeof(Joint)), 0)
            << "op " << op;
        // The pose without weight arrays must also have received its result weights, 255 for each
        // joint.
        EXPECT_EQ(std::memcmp(layout.JointWeights(below), layout.JointWeights(belowW), joints), 0)
            << "op " << op;
    }
}

} // namespace

namespace {

// Poses of many joints: a cross-fade or a full addition of two such poses gives, joint by joint,
// what the blend of that joint alone gives (within the lanes' rounding), whatever the mix of joint
// weights; and joints whose weights are 255 in both poses blend exactly as without weight arrays.
TEST(PoseBlend, ManyJointsMatchTheJointAloneAndFullWeightsMatchNone) {
    // Lanes of sixteen (where the processor has AVX2), eight and four, and a tail of three.
    constexpr uint32_t kJoints = 47;
    const PoseBuffer layout = PoseBuffer::Layout(kJoints, 0);
    const PoseBuffer single = PoseBuffer::Layout(1, 0);
    // The 64 spare bytes cover a shift of up to 16 for the alignment and up to 15 bytes of
    // rounding after each of the first three poses, 61 at most.
    std::vector<uint8_t> memory(4 * layout.size + 64);
    // Moves up to the next multiple of 16. An address that is already aligned moves by a full 16,
    // which the spare bytes allow for.
    uint8_t* const base = memory.data() + (16 - reinterpret_cast<uintptr_t>(memory.data()) % 16);
    uint8_t* poses[4];
    for (uint32_t p = 0; p < 4; ++p) poses[p] = base + p * ((layout.size + 15) & ~size_t{15});
    // Writes a repeatable pose that depends only on the seed and the weights, so two poses with
    // the same seed differ in nothing but their weights. It is called again before each blend to
    // undo the previous one.
    const auto fill = [&](uint8_t* pose, uint32_t seed, const uint8_t* weights) {
        for (uint32_t j = 0; j < kJoints; ++j) {
            const float angle = 0.15f * (j + 1) + 0.9f * seed;
            Joint& joint = layout.Joints(pose)[j];
            joint.rotation =
                Quat(std::sin(angle) * 0.6f, std::cos(angle) * 0.48f, 0.0f, std::cos(angle * 0.5f));
            // The sine and cosine of one angle are never both zero, so the length is above 0 and
            // the division below is defined.
            const float n = std::sqrt(joint.rotation.x * joint.rotation.x +
                                      joint.rotation.y * joint.rotation.y +
                                      joint.rotation.w * joint.rotation.w);
            joint.rotation =
                Quat(joint.rotation.x / n, joint.rotation.y / n, 0.0f, joint.rotation.w / n);
            joint.position = zorvo::Vec<3>(0.1f * j, -0.2f * seed, 0.3f);
            joint.position.w = 99.0f;
            joint.scale = zorvo::Vec<4>(1.0f + 0.01f * j, 1.0f, 0.5f + seed, 1.0f);
            // Without weights the bytes are 0 and the flag is clear; a blend that read them anyway
            // would treat the joints as absent and fail the comparison.
            layout.JointWeights(pose)[j] = weights ? weights[j] : 0;
        }
        layout.FlagsWord(pose) = weights ? uint32_t{PoseBuffer::HasJointWeights} : 0u;
    };
    uint8_t mixed[kJoints], full[kJoints];
    for (uint32_t j = 0; j < kJoints; ++j) {
        // Joints 20 to 23 get 40, 90, 140 and 190, and the third then becomes 0; the others stay
        // at 255. One group of lanes thus mixes full, partial and zero weights while its
        // neighbours are uniform.
        mixed[j] = (j >= 20 && j < 24) ? static_cast<uint8_t>(40 + 50 * (j % 4)) : 255;
        full[j] = 255;
    }
    mixed[22] = 0;
    for (uint32_t op : {uint32_t{zorvo::BlendCrossFade}, uint32_t{zorvo::BlendAdd}}) {
        for (float w : {0.0f, 0.3f, 1.0f}) {
            // Full weights in both poses against no weight arrays: the same bits.
            fill(poses[0], 0, full);
            // Poses 0 and 2 hold the same joints, as do 1 and 3, so any difference after the two
            // blends comes from the handling of the weights.
            fill(poses[1], 1, full);
            fill(poses[2], 0, nullptr);
            fill(poses[3], 1, nullptr);
            zorvo::BlendPoseBuffers(op, w, layout, poses[0], poses[1], nullptr);
            zorvo::BlendPoseBuffers(op, w, layout, poses[2], poses[3], nullptr);
            for (uint32_t j = 0; j < kJoints; ++j) {
                const Joint& a = layout.Joints(poses[0])[j];
                const Joint& b = layout.Joints(poses[2])[j];
                const float got[4] = {a.rotation.x, a.rotation.y, a.rotation.z, a.rotation.w};
                const float want[4] = {b.rotation.x, b.rotation.y, b.rotation.z, b.rotation.w};
                EXPECT_EQ(std::memcmp(got, want, sizeof got), 0)
                    << "op " << op << " w " << w << " joint " << j;
                EXPECT_EQ(a.position.x, b.position.x);
                EXPECT_EQ(a.scale.z, b.scale.z);
                EXPECT_EQ(layout.JointWeights(poses[0])[j], layout.JointWeights(poses[2])[j]);
            }

            // Mixed weights, joint by joint against the blend of that joint alone.
            fill(poses[0], 0, mixed);
            // Fresh poses, since the blends above overwrote pose 0. The top pose has full weights,
            // so joint 22 is the case where only the second operand counts.
            fill(poses[1], 1, full);
            std::vector<uint8_t> one(2 * single.size + 32);
            // The same alignment as for base: a shift of up to 16 and up to 15 bytes of rounding
            // fit in the 32 spare bytes.
            uint8_t* const a1 = one.data() + (16 - reinterpret_cast<uintptr_t>(one.data()) % 16);
            uint8_t* const b1 = a1 + ((single.size + 15) & ~size_t{15});
            std::vector<Joint> expected(kJoints);
            std::vector<uint8_t> expectedWeight(kJoints);
            // Builds the expected joints one at a time. This has to run before the blend of the
            // whole pose, which overwrites the joints read here.
            for (uint32_t j = 0; j < kJoints; ++j) {
                single.Joints(a1)[0] = layout.Joints(poses[0])[j];
                single.Joints(b1)[0] = layout.Joints(poses[1])[j];
                single.JointWeights(a1)[0] = mixed[j];
                single.JointWeights(b1)[0] = 255;
                single.FlagsWord(a1) = single.FlagsWord(b1) = PoseBuffer::HasJointWeights;
                zorvo::BlendPoseBuffers(op, w, single, a1, b1, nullptr);
                expected[j] = single.Joints(a1)[0];
                expectedWeight[j] = single.JointWeights(a1)[0];
            }
            zorvo::BlendPoseBuffers(op, w, layout, poses[0], poses[1], nullptr);
            for (uint32_t j = 0; j < kJoints; ++j) {
                const Joint& g = layout.Joints(poses[0])[j];
                const auto got = zorvo::test::PoseValues(g);
                const auto want = zorvo::test::PoseValues(expected[j]);
                for (int k = 0; k < 11; ++k)
                    EXPECT_NEAR(got[k], want[k], 2e-6f)
                        << "op " << op << " w " << w << " joint " << j << " k " << k;
                EXPECT_EQ(layout.JointWeights(poses[0])[j], expectedWeight[j])
                    << "op " << op << " w " << w << " joint " << j;
                EXPECT_EQ(g.position.w, 99.0f) << "the fourth translation float is never written";
            }
        }
    }
}

} // namespace

namespace {

// Leaves out position.w, which the table of cases does not describe.
JointValue ValueOf(const Joint& j) {
    return {{j.rotation.x, j.rotation.y, j.rotation.z, j.rotation.w},
            {j.position.x, j.position.y, j.position.z},
            {j.scale.x, j.scale.y, j.scale.z, j.scale.w}};
}

// Random poses of joint counts around the lane widths, random weight bytes (0, 255 and between)
// or none, every operation and weights inside and outside 0 to 1: each joint as the table of
// cases gives it alone (slerps in double), its weight byte exactly, the fourth translation float
// and the joints the table leaves unchanged untouched.
TEST(PoseBlend, RandomPosesFollowTheTableJointByJoint) {
    std::mt19937 rng(38);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Scales stay between 0.5 and 2, so the subtraction never divides by a value near zero, where
    // the tolerance would no longer hold.
    std::uniform_real_distribution<float> size(0.5f, 2.0f);
    const auto randomJoint = [&] {
        Joint j;
        float q[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
        const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        j.rotation = Quat(q[0] / n, q[1] / n, q[2] / n, q[3] / n);
        j.position = zorvo::Vec<3>(unit(rng), unit(rng), unit(rng));
        j.position.w = 99.0f;
        j.scale = zorvo::Vec<4>(size(rng), size(rng), size(rng), 1.0f);
        return j;
    };
    // Favours the ends, since they choose the cases: one pick in six gives 0, two give 255 and
    // three give something between.
    const auto randomWeight = [&] {
        const int pick = std::uniform_int_distribution<int>(0, 5)(rng);
        return pick == 0 ? 0 : pick < 3 ? 255 : std::uniform_int_distribution<int>(1, 254)(rng);
    };
    for (uint32_t joints : {1u, 5u, 8u, 13u, 16u, 17u, 33u, 47u}) {
        const PoseBuffer layout = PoseBuffer::Layout(joints, 0);
        // Each half is more than the layout size and a multiple of 512, so the second pose, at the
        // size rounded up to 16, still fits.
        std::vector<PoseMemory> memory(2 * (layout.size / sizeof(PoseMemory) + 1));
        uint8_t* below = memory[0].bytes;
        uint8_t* top = below + (layout.size + 15) / 16 * 16;
        for (uint32_t op = 0; op <= 6; ++op) {
            for (float w : {0.0f, 0.3f, 1.0f, 1.6f, -0.4f}) {
                // Used as two bits: bit 0 gives the below pose a weight array, bit 1 the top pose.
                // Values 1 and 2 cover a blend where only one pose has weights.
                for (int weights = 0; weights < 4; ++weights) {
                    SCOPED_TRACE(testing::Message() << joints << " joints, op " << op << ", w " << w
                                                    << ", weights " << weights);
                    std::vector<Joint> left(joints), right(joints);
                    // Starts at 255, the value a pose without weights counts as, so the
                    // expectation below can read these in all four combinations.
                    std::vector<uint8_t> wl(joints, 255), wr(joints, 255);
                    for (uint32_t j = 0; j < joints; ++j) {
                        left[j] = randomJoint();
                        right[j] = randomJoint();
                        if (weights & 1) wl[j] = static_cast<uint8_t>(randomWeight());
                        if (weights & 2) wr[j] = static_cast<uint8_t>(randomWeight());
                    }
                    // The left and right vectors keep the inputs, since the blend overwrites the
                    // joints in below that the expectation needs.
                    std::copy(left.begin(), left.end(), layout.Joints(below));
                    std::copy(right.begin(), right.end(), layout.Joints(top));
                    // Copies of a Vec<3> leave its fourth float.
                    for (uint32_t j = 0; j < joints; ++j)
                        layout.Joints(below)[j].position.w = layout.Joints(top)[j].position.w =
                            99.0f;
                    std::memcpy(layout.JointWeights(below), wl.data(), joints);
                    std::memcpy(layout.JointWeights(top), wr.data(), joints);
                    layout.FlagsWord(below) = (weights & 1) ? PoseBuffer::HasJointWeights : 0u;
                    layout.FlagsWord(top) = (weights & 2) ? PoseBuffer::HasJointWeights : 0u;
                    zorvo::BlendPoseBuffers(op, w, layout, below, top, nullptr);

                    const bool swapped = op == 2 || op == 4 || op == 6;
                    // Factors outside 0 to 1 extrapolate: float slerps drift further from double.
                    const float tolerance = w >= 0.0f && w <= 1.0f ? 2e-6f : 2e-5f;
                    for (uint32_t j = 0; j < joints; ++j) {
                        // Back to operand order: for swapped operations A is the joint of the top
                        // pose. The target passed further down is left[j] in either case, because
                        // the result always lands in below.
                        const JointValue a = ValueOf(swapped ? right[j] : left[j]);
                        const JointValue b = ValueOf(swapped ? left[j] : right[j]);
                        const uint32_t wa = swapped ? wr[j] : wl[j];
                        const uint32_t wb = swapped ? wl[j] : wr[j];
                        const Expected e = ExpectedJoint(op, wa, wb, w, a, b, ValueOf(left[j]));
                        const Joint& g = layout.Joints(below)[j];
                        const auto got = zorvo::test::PoseValues(g);
                        const float* want[3] = {e.joint.r, e.joint.t, e.joint.s};
                        for (int k = 0; k < 11; ++k) {
                            // Maps the flat index to the three arrays: k = 5 reads translation 1
                            // and k = 8 reads scale 1.
                            const float v = k < 4   ? want[0][k]
                                            : k < 7 ? want[1][k - 4]
                                                    : want[2][k - 7];
                            ASSERT_NEAR(got[k], v, tolerance) << "joint " << j << " k " << k;
                        }
                        ASSERT_EQ(layout.JointWeights(below)[j], e.weight) << "joint " << j;
                        ASSERT_EQ(g.position.w, 99.0f) << "joint " << j;
                        // A joint that is not blended takes A's, B's or its own values whole.
                        if (!(wa > 0 && wb > 0))
                            for (int k = 0; k < 11; ++k) {
                                const float v = k < 4   ? want[0][k]
                                                : k < 7 ? want[1][k - 4]
                                                        : want[2][k - 7];
                                // Compares bytes, not values, so a copied joint must keep even the
                                // sign of a zero; a joint that went through arithmetic with a zero
                                // factor could lose it.
                                ASSERT_EQ(std::memcmp(&got[k], &v, 4), 0)
                                    << "joint " << j << " k " << k;
                            }
                    }
                }
            }
        }
    }
}

} // namespace

namespace {

// However a joint's neighbours make the blend take it (sixteen at a time with AVX2, eight in
// lanes, a short last group through padded copies, the scalar slerp for factors outside 0 to 1,
// runs of groups of one weight per pose, spans of groups by their joints' factors), it gets the
// bits it gets blended alone.
TEST(PoseBlend, EachJointHasTheBitsOfItsBlendAlone) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Three groups of sixteen and five joints over, so both the wide groups and a short last group
    // occur.
    constexpr uint32_t kJoints = 53;
    const PoseBuffer layout = PoseBuffer::Layout(kJoints, 0);
    const PoseBuffer single = PoseBuffer::Layout(1, 0);
    std::vector<PoseMemory> memory(2 * (layout.size / sizeof(PoseMemory) + 1));
    uint8_t* below = memory[0].bytes;
    uint8_t* top = below + (layout.size + 15) / 16 * 16;
    PoseMemory a1, b1;
    for (uint32_t op = 0; op <= 6; ++op)
        for (float w : {0.0f, 0.45f, 1.0f, 1.3f})
            for (int weights : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message()
                             << "op " << op << ", w " << w << ", weights " << weights);
                for (uint8_t* pose : {below, top}) {
                    for (uint32_t j = 0; j < kJoints; ++j) {
                        Joint& joint = layout.Joints(pose)[j];
                        float q[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
                        const float n =
                            std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                        joint.rotation = Quat(q[0] / n, q[1] / n, q[2] / n, q[3] / n);
                        joint.position = zorvo::Vec<3>(unit(rng), unit(rng), unit(rng));
                        // Scales of 0.5 to 2.5 keep the divisors of the subtraction away from
                        // zero.
                        joint.scale = zorvo::Vec<4>(1.5f + unit(rng), 1.5f + unit(rng), 1.0f, 1.0f);
                        // 1: weights on joints 32 and up only, the first groups full. 2: one
                        // weight per pose on joints 0 to 23, then joints that all blend (1 to
                        // 255), then any.
                        const int byte = std::uniform_int_distribution<int>(0, 300)(rng);
                        uint8_t weight = 255;
                        if (weights == 1 && j >= 32)
                            weight = static_cast<uint8_t>(std::min(byte, 255));
                        // The first 24 joints share one factor: for operation 0 at w = 0.45 it is
                        // (200 - 128 + 128 * 0.45) / 200 = 0.648. The next 24 take 1 + byte % 255,
                        // which is never 0, so they all blend, each with its own factor.
                        if (weights == 2)
                            weight = j < 24   ? (pose == below ? 128 : 200)
                                     : j < 48 ? static_cast<uint8_t>(1 + byte % 255)
                                              : static_cast<uint8_t>(std::min(byte, 255));
                        layout.JointWeights(pose)[j] = weight;
                    }
                    layout.FlagsWord(pose) = weights ? PoseBuffer::HasJointWeights : 0u;
                }
                std::vector<Joint> alone(kJoints);
                std::vector<uint8_t> aloneWeight(kJoints);
                // Blends each joint alone first, while below still holds the inputs.
                for (uint32_t j = 0; j < kJoints; ++j) {
                    single.Joints(a1.bytes)[0] = layout.Joints(below)[j];
                    single.Joints(b1.bytes)[0] = layout.Joints(top)[j];
                    single.JointWeights(a1.bytes)[0] = layout.JointWeights(below)[j];
                    single.JointWeights(b1.bytes)[0] = layout.JointWeights(top)[j];
                    // Both poses were given the same flags above, so copying the word from below
                    // suits the two single poses.
                    single.FlagsWord(a1.bytes) = single.FlagsWord(b1.bytes) =
                        layout.FlagsWord(below);
                    zorvo::BlendPoseBuffers(op, w, single, a1.bytes, b1.bytes, nullptr);
                    alone[j] = single.Joints(a1.bytes)[0];
                    aloneWeight[j] = single.JointWeights(a1.bytes)[0];
                }
                zorvo::BlendPoseBuffers(op, w, layout, below, top, nullptr);
                for (uint32_t j = 0; j < kJoints; ++j) {
                    const auto got = zorvo::test::PoseValues(layout.Joints(below)[j]);
                    const auto want = zorvo::test::PoseValues(alone[j]);
                    // Bit equality, unlike the tolerance used against the reference: a joint's
                    // result may not depend on its position in the pose or on its neighbours.
                    ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof got), 0) << "joint " << j;
                    ASSERT_EQ(layout.JointWeights(below)[j], aloneWeight[j]) << "joint " << j;
                }
            }
}

} // namespace

namespace {

// Both builds give the same bytes of every pose on random poses: joint counts around the lane
// widths, every operation, weights inside and outside 0 to 1, random joint weight bytes or none,
// and special quaternions (identical, opposite, signed zeros) among the random ones.
TEST(PoseBlend, BuildsGiveTheSameBytes) {
    // The Avx2 build is called by name below, and its instructions would fault on a processor
    // without them.
    if (!zorvo::ProcessorHasAvx2()) GTEST_SKIP() << "no AVX2 here: one build only";
    std::mt19937 rng(4338);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Makes a random joint that, one time in ten each, takes the rotation of other, its negation,
    // or an identity with signed zeros. The negation is the same rotation with a dot product of
    // -1, an edge case for the slerp.
    const auto randomJoint = [&](const Joint& other) {
        Joint j;
        const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
        float q[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
        const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        j.rotation = Quat(q[0] / n, q[1] / n, q[2] / n, q[3] / n);
        if (pick == 0) j.rotation = other.rotation;
        if (pick == 1)
            j.rotation =
                Quat(-other.rotation.x, -other.rotation.y, -other.rotation.z, -other.rotation.w);
        if (pick == 2) j.rotation = Quat(-0.0f, 0.0f, -0.0f, 1.0f);
        j.position = zorvo::Vec<3>(unit(rng), unit(rng), unit(rng));
        // A random fourth float instead of the marker; the comparison of whole poses below
        // includes it, so neither build may change it differently from the other.
        j.position.w = unit(rng);
        j.scale = zorvo::Vec<4>(1.5f + unit(rng), 1.5f + unit(rng), unit(rng), 1.0f);
        return j;
    };
    for (uint32_t joints : {1u, 7u, 8u, 15u, 16u, 24u, 33u, 64u, 71u}) {
        const PoseBuffer layout = PoseBuffer::Layout(joints, 0);
        const size_t stride = (layout.size + 15) & ~size_t{15};
        // A zeroed buffer for three poses: 0 and 2 receive the results of the two builds, and 1 is
        // the top pose for both.
        std::vector<PoseMemory> memory(3 * (stride / sizeof(PoseMemory) + 1));
        uint8_t* const poses[3] = {memory[0].bytes, memory[0].bytes + stride,
                                   memory[0].bytes + 2 * stride};
        for (uint32_t op = 0; op <= 6; ++op)
            for (float w : {0.0f, 0.6f, 1.0f, 1.4f, -0.3f})
                for (int weights = 0; weights < 4; ++weights) {
                    SCOPED_TRACE(testing::Message() << joints << " joints, op " << op << ", w " << w
                                                    << ", weights " << weights);
                    for (uint32_t j = 0; j < joints; ++j) {
                        // The first call sees what pose 1 held from the round before, which the
                        // next line replaces. The second sees the new joint of pose 0, so an equal
                        // or opposite rotation picked there belongs to the pair that is blended.
                        layout.Joints(poses[0])[j] = randomJoint(layout.Joints(poses[1])[j]);
                        layout.Joints(poses[1])[j] = randomJoint(layout.Joints(poses[0])[j]);
                        for (int p = 0; p < 2; ++p) {
                            // Clamping this range gives 0 for about one joint in five and 255 for
                            // more than one in four, so the copied and the full-weight cases turn
                            // up often.
                            const int byte = std::uniform_int_distribution<int>(-100, 400)(rng);
                            layout.JointWeights(poses[p])[j] =
                                static_cast<uint8_t>(std::clamp(byte, 0, 255));
                        }
                    }
                    for (int p = 0; p < 2; ++p)
                        layout.FlagsWord(poses[p]) =
                            (weights >> p) & 1 ? PoseBuffer::HasJointWeights : 0u;
                    // Copies the entire pose, flags and padding included, before either build
                    // writes, so both start from the same bytes and the final comparison can cover
                    // the full size.
                    std::memcpy(poses[2], poses[0], layout.size);
                    zorvo::BlendPoseBuffersWith(zorvo::PoseBlendBuild::Baseline, op, w, layout,
                                                poses[0], poses[1], nullptr);
                    zorvo::BlendPoseBuffersWith(zorvo::PoseBlendBuild::Avx2, op, w, layout,
                                                poses[2], poses[1], nullptr);
                    ASSERT_EQ(std::memcmp(poses[0], poses[2], layout.size), 0);
                }
    }
}

} // namespace
