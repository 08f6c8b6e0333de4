/*
 * Tests the evaluation of blend trees into world matrices, user channels and local joints, the
 * flattening of trees into command lists, and the table of 64 tree templates. The fixture builds
 * one small skeleton and three animation blobs, and its tests pass them through a single run
 * helper whose results are compared with each other or with the base pose. Much is therefore
 * checked by equivalence: a small work buffer against a large one, a degenerate tree against its
 * surviving leaf, a template against a simpler tree. The flattening and template tests need no
 * skeleton and inspect nodes directly. The last test compares decoding with and without kept keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/KeptKeys.h>
#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/anim/PoseBuffer.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>

#include "support/AnimationBlobEncoder.h"
#include "support/PoseValues.h"
#include "support/SkeletonBlobBuilder.h"

namespace zt = zorvo::test;
using zorvo::BlendCommand;
using zorvo::BlendTreeBranch;
using zorvo::BlendTreeLeaf;
using zorvo::Joint;
using zorvo::Quat;

namespace {

// Builds a child reference to a leaf: bit 15 marks a leaf, bit 14 a branch, and the low 14 bits
// hold the index. L(3) is 0x8003 and B(1) is 0x4001. A value with neither bit set, such as 0,
// refers to no node.
constexpr uint16_t L(uint16_t i) { return 0x8000 + i; }
constexpr uint16_t B(uint16_t i) { return 0x4000 + i; }

// The three outputs of one evaluation. Run and Base both fill `local` with kJoints entries, which
// the comparison relies on when it walks the two joint lists side by side.
struct Result {
    std::vector<float> world;
    std::vector<float> user;
    std::vector<Joint> local;
    // Within `tolerance` (0: bit-equal); the fourth position float is not part of a pose.
    bool Near(const Result& o, float tolerance) const {
        // A NaN on either side makes this false, so a result holding one is not even equal to
        // itself.
        auto close = [tolerance](float a, float b) { return std::fabs(a - b) <= tolerance; };
        if (world.size() != o.world.size() || user.size() != o.user.size()) return false;
        for (size_t i = 0; i < world.size(); ++i)
            if (!close(world[i], o.world[i])) return false;
        for (size_t i = 0; i < user.size(); ++i)
            if (!close(user[i], o.user[i])) return false;
        for (size_t j = 0; j < local.size(); ++j) {
            const auto x = zorvo::test::PoseValues(local[j]),
                       y = zorvo::test::PoseValues(o.local[j]);
            for (int k = 0; k < 11; ++k)
                if (!close(x[k], y[k])) return false;
        }
        return true;
    }
    bool operator==(const Result& o) const { return Near(o, 0.0f); }
};

class Pipeline : public ::testing::Test {
protected:
    // SetUp's parent list has one entry per joint, so changing kJoints means changing that list
    // too.
    static constexpr uint32_t kJoints = 4, kUser = 2;

    void SetUp() override {
        // The parents form a chain, 0 to 1 to 2 to 3, so an error in one joint's local pose
        // carries into the world matrices of the joints below it.
        zt::SkeletonBlobBuilder builder({-1, 0, 1, 2});
        for (uint32_t j = 0; j < kJoints; ++j) {
            Joint base;
            // Each joint gets its own offset, 1 to 4 along the first axis, so base poses of
            // swapped joints would not compare equal.
            base.position = zorvo::Vec<3>(1.0f + j, 0.0f, 0.0f);
            builder.BasePose(j, base);
        }
        builder.UserChannels(kUser);
        skeleton_ = zt::AlignedBytes(builder.Build());
        // Fixes the blob indices the tests use: 0 is the unpacked sample, 1 the packed one, and 2
        // is the altered unpacked animation added below.
        for (bool packed : {false, true}) {
            const auto enc = zt::EncodeAnimationBlob(zt::SampleAnimationInput(packed));
            blobs_.emplace_back(enc.bytes.data(), enc.bytes.size());
        }
        // A third animation: the sample with other values and no weights.
        zt::AnimationBlobInput third = zt::SampleAnimationInput(false);
        third.jointWeights.clear();
        for (auto& ch : third.channels)
            for (auto& key : ch.keys)
                if (ch.cls != zt::AnimClass::R) key.value[0] += 0.5f;
        const auto enc = zt::EncodeAnimationBlob(third);
        blobs_.emplace_back(enc.bytes.data(), enc.bytes.size());
    }

    const zorvo::AnimSkeleton* Skeleton() const {
        return reinterpret_cast<const zorvo::AnimSkeleton*>(skeleton_.data());
    }

    // Makes a leaf that samples the given blob at `time`. The final 0 is the kept-keys pointer, so
    // these leaves decode without any; the kept-keys test builds its leaves by hand to set it.
    BlendTreeLeaf Leaf(size_t blob, float time, uint16_t flags = 0) const {
        uint16_t headerSize;
        // The blob stores its header size as a 16-bit value at byte 12. Copying it out avoids
        // reading through a cast pointer.
        std::memcpy(&headerSize, blobs_[blob].data() + 12, 2);
        return {blobs_[blob].data(), headerSize, flags, time, 0};
    }

    // Evaluates with a work buffer of `workSize` bytes (0: 512 KiB).
    Result Run(const std::vector<BlendTreeBranch>& branches,
               const std::vector<BlendTreeLeaf>& leaves, uint64_t workSize = 0,
               zorvo::AnimScratchContext* context = nullptr) {
        if (workSize == 0) workSize = 524288;
        // Rounds up to whole 16-byte blocks and zeroes them, so nothing from an earlier run is
        // left in the buffer. The call below still passes the exact `workSize`, which is what
        // decides how many pose slots fit.
        work_.assign(workSize / 16 + 1, Block{});
        Result r;
        // The -7 fill makes an output that was never written stand out: Base expects 0 in the user
        // channels, so an untouched array cannot pass for a base pose.
        r.world.assign(12 * kJoints, -7.0f);
        r.user.assign(kUser, -7.0f);
        r.local.assign(kJoints, Joint());
        zorvo::ProcessBlendTree(r.world.data(), context, 0, Skeleton(), branches.data(),
                                static_cast<uint32_t>(branches.size()), leaves.data(),
                                static_cast<uint32_t>(leaves.size()), root_, work_.data(), workSize,
                                r.user.data(), r.local.data());
        return r;
    }

    // The skeleton's base pose under the root, as the pipeline poses it when it cannot evaluate.
    Result Base() const {
        // User channels are expected to be 0 in the base pose. The world matrices are computed
        // here with the same function and root as in the pipeline, so exact comparison is
        // possible.
        Result r;
        r.world.assign(12 * kJoints, 0.0f);
        r.user.assign(kUser, 0.0f);
        const auto* base = zorvo::AnimSkeleton::BasePose(skeleton_.data());
        r.local.assign(base, base + kJoints);
        zorvo::LocalJointsToWorldMatrices(
            base, root_, zorvo::AnimSkeleton::Hierarchy(skeleton_.data()),
            4 * zorvo::AnimSkeleton::NumQuads(skeleton_.data()), r.world.data(), kJoints);
        return r;
    }

    // Work size that leaves room for exactly `slots` poses of this skeleton after the fixed DMA
    // buffers. Widening `slots` first keeps the product in 64 bits.
    uint64_t RingBytes(uint32_t slots) const {
        return zorvo::AnimDmaBuffersSize +
               uint64_t{slots} * zorvo::PoseBuffer::Size(kJoints, kUser);
    }

    // Gives vectors of blocks 16-byte aligned storage, as the work, overflow and pose buffers
    // need; their lengths are therefore byte counts divided by 16.
    struct alignas(16) Block {
        uint8_t b[16];
    };
    zt::AlignedBytes skeleton_;
    std::vector<zt::AlignedBytes> blobs_;
    std::vector<Block> work_;
    // A root that both moves and turns, so a result that left the root out would differ from the
    // expected matrices.
    Joint root_ = [] {
        Joint j;
        j.position = zorvo::Vec<3>(0.5f, -1.0f, 2.0f);
        j.rotation = Quat::RotationY(0.3f);
        return j;
    }();
};

TEST_F(Pipeline, OneLeafIsItsSampledPoseUnderTheRoot) {
    const Result r = Run({}, {Leaf(0, 0.2f)});
    // Recomputes the matrices from the returned local joints, which ties the two outputs of the
    // same run together.
    std::vector<float> world(12 * kJoints);
    zorvo::LocalJointsToWorldMatrices(
        r.local.data(), root_, zorvo::AnimSkeleton::Hierarchy(skeleton_.data()),
        4 * zorvo::AnimSkeleton::NumQuads(skeleton_.data()), world.data(), kJoints);
    EXPECT_EQ(r.world, world);
    EXPECT_NE(r.user[0], 0.0f);
    EXPECT_FALSE(r == Base());
}

TEST_F(Pipeline, RingSizes) {
    EXPECT_EQ(zorvo::PoseBuffer::Size(100, 0), 5136u);
    // The slots come from what is left after the DMA buffers: (524288 - 49920) / 5136 is 92.36,
    // rounded down to 92. A buffer smaller than the DMA buffers gives 0 slots instead of wrapping
    // below zero.
    EXPECT_EQ(zorvo::AnimRingSlots(524288, 100, 0), 92u);
    EXPECT_EQ(zorvo::AnimDmaBuffersSize, 49920u);
    EXPECT_EQ(zorvo::AnimRingSlots(49919, 100, 0), 0u);
    EXPECT_EQ(zorvo::AnimRingSlots(0, 1, 0), 0u);
}

// B0 = 3(L0, B1); B1 = 3(L1, B2); B2 = 0(L2, L3): four poses on the stack at once.
std::vector<BlendTreeBranch> DepthFourTree() {
    // Each initializer lists operation, left child, right child, flags, weight and reserved. Every
    // left child is a leaf that must wait on the stack while the right side is evaluated, so the
    // order L0, L1, L2, L3 piles up four poses before the first blend.
    return {{3, L(0), B(1), 0, 0.0f, 0}, {3, L(1), B(2), 0, 0.0f, 0}, {0, L(2), L(3), 0, 0.4f, 0}};
}

TEST_F(Pipeline, SmallRingWrapsAndMatchesTheFullBuffer) {
    const std::vector<BlendTreeLeaf> leaves = {Leaf(0, 0.1f), Leaf(1, 0.35f), Leaf(2, 0.5f),
                                               Leaf(0, 0.6f)};
    const Result full = Run(DepthFourTree(), leaves);
    // Five slots are one more than the four poses stacked at once. The result must match exactly,
    // so reusing slots may not disturb a pose that is still waiting.
    const Result five = Run(DepthFourTree(), leaves, RingBytes(5));
    EXPECT_TRUE(five == full);
    EXPECT_FALSE(full == Base());
    // Fewer than five slots, or a buffer below the DMA buffers: the base pose.
    EXPECT_TRUE(Run(DepthFourTree(), leaves, RingBytes(4)) == Base());
    EXPECT_TRUE(Run(DepthFourTree(), leaves, 40000) == Base());
}

TEST_F(Pipeline, TooDeepTreesNeedTheirOwnOverflowMemory) {
    // Six poses deep: a chain of additive branches.
    const std::vector<BlendTreeBranch> chain = {{3, L(0), B(1), 0, 0.0f, 0},
                                                {3, L(1), B(2), 0, 0.0f, 0},
                                                {3, L(2), B(3), 0, 0.0f, 0},
                                                {3, L(3), B(4), 0, 0.0f, 0},
                                                {0, L(4), L(5), 0, 0.5f, 0}};
    std::vector<BlendTreeLeaf> leaves;
    // Cycles through the three blobs at times 0 to 0.25. Leaves 0 and 3 share a blob but differ in
    // time, so all six leaves are distinct inputs.
    for (int i = 0; i < 6; ++i) leaves.push_back(Leaf(i % 3, 0.05f * i));
    const Result full = Run(chain, leaves);

    // No overflow: refused, the base pose.
    EXPECT_TRUE(Run(chain, leaves, RingBytes(5)) == Base());
    // An overflow entry inside the work buffer would spill onto live data: treated as absent.
    zorvo::AnimScratchContext context{};
    const uint64_t small = RingBytes(5);
    // Run assigns the same number of blocks again, which fits the existing capacity, so the vector
    // does not reallocate and the pointer stored in the context still points into the work buffer
    // during the call.
    work_.assign(small / 16 + 1, Block{});
    context.entries[0] = {small, work_.data()};
    EXPECT_TRUE(Run(chain, leaves, small, &context) == Base());
    // Its own memory: two spilled poses, the same result as the full buffer.
    std::vector<Block> overflow(2 * zorvo::PoseBuffer::Size(kJoints, kUser) / 16);
    // The entry's size is in bytes. Two poses are enough here: six stacked poses plus one need
    // seven slots, and the ring holds five.
    context.entries[0] = {overflow.size() * 16, overflow.data()};
    EXPECT_TRUE(Run(chain, leaves, small, &context) == full);
}

TEST_F(Pipeline, WrongTagPrintsOneLineAndPushesTheBasePose) {
    zt::AlignedBytes bad(blobs_[0].data(), blobs_[0].size());
    // Only the copy is altered, so the fixture's blob stays usable. The header size at byte 12 is
    // untouched, which leaves the tag as the one thing wrong with this leaf.
    bad.data()[0] = 'x';
    BlendTreeLeaf leaf = Leaf(0, 0.3f);
    leaf.animation = bad.data();
    testing::internal::CaptureStdout();
    const Result r = Run({}, {leaf});
    // Comparing the whole captured text also proves that the message is printed just once for the
    // run.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "anim: unexpected animation tag\n");
    EXPECT_TRUE(r == Base());
}

TEST_F(Pipeline, BranchRules) {
    // The expected outcome for the cases below in which only the left leaf contributes. Their
    // weight of 1.0 and the different second leaf would make an unwanted blend visible.
    const Result left = Run({}, {Leaf(0, 0.3f)});
    const std::vector<BlendTreeLeaf> two = {Leaf(0, 0.3f), Leaf(1, 0.4f)};
    // Operation 7 pops the right child without blending.
    EXPECT_TRUE(Run({{7, L(0), L(1), 0, 1.0f, 0}}, two) == left);
    // A missing or out-of-range child: no blend, the other child's pose is the result.
    EXPECT_TRUE(Run({{3, L(0), 0x0000, 0, 1.0f, 0}}, two) == left);
    // Index 9 lies beyond the two leaves, and index 5 in the next case lies beyond the single
    // branch.
    EXPECT_TRUE(Run({{3, L(0), L(9), 0, 1.0f, 0}}, two) == left);
    EXPECT_TRUE(Run({{3, L(0), B(5), 0, 1.0f, 0}}, two) == left);
    // A cycle is bounded by the branch count.
    EXPECT_TRUE(Run({{3, L(0), B(0), 0, 1.0f, 0}}, two) == left);
    // Nothing at all: the base pose.
    EXPECT_TRUE(Run({{3, 0, 0, 0, 1.0f, 0}}, two) == Base());
    // Mirror flags emit a step that leaves the pose as it is.
    EXPECT_TRUE(Run({}, {Leaf(0, 0.3f, BlendTreeLeaf::FlagMirror)}) == left);
}

TEST_F(Pipeline, PoseLeavesCopyTheirBuffer) {
    // A pose leaf copies a ready PoseBuffer: build one from an evaluated local pose.
    const zorvo::PoseBuffer layout = zorvo::PoseBuffer::Layout(kJoints, kUser);
    const Result sampled = Run({}, {Leaf(2, 0.45f)});
    std::vector<Block> pose(layout.size / 16);
    std::memcpy(static_cast<void*>(layout.Joints(pose.data())), sampled.local.data(),
                kJoints * sizeof(Joint));
    std::memcpy(layout.User(pose.data()), sampled.user.data(), kUser * sizeof(float));
    layout.FlagsWord(pose.data()) = 0;
    // The flags value 2 selects a pose leaf: the pointer is then a pose buffer and not an
    // animation blob, so header size and time are left at 0.
    BlendTreeLeaf leaf{pose.data(), 0, 2, 0.0f, 0};
    EXPECT_TRUE(Run({}, {leaf}) == sampled);
}

TEST_F(Pipeline, UserOutputOnlyWhenAsked) {
    // This skeleton is built without user channels, so the user array passed below must keep its
    // -7 fill although the animation is the fixture's sample.
    zt::SkeletonBlobBuilder builder({-1, 0, 1, 2});
    zt::AlignedBytes noUser(builder.Build());
    std::vector<float> world(12 * kJoints), user(2, -7.0f);
    const BlendTreeLeaf leaf = Leaf(0, 0.3f);
    work_.assign(524288 / 16, Block{});
    zorvo::ProcessBlendTree(world.data(), nullptr, 0,
                            reinterpret_cast<const zorvo::AnimSkeleton*>(noUser.data()), nullptr, 0,
                            &leaf, 1, root_, work_.data(), 524288, user.data(), nullptr);
    EXPECT_EQ(user[0], -7.0f);
    // The opposite case: the skeleton has user channels but the caller passes null for the user
    // and local outputs. The call only has to finish without writing them.
    zorvo::ProcessBlendTree(world.data(), nullptr, 0, Skeleton(), nullptr, 0, &leaf, 1, root_,
                            work_.data(), 524288, nullptr, nullptr);
}

TEST_F(Pipeline, MaskThreeTemplateFollowsBlendingWeightZero) {
    const zorvo::BlendTreeTemplate& t = zorvo::BlendTreeTemplates[3];
    // The template table is constant, so the branches are copied before a weight is set.
    // `weightBranch[0]` gives the index of the branch that the first blending weight drives.
    std::vector<BlendTreeBranch> branches(t.branches, t.branches + t.numBranches);
    // Mask 3 binds slots 1 and 2, which form one pair: L0 plus a cross-fade from L1 to L2. Weight
    // 0 must therefore equal L0 plus L1, and weight 1 must equal L0 plus L2.
    const std::vector<BlendTreeLeaf> leaves = {Leaf(2, 0.2f), Leaf(2, 0.4f), Leaf(2, 0.55f)};
    const std::vector<BlendTreeLeaf> base1 = {leaves[0], leaves[1]};
    const std::vector<BlendTreeLeaf> base2 = {leaves[0], leaves[2]};
    const std::vector<BlendTreeBranch> add = {{3, L(0), L(1), 0, 0.0f, 0}};
    branches[t.weightBranch[0]].weight = 0.0f;
    EXPECT_TRUE(Run(branches, leaves).Near(Run(add, base1), 1e-5f));
    branches[t.weightBranch[0]].weight = 1.0f;
    EXPECT_TRUE(Run(branches, leaves).Near(Run(add, base2), 1e-5f));
    // Shows that the two expected poses differ by far more than the 1e-5 tolerance, so the checks
    // above can tell them apart.
    EXPECT_FALSE(Run(add, base1).Near(Run(add, base2), 1e-3f));
}

TEST(BlendTreeFlattening, TemplateSixtyThreeInPostOrder) {
    const zorvo::BlendTreeTemplate& t = zorvo::BlendTreeTemplates[63];
    ASSERT_EQ(t.numLeaves, 7u);
    ASSERT_EQ(t.numBranches, 6u);
    BlendTreeLeaf leaves[7] = {};
    BlendCommand commands[zorvo::MaxBlendCommands];
    // Seven leaves and six branches give 13 commands. The end command is written at index 13 but
    // is not part of the returned count.
    const uint32_t count = zorvo::FlattenBlendTree(t.branches, 6, leaves, 7, commands, 28);
    ASSERT_EQ(count, 13u);
    EXPECT_EQ(commands[13].type, zorvo::BlendCommandEnd);
    // L0, L1, L2, B3, L3, L4, B4, B2, L5, L6, B5, B1, B0.
    const int order[13] = {L(0), L(1), L(2), B(3), L(3), L(4), B(4),
                           B(2), L(5), L(6), B(5), B(1), B(0)};
    for (uint32_t i = 0; i < 13; ++i) {
        const bool leaf = order[i] & 0x8000;
        const uint32_t index = order[i] & 0x3FFF;
        EXPECT_EQ(commands[i].type, leaf ? zorvo::BlendCommandSample : zorvo::BlendCommandBlend)
            << i;
        // Commands point into the caller's leaf and branch arrays and not at copies, so those
        // arrays must outlive the command list.
        EXPECT_EQ(commands[i].node, leaf ? static_cast<const void*>(&leaves[index])
                                         : static_cast<const void*>(&t.branches[index]))
            << i;
    }
}

TEST(BlendTreeFlattening, FullListGetsNoEndCommand) {
    BlendTreeLeaf leaves[2] = {};
    leaves[0].flags = BlendTreeLeaf::FlagMirror | BlendTreeLeaf::FlagPoseLeaves;
    const BlendTreeBranch branch = {3, L(0), L(1), BlendTreeBranch::FlagMirror, 0.0f, 0};
    BlendCommand commands[6];
    // The value 99 marks entries that were never written, which lets the capacity check below
    // detect a write past the third entry.
    for (auto& c : commands) c = {99, 0, nullptr};
    // The whole list would be copy, mirror, sample, blend, mirror. A capacity of 3 cuts it after
    // the sample and leaves no room for an end command, so a caller has to rely on the returned
    // count.
    EXPECT_EQ(zorvo::FlattenBlendTree(&branch, 1, leaves, 2, commands, 3), 3u);
    EXPECT_EQ(commands[0].type, zorvo::BlendCommandCopyPose);
    EXPECT_EQ(commands[1].type, zorvo::BlendCommandMirror);
    EXPECT_EQ(commands[2].type, zorvo::BlendCommandSample);
    EXPECT_EQ(commands[3].type, 99) << "nothing written past the capacity";
    // Six entries hold the five commands plus the end command exactly.
    EXPECT_EQ(zorvo::FlattenBlendTree(&branch, 1, leaves, 2, commands, 6), 5u);
    EXPECT_EQ(commands[3].type, zorvo::BlendCommandBlend);
    EXPECT_EQ(commands[4].type, zorvo::BlendCommandMirror);
    EXPECT_EQ(commands[5].type, zorvo::BlendCommandEnd);
}

// A term of the additive sum: a single bound slot's leaf, or a cross-fade of a pair's two leaves
// driven by that pair's blending weight.
struct Term {
    int leaf = -1;           // single leaf
    int low = -1, high = -1; // cross-fade from low to high
    int weight = -1;
    bool operator<(const Term& o) const {
        return std::tie(leaf, low, high, weight) < std::tie(o.leaf, o.low, o.high, o.weight);
    }
    // Equality is derived from the ordering, so a field added to the ordering is compared here as
    // well.
    bool operator==(const Term& o) const { return !(*this < o) && !(o < *this); }
};

// Collects the terms under an operation-3 subtree.
bool CollectTerms(const zorvo::BlendTreeTemplate& t, uint16_t node, std::vector<Term>& terms) {
    if (node & 0x8000) {
        terms.push_back({node & 0x7FFF, -1, -1, -1});
        return true;
    }
    const uint32_t index = node & 0x3FFF;
    if (!(node & 0x4000) || index >= t.numBranches) return false;
    const BlendTreeBranch& b = t.branches[index];
    // Templates must store a weight of 0, because the real weight is filled in later through
    // `weightBranch`.
    if (b.flags != 0 || b.weight != 0.0f || b.reserved != 0) return false;
    if (b.operation == 3) return CollectTerms(t, b.left, terms) && CollectTerms(t, b.right, terms);
    if (b.operation != 0 || !(b.left & 0x8000) || !(b.right & 0x8000)) return false;
    // A cross-fade that no blending weight drives keeps -1 here and so matches no expected term.
    int weight = -1;
    for (int w = 0; w < 3; ++w)
        if (t.weightBranch[w] == int(index)) weight = w;
    terms.push_back({-1, b.left & 0x7FFF, b.right & 0x7FFF, weight});
    return true;
}

TEST(BlendTreeTemplates, AllSixtyFourFollowThePairRule) {
    for (uint32_t mask = 0; mask < 64; ++mask) {
        const zorvo::BlendTreeTemplate& t = zorvo::BlendTreeTemplates[mask];
        // Independent rule: leaves L1.. are the bound slots in ascending order; each pair with
        // both slots bound is a cross-fade driven by its weight, a single slot stands alone.
        int leafOfSlot[7] = {0, -1, -1, -1, -1, -1, -1};
        int next = 1;
        // For mask 11, slots 1, 2 and 4 are bound and get leaves 1, 2 and 3. Pair 0 becomes a fade
        // from leaf 1 to leaf 2, and pair 1 has only slot 4, so leaf 3 stands alone.
        for (int slot = 1; slot <= 6; ++slot)
            if (mask & (1u << (slot - 1))) leafOfSlot[slot] = next++;
        std::vector<Term> want;
        int fades = 0;
        for (int pair = 0; pair < 3; ++pair) {
            const int lo = leafOfSlot[2 * pair + 1], hi = leafOfSlot[2 * pair + 2];
            if (lo >= 0 && hi >= 0) {
                want.push_back({-1, lo, hi, pair});
                ++fades;
            } else if (lo >= 0 || hi >= 0) {
                // An unbound slot holds -1, so the larger of the two is the bound one.
                want.push_back({std::max(lo, hi), -1, -1, -1});
            }
        }
        // `next` ends as one more than the number of bound slots, which counts L0 too.
        ASSERT_EQ(t.numLeaves, uint32_t(next)) << mask;
        int driven = 0;
        for (int w = 0; w < 3; ++w) driven += t.weightBranch[w] >= 0;
        EXPECT_EQ(driven, fades) << mask;
        // With no slot bound the tree is just L0, which needs no branch at all, so the array is
        // null and the root checks below do not apply.
        if (mask == 0) {
            EXPECT_EQ(t.numBranches, 0u);
            EXPECT_EQ(t.branches, nullptr);
            continue;
        }
        ASSERT_NE(t.branches, nullptr) << mask;
        const BlendTreeBranch& root = t.branches[0];
        ASSERT_EQ(root.operation, 3) << mask;
        ASSERT_EQ(root.left, L(0)) << mask;
        std::vector<Term> got;
        ASSERT_TRUE(CollectTerms(t, root.right, got)) << mask;
        // The order in which a template adds its terms is free, so both lists are sorted before
        // they are compared.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_TRUE(got == want) << mask;
        // Every branch is used once: terms plus sums account for all of them.
        EXPECT_EQ(t.numBranches, 1 + fades + (want.size() - 1)) << mask;
    }
}

// Sixteen joints whose rotations and translations are animated in the bit-packed encoding, the
// packing words drawn per channel from `seed`.
zt::AnimationBlobInput SixteenPackedJoints(uint32_t seed) {
    zt::AnimationBlobInput in;
    in.packed = true;
    in.numJoints = 16;
    in.numUserChannels = 0;
    in.numFrames = 12;
    in.maxIntraFrames = 5;
    const uint32_t rotations[3] = {zt::MakePackingSpec(1, 0, 15, 1, 0, 15, 1, 0, 15, 3),
                                   zt::MakePackingSpec(1, 0, 12, 1, 4, 10, 1, 0, 13, 1),
                                   zt::MakePackingSpec(1, 0, 11, 1, 0, 14, 1, 0, 12, 0)};
    const uint32_t vectors[3] = {zt::MakePackingSpec(1, 0, 16, 1, 0, 16, 1, 0, 16),
                                 zt::MakePackingSpec(1, 6, 16, 1, 6, 16, 1, 6, 16),
                                 zt::MakePackingSpec(1, 0, 20, 0, 0, 0, 1, 5, 12)};
    for (uint32_t k = 0; k < 4; ++k) in.constSpec[k] = k == 0 ? rotations[0] : vectors[0];
    for (uint32_t k = 0; k < 2; ++k)
        for (uint16_t j = 0; j < 16; ++j) {
            // Seeds 1 and 2 pick different words for both classes: rotations take entry 1 against
            // 2, and vectors take entry 2 against 0. That difference is what sets the two test
            // blobs apart.
            const uint32_t pick = (seed * 7 + j * 3 + k) % 3;
            zt::AnimChannel ch{
                static_cast<zt::AnimClass>(k), j, {}, k == 0 ? rotations[pick] : vectors[pick]};
            // Frames 0 and 11 are the first and last of the 12, so every channel has a key at both
            // ends.
            for (uint32_t f : {0u, 4u, 7u, 11u}) {
                const float v = 0.05f * static_cast<float>(j + f);
                ch.keys.push_back(k == 0 ? zt::RotationKey(f, 1.0f, 0.0f, 0.0f, v)
                                         : zt::VectorKey(f, v, 1.0f - v, 0.5f));
            }
            in.channels.push_back(ch);
        }
    return in;
}

// A leaf decodes through kept keys made for its blob (carrying its plans) to the same pose as
// without them; keys made for another blob of the same channel counts (other packing words) are
// not taken, and neither are their plans.
TEST(PipelineKeptKeys, LeavesTakeTheirBlobsKeysAndNoOthers) {
    std::vector<int> parents(16);
    for (int j = 0; j < 16; ++j) parents[j] = j - 1;
    const zt::AlignedBytes skeleton(zt::SkeletonBlobBuilder(parents).Build());
    const auto encA = zt::EncodeAnimationBlob(SixteenPackedJoints(1));
    const auto encB = zt::EncodeAnimationBlob(SixteenPackedJoints(2));
    const zt::AlignedBytes a(encA.bytes.data(), encA.bytes.size());
    const zt::AlignedBytes b(encB.bytes.data(), encB.bytes.size());
    zorvo::FrameSetPlans* plansA = zorvo::MakeFrameSetPlans(a.data());
    zorvo::FrameSetPlans* plansB = zorvo::MakeFrameSetPlans(b.data());
    // Plans are only required to exist on a processor with AVX2. Elsewhere the test goes on with
    // whatever was returned, which may be null.
    if (zorvo::ProcessorHasAvx2()) {
        ASSERT_NE(plansA, nullptr);
        ASSERT_NE(plansB, nullptr);
    }
    zorvo::KeptKeys keysA, keysB;
    ASSERT_TRUE(keysA.Make(a.data(), plansA));
    ASSERT_TRUE(keysB.Make(b.data(), plansB));
    keysA.SetInterpolating(true);
    keysB.SetInterpolating(true);
    std::vector<uint8_t> work(524288 + 16);
    // Moves up to the next 16-byte boundary inside the 16 spare bytes. An address ending in 5
    // moves by 11; the outer remainder turns a step of 16 into 0 when it is already aligned.
    void* aligned = work.data() + (16 - reinterpret_cast<uintptr_t>(work.data()) % 16) % 16;
    // Always decodes blob `a`, so passing keysB is the mismatched case.
    const auto run = [&](zorvo::KeptKeys* keys, float time) {
        uint16_t headerSize;
        std::memcpy(&headerSize, a.data() + 12, 2);
        const BlendTreeLeaf leaf{a.data(), headerSize, 0, time, keys};
        std::vector<float> world(12 * 16, -7.0f);
        zorvo::ProcessBlendTree(world.data(), nullptr, 0,
                                reinterpret_cast<const zorvo::AnimSkeleton*>(skeleton.data()),
                                nullptr, 0, &leaf, 1, Joint(), aligned, 524288, nullptr, nullptr);
        return world;
    };
    // The times run forward and then back, and the same key objects serve every pass, so state
    // kept from a later time must not leak into an earlier one. The comparison with the run
    // without keys is exact.
    for (float time : {0.0f, 0.07f, 0.2f, 0.31f, 0.07f, 0.0f}) {
        const std::vector<float> fresh = run(nullptr, time);
        EXPECT_EQ(run(&keysA, time), fresh) << time;
        EXPECT_EQ(run(&keysB, time), fresh) << time;
    }
    // Checked after the loop, so it also shows that being offered for blob `a` did not turn keysB
    // into keys for that blob.
    EXPECT_FALSE(zorvo::KeptKeysFit(keysB, a.data()));
    EXPECT_TRUE(zorvo::KeptKeysFit(keysA, a.data()));
    // The keys carry these plans, so they are freed only after the last evaluation and fit check.
    zorvo::FreeFrameSetPlans(plansA);
    zorvo::FreeFrameSetPlans(plansB);
}

} // namespace
