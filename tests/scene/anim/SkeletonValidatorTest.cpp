/*
 * Tests ValidateSkeletonBlob against blobs made by SkeletonBlobBuilder. The builder's own layout
 * and quad order are pinned first, because the later tests patch bytes at offsets derived from
 * them. Valid blobs must pass and report a matching summary; blobs with one broken field, a cut
 * end or too large a pose must give ErrInvalidFormat. Most tests go through Check, which validates
 * a fresh copy of the bytes.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/anim/SkeletonValidator.h>

#include "support/FuzzSeed.h"
#include "support/SkeletonBlobBuilder.h"

using namespace zorvo;
using zorvo::test::AlignedBytes;
using zorvo::test::GetU16;
using zorvo::test::GetU32;
using zorvo::test::PutU16;
using zorvo::test::PutU32;
using zorvo::test::SkeletonBlobBuilder;

namespace {

// The copy is there because a std::string promises no 16-byte alignment for its data. The summary
// is optional and is filled while the copy is still alive.
_ErrorCode Check(const std::string& bytes, SkeletonSummary* summary = nullptr) {
    AlignedBytes copy(bytes);
    return ValidateSkeletonBlob(copy.data(), copy.size(), summary);
}

// Joints without parents put no demands on the quad order, so the size test can vary the joint
// count alone.
std::vector<int> Roots(int n) { return std::vector<int>(size_t(n), -1); }

} // namespace

TEST(SkeletonBlobBuilderTest, SingleRootHasTheKnownLayout) {
    SkeletonBlobBuilder b({-1});
    const std::string blob = b.Build();
    const auto l = b.GetLayout();
    // The 64-byte header and one 16-byte quad put the base pose at 80. Its 48 bytes end at 128,
    // and the parents and the hashes then take 16 bytes each, padding included: 144, then 160.
    EXPECT_EQ(l.basePose, 80u);
    EXPECT_EQ(l.parents, 128u);
    EXPECT_EQ(l.jointHashes, 144u);
    EXPECT_EQ(l.sizeTotal, 160u);
    ASSERT_EQ(blob.size(), 160u);
    EXPECT_EQ(GetU32(blob, 0), AnimSkeleton::Tag);
    // One quad holding (0, 0xFFFF) four times.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(GetU16(blob, 64 + 4 * k), 0);
        EXPECT_EQ(GetU16(blob, 66 + 4 * k), 0xFFFF);
    }
    EXPECT_EQ(GetU16(blob, 128), 0xFFFF);

    // The accessors resolve the self-relative offsets to the same places.
    AlignedBytes copy(blob);
    // An offset counts from its own field. The base pose field sits at byte 24, so it stores 56 to
    // reach byte 80.
    EXPECT_EQ(AnimSkeleton::Section(copy.data(), &AnimSkeleton::offsetBasePose), copy.data() + 80);
    EXPECT_EQ(AnimSkeleton::ParentIndex(copy.data(), 0), 0xFFFF);
    EXPECT_EQ(AnimSkeleton::NumQuads(copy.data()), 1);
    EXPECT_FLOAT_EQ(AnimSkeleton::BasePose(copy.data())[0].rotation.w, 1.0f);
}

TEST(SkeletonBlobBuilderTest, QuadsFollowTheHierarchy) {
    // Five children of joint 0: the root alone, then the four children with parent 0.
    SkeletonBlobBuilder star({-1, 0, 0, 0, 0});
    // Entries alternate joint and parent, eight values to a quad, so the second quad starts at
    // index 8. The root cannot share a quad with its children, as a parent has to be placed in an
    // earlier quad.
    const std::vector<uint16_t> s = star.HierarchyEntries();
    ASSERT_EQ(s.size(), 16u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s[2 * k], 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s[8 + 2 * k], k + 1);
        EXPECT_EQ(s[9 + 2 * k], 0);
    }
    // A chain: one joint per quad.
    EXPECT_EQ(SkeletonBlobBuilder({-1, 0, 1, 2, 3}).HierarchyEntries().size(), 5u * 8);
    // A flagged non-root gets bit 15, a flagged root keeps 0xFFFF.
    SkeletonBlobBuilder flagged({-1, 0});
    // Joint 1 has parent 0, so the flag turns its entry into 0x8000. The root's 0xFFFF already has
    // bit 15 set and stays as it is.
    flagged.NoScaleCompensation(0).NoScaleCompensation(1);
    const std::vector<uint16_t> f = flagged.HierarchyEntries();
    EXPECT_EQ(f[1], 0xFFFF);
    EXPECT_EQ(f[9], 0x8000);
}

TEST(SkeletonValidatorTest, AcceptsWriterOutput) {
    struct Case {
        const char* name;
        SkeletonBlobBuilder builder;
    };
    std::vector<Case> cases = {
        {"single_root", SkeletonBlobBuilder({-1})},
        {"star_5", SkeletonBlobBuilder({-1, 0, 0, 0, 0})},
        {"chain_5", SkeletonBlobBuilder({-1, 0, 1, 2, 3})},
        {"two_roots_flagged", SkeletonBlobBuilder({-1, 0, -1, 2, 1})},
        {"user_channels", SkeletonBlobBuilder({-1, 0, 0}).UserChannels(3)},
        {"custom_data", SkeletonBlobBuilder({-1, 0}).CustomData("custom bytes")},
    };
    // Index 3 is the two_roots_flagged case, so this line has to follow if the cases are
    // reordered. Joint 3 is a child of the second root.
    cases[3].builder.NoScaleCompensation(3);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string blob = c.builder.Build();
        SkeletonSummary summary;
        ASSERT_EQ(Check(blob, &summary), ErrNone);
        EXPECT_EQ(summary.numJoints, c.builder.NumJoints());
        EXPECT_EQ(summary.sizeTotal, blob.size());
        EXPECT_EQ(summary.numQuads, c.builder.GetLayout().numQuads);
        // The 48 bytes per joint are only a lower bound; the pose buffer has to hold more than the
        // joints.
        EXPECT_GT(summary.poseBufferSize, 48u * summary.numJoints);
        zorvo::test::WriteFuzzSeed("SkeletonBlob", c.name, blob);
    }
}

// One row per rule; each mutates a valid three-joint blob (root, child, grandchild) with two
// user channels.
TEST(SkeletonValidatorTest, RejectsEachBrokenRule) {
    SkeletonBlobBuilder b({-1, 0, 1});
    b.UserChannels(2);
    const std::string valid = b.Build();
    const auto l = b.GetLayout();
    ASSERT_EQ(Check(valid), ErrNone);
    // The rows below address quads by fixed offsets: byte 64 + 16 + 2 is the first parent entry of
    // the second quad. That holds only with one joint per quad.
    ASSERT_EQ(l.numQuads, 3u);

    using Field = SkeletonBlobBuilder::Field;
    struct Row {
        const char* rule;
        size_t offset;
        int width; // 2 or 4
        uint32_t value;
    };
    const uint32_t size = l.sizeTotal;
    // Offset values are relative to their field, so each row subtracts the field's position. size
    // - 28 - 4 puts the parents 4 bytes before the end, where three 2-byte entries do not fit. In
    // the wrapping row, 32 + 0xFFFFFFF0 becomes 16 in 32 bits, which would look like a valid place
    // inside the blob.
    const Row rows[] = {
        {"tag", Field::Tag, 4, 0x45533033},
        {"sizeTotal below the header", Field::SizeTotal, 4, 63},
        {"sizeTotal past the data", Field::SizeTotal, 4, size + 16},
        {"no joints", Field::NumJointsField, 2, 0},
        {"base pose not 16-aligned", Field::OffsetBasePose, 4, l.basePose - 24 + 4},
        {"base pose past the blob", Field::OffsetBasePose, 4, size - 24 - 48 * 3 + 16},
        {"base pose absent", Field::OffsetBasePose, 4, 0},
        {"parents past the blob", Field::OffsetParentIndices, 4, size - 28 - 4},
        {"joint hashes past the blob", Field::OffsetJointNameHashes, 4, size - 32 - 8},
        {"channel hashes past the blob", Field::OffsetUserChannelNameHashes, 4, size - 36 - 4},
        {"node hashes past the blob", Field::OffsetUserChannelNodeNameHashes, 4, size - 40 - 4},
        {"channel flags past the blob", Field::OffsetUserChannelFlags, 4, size - 44 - 1},
        {"channel flags absent", Field::OffsetUserChannelFlags, 4, 0},
        {"offset wraps in 32 bits", Field::OffsetJointNameHashes, 4, 0xFFFFFFF0u},
        {"quads past the blob", Field::NumQuadsField, 2, (size - 64) / 16 + 1},
        {"quad joint index >= J", 64 + 0, 2, 3},
        {"parent >= J", 64 + 16 + 2, 2, 5},
        {"parent in the same quad", 64 + 16 + 2, 2, 1},
        {"parent in a later quad", 64 + 16 + 2, 2, 2},
        {"joint never listed", Field::NumQuadsField, 2, 2},
        {"parents array entry >= J", l.parents + 2, 2, 3},
        {"parents array entry 0x8000", l.parents + 2, 2, 0x8000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        // Each row starts from the valid blob again, so no earlier change can cause the refusal.
        std::string bad = valid;
        // The width has to match the field, since a 4-byte write to a 2-byte field would also
        // change its neighbour.
        if (row.width == 2) {
            PutU16(bad, row.offset, static_cast<uint16_t>(row.value));
        } else {
            PutU32(bad, row.offset, row.value);
        }
        EXPECT_EQ(Check(bad), ErrInvalidFormat);
        std::string seed = std::string("bad_") + row.rule;
        // Rule names contain spaces and signs, so "parent >= J" becomes "bad_parent____J". The
        // cast is needed because isalnum is undefined for negative char values.
        for (char& c : seed) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        zorvo::test::WriteFuzzSeed("SkeletonBlob", seed, bad);
    }
    // A root entry of 0x4000 or above is the root space, whatever its exact value; bit 15 of a
    // placed parent is allowed.
    std::string rootSpace = valid;
    PutU16(rootSpace, 66, 0x4000);
    EXPECT_EQ(Check(rootSpace), ErrNone);
    std::string flagged = valid;
    // 0x8000 is parent 0 with bit 15 set, so the child's parent stays the same.
    PutU16(flagged, 64 + 16 + 2, 0x8000);
    EXPECT_EQ(Check(flagged), ErrNone);
    // Fewer bytes than the header.
    EXPECT_EQ(Check(valid.substr(0, 63)), ErrInvalidFormat);
}

TEST(SkeletonValidatorTest, EveryTruncationIsRefused) {
    const std::string blob = SkeletonBlobBuilder({-1, 0, 0, 1, 1, 2}).UserChannels(1).Build();
    // Starts at 0, so an empty blob and every partial header are covered. Longer cuts still carry
    // a sizeTotal that exceeds the bytes given.
    for (size_t n = 0; n < blob.size(); ++n) {
        AlignedBytes cut(blob.data(), n);
        ASSERT_EQ(ValidateSkeletonBlob(cut.data(), cut.size()), ErrInvalidFormat) << n;
    }
}

// The evaluation ring needs five poses in the 512 KiB work buffer: about 1931 joints without
// user channels, fewer with them.
TEST(SkeletonValidatorTest, SizeLimitFollowsThePoseBuffer) {
    // A fifth of 524288 bytes is 104857 per pose. The 48 bytes per joint take 92688 of it at 1931
    // joints, and the rest of the pose's data uses up nearly all that remains, so one more joint
    // is refused.
    EXPECT_EQ(Check(SkeletonBlobBuilder(Roots(1931)).Build()), ErrNone);
    EXPECT_EQ(Check(SkeletonBlobBuilder(Roots(1932)).Build()), ErrInvalidFormat);
    EXPECT_EQ(Check(SkeletonBlobBuilder(Roots(1931)).UserChannels(32).Build()), ErrNone);
    EXPECT_EQ(Check(SkeletonBlobBuilder(Roots(1931)).UserChannels(36).Build()), ErrInvalidFormat);
}
