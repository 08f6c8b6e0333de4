/*
 * Checks the conversion of local joint poses to 3 x 4 world matrices against references computed
 * independently in the test. A Skeleton couples parents and pose with the hierarchy entries that
 * the conversions walk, and World runs the plain or the scale-compensated conversion on it.
 * Results are then held against double-precision M4 products with a tolerance, against values
 * worked out by hand, or against ScalarWorld bit for bit. Matrices are 12 floats a joint,
 * row-major, with the translation at elements 3, 7 and 11. The random generators have fixed seeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <zorvo/core/Joint.h>
#include <zorvo/core/Mat.h>
#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>

#include "support/SkeletonBlobBuilder.h"

using namespace zorvo;
using zorvo::test::SkeletonBlobBuilder;

namespace {

// 4 x 4 in double, row-major.
struct M4 {
    // Zeroed at the start because the product below accumulates into a fresh M4 with +=.
    double m[4][4] = {};
    static M4 From(const Joint& j) {
        // The conversion gives floats grouped by column, so the copy transposes: the x translation
        // at f.m[12] (c = 3, row = 0) lands in r.m[0][3]. The reference's locals therefore carry
        // float rounding, and only the products are done in double.
        Mat<4, 4> f;
        Joint::ToMatrix(j, f);
        M4 r;
        // Mat groups are columns.
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row) r.m[row][c] = f.m[4 * c + row];
        return r;
    }
    // The parent goes on the left: parent * local takes a point from the joint's space to the
    // parent's first, then onwards.
    M4 operator*(const M4& b) const {
        M4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) r.m[i][j] += m[i][k] * b.m[k][j];
        return r;
    }
};

// The rotation is normalised because the matrix formula in ScalarLocal holds for unit quaternions
// only. Scales stay between 0.8 and 1.25, so that dividing by a parent's scale is well
// conditioned; without `scaled` the joint keeps its default scale.
Joint RandomJoint(std::mt19937& rng, bool scaled) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_real_distribution<float> s(0.8f, 1.25f);
    Joint j;
    float q[4] = {u(rng), u(rng), u(rng), u(rng)};
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    j.rotation = Quat(q[0] / n, q[1] / n, q[2] / n, q[3] / n);
    j.position = Vec<3>(u(rng), u(rng), u(rng));
    if (scaled) j.scale = Vec<4>(s(rng), s(rng), s(rng), 1.0f);
    return j;
}

// Takes a pointer to a joint's first float and measures one column, whose elements lie 4 apart.
// With an orthonormal rotation this length is the size of the scale left along that axis.
float AxisLength(const float* m, int column) {
    return std::sqrt(m[column] * m[column] + m[4 + column] * m[4 + column] +
                     m[8 + column] * m[8 + column]);
}

// Parents and pose are indexed by joint, with -1 for a root. The entries are a flat list of
// (joint, parent) pairs, hence the division by 2. Padding can make NumEntries larger than
// NumJoints, so matrix buffers must be sized by joints and the walk by entries.
struct Skeleton {
    std::vector<int> parents;
    std::vector<Joint> pose;
    std::vector<uint16_t> entries;
    uint32_t NumEntries() const { return static_cast<uint32_t>(entries.size() / 2); }
    uint32_t NumJoints() const { return static_cast<uint32_t>(parents.size()); }
};

Skeleton MakeSkeleton(std::vector<int> parents, std::vector<Joint> pose) {
    Skeleton s{parents, pose, SkeletonBlobBuilder(parents).HierarchyEntries()};
    return s;
}

std::vector<float> World(const Skeleton& s, const Joint& root, bool compensated) {
    // The -99 filler makes a joint that a conversion leaves unwritten show up as a wrong value
    // rather than a plausible zero.
    std::vector<float> out(12 * s.NumJoints(), -99.0f);
    if (compensated) {
        CalcWorldJointMatrices(out.data(), s.pose.data(), root, s.entries.data(), s.NumEntries());
    } else {
        // The plain conversion is also told how many joints the output holds and reports success;
        // the compensated call above takes no such count.
        EXPECT_TRUE(LocalJointsToWorldMatrices(s.pose.data(), root, s.entries.data(),
                                               s.NumEntries(), out.data(), s.NumJoints()));
    }
    return out;
}

// The plain scalar statement of LocalJointsToWorldMatrices: local = T x R x S by the
// unit-quaternion formula, world = parent world x local with each sum taken left to right.
void ScalarLocal(const Joint& j, float* m) {
    // The expected values are compared bit for bit, so the order of the operations matters:
    // regrouping a sum here could change the last bit.
    const float x = j.rotation.x, y = j.rotation.y, z = j.rotation.z, w = j.rotation.w;
    const float sx = j.scale.x, sy = j.scale.y, sz = j.scale.z;
    // Scale is the rightmost factor, so each scale component multiplies a whole column and leaves
    // the translation alone. For a half turn about z (z = 1, w = 0) the first element is (1 - 0 -
    // 2) * sx = -sx.
    const float r[12] = {
        (1.0f - 2.0f * y * y - 2.0f * z * z) * sx, (2.0f * x * y - 2.0f * z * w) * sy,
        (2.0f * x * z + 2.0f * y * w) * sz,        j.position.x,
        (2.0f * x * y + 2.0f * z * w) * sx,        (1.0f - 2.0f * x * x - 2.0f * z * z) * sy,
        (2.0f * y * z - 2.0f * x * w) * sz,        j.position.y,
        (2.0f * x * z - 2.0f * y * w) * sx,        (2.0f * y * z + 2.0f * x * w) * sy,
        (1.0f - 2.0f * x * x - 2.0f * y * y) * sz, j.position.z};
    std::copy(r, r + 12, m);
}

// Multiplies two affine 3 x 4 matrices with an implied last row 0 0 0 1. The output must not
// overlap an input, as rows are written while the inputs are still being read.
void ScalarMul(const float* a, const float* b, float* out) {
    for (int i = 0; i < 3; ++i) {
        const float* r = a + 4 * i;
        // The r[3] * 0 term of a full 4 x 4 product is left out on purpose: adding +0 to a sum of
        // -0 would give +0 and change the bits.
        for (int c = 0; c < 3; ++c)
            out[4 * i + c] = r[0] * b[c] + r[1] * b[4 + c] + r[2] * b[8 + c];
        out[4 * i + 3] = r[0] * b[3] + r[1] * b[7] + r[2] * b[11] + r[3];
    }
}

// Joints in any order: each one's chain is worked out before it (memoised).
std::vector<float> ScalarWorld(const std::vector<int>& parents, const std::vector<Joint>& pose,
                               const Joint& root) {
    // Sized once and not resized afterwards, so the pointers into it stay valid through the
    // recursion.
    std::vector<float> want(12 * parents.size());
    std::vector<bool> done(parents.size(), false);
    float rootMatrix[12];
    ScalarLocal(root, rootMatrix);
    // The lambda takes itself as an argument in order to recurse. It relies on the parents forming
    // no cycle, and its depth is the length of the unfinished chain above the joint.
    const auto visit = [&](auto& self, int i) -> void {
        if (done[i]) return;
        if (parents[i] >= 0) self(self, parents[i]);
        float l[12];
        ScalarLocal(pose[i], l);
        // A root multiplies onto the root joint's matrix; otherwise the parent's matrix is ready,
        // because the recursion above has finished it.
        ScalarMul(parents[i] < 0 ? rootMatrix : &want[12 * parents[i]], l, &want[12 * i]);
        done[i] = true;
    };
    for (size_t i = 0; i < parents.size(); ++i) visit(visit, int(i));
    return want;
}

// Compares the bit patterns as integers, because float equality takes -0 and +0 for equal. The
// size check comes first so that the loop cannot index past the shorter list.
void ExpectSameBits(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        uint32_t a, b;
        std::memcpy(&a, &got[k], 4);
        std::memcpy(&b, &want[k], 4);
        EXPECT_EQ(a, b) << "joint " << k / 12 << " element " << k % 12 << ": " << got[k] << " vs "
                        << want[k];
    }
}

} // namespace

TEST(JointMatricesTest, MatchesADoublePrecisionReferenceOnARandomTree) {
    std::mt19937 rng(1234);
    std::vector<int> parents{-1};
    // Each parent is drawn from the lower indices, which lets the reference loops below run in
    // plain index order.
    for (int i = 1; i < 20; ++i)
        parents.push_back(std::uniform_int_distribution<int>(0, i - 1)(rng));
    std::vector<Joint> pose;
    for (int i = 0; i < 20; ++i) pose.push_back(RandomJoint(rng, true));
    const Skeleton s = MakeSkeleton(parents, pose);
    const Joint root = RandomJoint(rng, true);

    // Without compensation the world matrix is root x the locals down the chain.
    std::vector<M4> ref(20);
    for (int i = 0; i < 20; ++i) {
        const M4 parent = parents[i] < 0 ? M4::From(root) : ref[parents[i]];
        ref[i] = parent * M4::From(pose[i]);
    }
    const std::vector<float> world = World(s, root, false);
    for (int i = 0; i < 20; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(world[12 * i + 4 * r + c], ref[i].m[r][c], 1e-5) << i;

    // With compensation the parent's linear part is divided column by column by the parent's
    // local scale before the child's rotation and scale; the position uses the plain parent.
    std::vector<M4> comp(20);
    for (int i = 0; i < 20; ++i) {
        const bool isRoot = parents[i] < 0;
        const M4 p = isRoot ? M4::From(root) : comp[parents[i]];
        const M4 local = M4::From(pose[i]);
        M4 w;
        // A root's parent entry is 0xFFFF (bit 15 set): no compensation.
        const Vec<4> ps = isRoot ? Vec<4>(1, 1, 1, 1) : pose[parents[i]].scale;
        // RandomJoint's scales are never near zero, so these reciprocals are finite.
        const double c[3] = {1.0 / ps.x, 1.0 / ps.y, 1.0 / ps.z};
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col)
                for (int k = 0; k < 3; ++k) w.m[r][col] += p.m[r][k] * c[k] * local.m[k][col];
            w.m[r][3] = p.m[r][3];
            for (int k = 0; k < 3; ++k) w.m[r][3] += p.m[r][k] * local.m[k][3];
        }
        // The stored matrix still contains the joint's own scale; its children divide that out in
        // turn, so scale does not build up in the linear parts down the chain.
        comp[i] = w;
    }
    const std::vector<float> compensated = World(s, root, true);
    for (int i = 0; i < 20; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(compensated[12 * i + 4 * r + c], comp[i].m[r][c], 1e-5) << i;
}

// Translations simply add up when nothing rotates or scales: joint 2 ends at x = 1 + 2 + 3 = 6, y
// = 0 + 2 + 4 = 6, z = -3. Unit scales make both conversions agree.
TEST(JointMatricesTest, IdentityRotationsGivePrefixSums) {
    std::vector<Joint> pose(5);
    for (int i = 0; i < 5; ++i) pose[i].position = Vec<3>(float(i + 1), float(2 * i), -1.0f);
    const Skeleton s = MakeSkeleton({-1, 0, 1, 2, 3}, pose);
    for (bool compensated : {false, true}) {
        const std::vector<float> w = World(s, Joint(), compensated);
        float sum[3] = {0, 0, 0};
        for (int i = 0; i < 5; ++i) {
            sum[0] += float(i + 1);
            sum[1] += float(2 * i);
            sum[2] -= 1.0f;
            EXPECT_FLOAT_EQ(w[12 * i + 3], sum[0]);
            EXPECT_FLOAT_EQ(w[12 * i + 7], sum[1]);
            EXPECT_FLOAT_EQ(w[12 * i + 11], sum[2]);
            EXPECT_FLOAT_EQ(w[12 * i + 0], 1.0f);
            EXPECT_FLOAT_EQ(w[12 * i + 5], 1.0f);
        }
    }
}

TEST(JointMatricesTest, ParentScaleReachesPositionButCompensationKeepsTheChildSize) {
    std::vector<Joint> pose(2);
    pose[0].scale = Vec<4>(2, 2, 2, 1);
    pose[1].position = Vec<3>(1, 0, 0);
    const Skeleton plain = MakeSkeleton({-1, 0}, pose);

    const std::vector<float> local = World(plain, Joint(), false);
    const std::vector<float> comp = World(plain, Joint(), true);
    // The child's offset of 1 passes through the parent's scale of 2 in both modes. Its axes
    // measure 2 * 1 = 2 without compensation and 2 * (1 / 2) * 1 = 1 with it.
    EXPECT_FLOAT_EQ(local[12 + 3], 2.0f);
    EXPECT_FLOAT_EQ(comp[12 + 3], 2.0f);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_FLOAT_EQ(AxisLength(&local[12], axis), 2.0f);
        EXPECT_FLOAT_EQ(AxisLength(&comp[12], axis), 1.0f);
    }

    // Bit 15 on the child's parent entry turns compensation off.
    Skeleton flagged = plain;
    flagged.entries = SkeletonBlobBuilder({-1, 0}).NoScaleCompensation(1).HierarchyEntries();
    const std::vector<float> off = World(flagged, Joint(), true);
    for (int axis = 0; axis < 3; ++axis) EXPECT_FLOAT_EQ(AxisLength(&off[12], axis), 2.0f);
    // ... which the plain conversion ignores.
    EXPECT_EQ(World(flagged, Joint(), false), local);
}

TEST(JointMatricesTest, PaddedQuadsGiveTheUnpaddedResult) {
    std::mt19937 rng(99);
    std::vector<Joint> pose;
    for (int i = 0; i < 7; ++i) pose.push_back(RandomJoint(rng, true));
    const Skeleton padded = MakeSkeleton({-1, 0, 0, 1, 1, 1, 1}, pose);
    // Quads {0 0 0 0}, {1 2 2 2}, {3 4 5 6}.
    ASSERT_EQ(padded.NumEntries(), 12u);
    // The pairs are rewritten by hand, one a joint, with parents still ahead of their children.
    // The levels of 1, 2 and 4 joints take 12 padded entries but 7 here, which is no multiple of
    // four; a repeated joint must not alter the result, so equality is exact.
    Skeleton unpadded = padded;
    unpadded.entries.clear();
    const int parents[7] = {-1, 0, 0, 1, 1, 1, 1};
    for (int i = 0; i < 7; ++i) {
        unpadded.entries.push_back(uint16_t(i));
        unpadded.entries.push_back(parents[i] < 0 ? 0xFFFF : uint16_t(parents[i]));
    }
    const Joint root = RandomJoint(rng, true);
    for (bool compensated : {false, true})
        EXPECT_EQ(World(padded, root, compensated), World(unpadded, root, compensated));
}

TEST(JointMatricesTest, InverseRestMatricesGiveIdentitySkinning) {
    std::mt19937 rng(7);
    std::vector<Joint> pose;
    for (int i = 0; i < 6; ++i) pose.push_back(RandomJoint(rng, true));
    const Skeleton s = MakeSkeleton({-1, 0, 1, 1, 3, 0}, pose);
    const Joint root = RandomJoint(rng, false);
    const std::vector<float> world = World(s, root, true);

    std::vector<float> inbind(world.size());
    for (uint32_t j = 0; j < s.NumJoints(); ++j) {
        // Expand to 4 x 4 (groups are columns), invert, store back as 3 x 4 rows.
        Mat<4, 4> m;
        // The row dropped from the 3 x 4 form is put back as 0 0 0 1; the comparison c == 3
        // supplies the 1.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                m.m[4 * c + r] = r < 3 ? world[12 * j + 4 * r + c] : (c == 3);
        const Mat<4, 4> inv = m.Inverse();
        // An affine matrix has an affine inverse, so its last row is again 0 0 0 1 and can be
        // dropped.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) inbind[12 * j + 4 * r + c] = inv.m[4 * c + r];
    }
    std::vector<float> skin(world.size());
    CalcSkinMatrices(skin.data(), world.data(), inbind.data(), s.NumJoints());
    for (uint32_t j = 0; j < s.NumJoints(); ++j)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(skin[12 * j + 4 * r + c], r == c ? 1.0f : 0.0f, 1e-5) << j;
}

// The scratch list grows for a larger skeleton and keeps serving smaller ones.
TEST(JointMatricesTest, ScratchListGrowsAcrossSkeletons) {
    // The order of sizes matters: 300 and 1000 each exceed what came before, and 2 and 5 follow
    // them with far smaller needs.
    for (int n : {3, 300, 2, 1000, 5}) {
        SCOPED_TRACE(n);
        std::vector<int> parents{-1};
        for (int i = 1; i < n; ++i) parents.push_back(i - 1);
        std::vector<Joint> pose(static_cast<size_t>(n));
        for (Joint& j : pose) j.position = Vec<3>(0, 1, 0);
        const std::vector<float> w = World(MakeSkeleton(parents, pose), Joint(), false);
        // Each joint of the chain adds 1 to y, so the last one stands at n, which a float holds
        // exactly at these sizes.
        EXPECT_FLOAT_EQ(w[12 * (n - 1) + 7], float(n - 1) + 1.0f);
    }
}

// The world matrices are the float products of the locals in the order root x ... x joint, with
// each sum taken left to right: the bits of a plain scalar product, signed zeros included (joints
// with zero components and negative scales give -0 terms).
TEST(JointMatricesTest, WorldMatricesHaveTheBitsOfTheScalarProducts) {
    std::mt19937 rng(99);
    const std::vector<int> parents{-1, 0, 1, 1, 0, 4, 5, 2, 7};
    std::vector<Joint> pose;
    for (size_t i = 0; i < parents.size(); ++i) {
        Joint j = RandomJoint(rng, true);
        // Joints 0, 1, 3, 4, 6 and 7 get an identity rotation with a mirrored y axis, those with
        // odd indices a -0 in the quaternion; 2, 5 and 8 keep a random rotation under negative
        // scales.
        if (i % 3 != 2) {
            j.rotation = Quat(0.0f, i % 2 ? -0.0f : 0.0f, 0.0f, 1.0f);
            j.scale = Vec<4>(1.0f, -1.0f, 1.0f, 1.0f);
        }
        if (i % 3 == 2) j.scale = Vec<4>(-1.0f, 2.0f, -0.5f, 1.0f);
        if (i % 4 == 3) j.position = Vec<3>(-0.0f, 0.0f, 0.25f);
        pose.push_back(j);
    }
    const Skeleton s = MakeSkeleton(parents, pose);
    Joint root;
    root.position = Vec<3>(0.5f, -0.0f, 0.0f);

    ExpectSameBits(World(s, root, false), ScalarWorld(parents, pose, root));
}

// Both builds of the conversion against the plain scalar statement on random skeletons: joint
// counts around the lane widths (odd ones included), parents before or after their children in
// index order, scales of both signs, random roots.
TEST(JointMatricesTest, EveryBuildHasTheScalarBitsOnRandomSkeletons) {
    std::vector<JointMatrixBuild> builds{JointMatrixBuild::Baseline};
    // AVX2 instructions would fault on a processor without them, so that build joins only where it
    // can run.
    if (ProcessorHasAvx2()) builds.push_back(JointMatrixBuild::Avx2);
    std::mt19937 rng(2026);
    // Counts lie on or beside 4, 8, 16, 32, 64 and 256, so that both full groups and leftovers
    // occur.
    const uint32_t counts[] = {1,  2,  3,  4,  5,  7,  8,  9,   11,  12, 13,
                               15, 16, 17, 31, 33, 64, 67, 100, 255, 256};
    for (uint32_t n : counts) {
        // Rounds differ in kind: round 0 has an unscaled root joint, round 1 scales of both signs,
        // and round 2 more roots.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << n << " joints, round " << round);
            // A random tree over a random order of the indices: joint order[i] hangs under one of
            // order[0 .. i - 1], or is a root.
            std::vector<int> order(n);
            for (uint32_t i = 0; i < n; ++i) order[i] = int(i);
            std::shuffle(order.begin(), order.end(), rng);
            std::vector<int> parents(n, -1);
            for (uint32_t i = 1; i < n; ++i) {
                // A pick of -1 makes a root, and another pick names a joint earlier in the
                // shuffled order, so no cycle can arise although a parent's index may exceed its
                // child's. In round 2 a pick of 0 also gives a root.
                const int pick = std::uniform_int_distribution<int>(-1, int(i) - 1)(rng);
                parents[order[i]] = pick < 0 || (pick == 0 && round == 2) ? -1 : order[pick];
            }
            std::vector<Joint> pose;
            std::uniform_real_distribution<float> scale(-2.0f, 2.0f);
            for (uint32_t i = 0; i < n; ++i) {
                Joint j = RandomJoint(rng, true);
                if (round == 1) j.scale = Vec<4>(scale(rng), scale(rng), scale(rng), 1.0f);
                pose.push_back(j);
            }
            const Skeleton s = MakeSkeleton(parents, pose);
            const Joint root = RandomJoint(rng, round != 0);
            const std::vector<float> want = ScalarWorld(parents, pose, root);
            for (JointMatrixBuild build : builds) {
                SCOPED_TRACE(build == JointMatrixBuild::Avx2 ? "AVX2" : "baseline");
                // Filled anew for each build, so that one build's results cannot stand in for
                // joints the next fails to write.
                std::vector<float> world(want.size(), -99.0f);
                ASSERT_TRUE(LocalJointsToWorldMatricesWith(
                    build, s.pose.data(), root, s.entries.data(), s.NumEntries(), world.data(), n));
                ExpectSameBits(world, want);
            }
        }
    }
}
