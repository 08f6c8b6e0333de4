/*
 * Builds sound animation blobs in memory with the test encoders, patches chosen bytes of them, and
 * compares the verdict of the validator with the expected one. Most cases go through Check; the
 * skeleton-dependent checks and the packed key counter are called directly. The patches rely on
 * fixed header offsets and on position helpers that follow the blob's own relative offsets, so a
 * change to the blob layout has to be mirrored here. A patch usually keeps the neighbouring fields
 * consistent, so that the rule under test is the one that refuses. Several tests also write their
 * blobs out as fuzz seeds, whatever the verdict was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <zorvo/core/ErrorCode.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/PoseBuffer.h>

#include "support/AnimationBlobEncoder.h"
#include "support/CostlyFigures.h"
#include "support/FuzzSeed.h"
#include "support/SkeletonBlobBuilder.h"

using zorvo::AnimationBlobSummary;
using zorvo::ValidateAnimationBlob;
using zorvo::test::AlignedBytes;
using zorvo::test::AnimationBlobInput;
using zorvo::test::EncodeAnimationBlob;
using zorvo::test::EncodedAnimation;
using zorvo::test::SampleAnimationInput;

namespace {

using Bytes = std::vector<uint8_t>;

// Validates an exact-size, 16-byte aligned copy, so a read past the end is caught by ASan.
uint32_t Check(const Bytes& bytes, AnimationBlobSummary* summary = nullptr) {
    AlignedBytes copy(bytes.data(), bytes.size());
    return ValidateAnimationBlob(copy.data(), copy.size(), summary);
}

// Stores v at byte offset at. Callers name T explicitly because it fixes the width:
// Put<uint16_t>(b, 12, 64) writes two bytes, where a deduced int would overwrite its neighbours
// too. memcpy allows unaligned offsets, but nothing checks the range, so a mutation that needs
// more room must resize the vector first.
template <class T>
void Put(Bytes& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
// Counterpart of Put with the same precondition: at + sizeof(T) must lie inside the vector.
template <class T>
T Get(const Bytes& b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// Offsets in the header count from the field that holds them, not from the start of the blob. A
// value of 60000 stored at byte 48 therefore means position 60048, and a mutation aiming at an
// absolute position has to subtract the field's own offset.
uint32_t DmaPos(const Bytes& b) { return 48 + Get<uint32_t>(b, 48); }
uint32_t InfoPos(const Bytes& b) { return 52 + Get<uint32_t>(b, 52); }
// A DMA entry takes 8 bytes, with the copy size at +2 and the set offset at +4. Unlike the header
// offsets, the set offset counts from the start of the blob, so callers use the result directly as
// a position.
uint32_t SetOffset(const Bytes& b, uint32_t j) { return Get<uint32_t>(b, DmaPos(b) + 8 * j + 4); }

// The seed prefix of the fuzz harness: joints and user channels of the synthesised skeleton.
void Seed(const std::string& name, const Bytes& blob, uint8_t joints, uint8_t users) {
    std::string bytes{char(joints), char(users)};
    // Appending with an explicit length keeps the zero bytes of the blob, which a C-string append
    // would stop at.
    bytes.append(reinterpret_cast<const char*>(blob.data()), blob.size());
    zorvo::test::WriteFuzzSeed("AnimationBlob", name, bytes);
}

TEST(AnimationBlobValidator, AcceptsWellFormedBlobs) {
    struct Case {
        const char* name;
        AnimationBlobInput input;
    };
    AnimationBlobInput constantsOnly = SampleAnimationInput(false);
    // A single key per channel leaves nothing to animate. The zero-frame variant depends on this,
    // because a blob with animated channels and no frame sets is refused in RejectionTable.
    for (auto& ch : constantsOnly.channels) ch.keys.resize(1);
    AnimationBlobInput noFrames = constantsOnly;
    noFrames.numFrames = 0;
    AnimationBlobInput oneFrame = constantsOnly;
    oneFrame.numFrames = 1;
    AnimationBlobInput noWeights = SampleAnimationInput(false);
    noWeights.jointWeights.clear();
    AnimationBlobInput longSets = SampleAnimationInput(true);
    longSets.numFrames = 300;
    // 128 is the highest intra frame count accepted; RejectionTable refuses 129. Such a set spans
    // 129 frames with its initial one, so 300 frames cannot fit in two of them (258).
    longSets.maxIntraFrames = 128;
    const Case cases[] = {
        {"fixed", SampleAnimationInput(false)},
        {"packed", SampleAnimationInput(true)},
        {"constants", constantsOnly},
        {"no_frame_sets", noFrames},
        {"one_frame", oneFrame},
        {"no_weights", noWeights},
        {"long_sets", longSets},
    };
    for (const Case& c : cases) {
        const EncodedAnimation enc = EncodeAnimationBlob(c.input);
        AnimationBlobSummary summary;
        EXPECT_EQ(Check(enc.bytes, &summary), 0u) << c.name;
        // The encoder's own list of sets is the reference, so the count is checked without working
        // out how the frames were split.
        EXPECT_EQ(summary.numFrameSets, enc.sets.size()) << c.name;
        EXPECT_EQ(summary.packed, c.input.packed) << c.name;
        Seed(c.name, enc.bytes, 4, 2);
    }
}

TEST(AnimationBlobValidator, SummaryDescribesTheBlob) {
    const EncodedAnimation enc = EncodeAnimationBlob(SampleAnimationInput(false));
    AnimationBlobSummary s;
    ASSERT_EQ(Check(enc.bytes, &s), 0u);
    EXPECT_EQ(s.numFrameSets, 4u);
    EXPECT_EQ(s.numAnimatedChannels, 5u);
    EXPECT_EQ(s.sizeHeader, Get<uint16_t>(enc.bytes, 12));
    // The duration counts the intervals between frames: 19 of them at 30 per second, about 0.633
    // seconds.
    EXPECT_FLOAT_EQ(s.duration, 19.0f / 30.0f);
    EXPECT_FLOAT_EQ(s.sampleFrequency, 30.0f);
    // The summary has to report the maximum over the sets, so the expected value is gathered from
    // all of them and not from the first or last.
    uint32_t largest = 0;
    for (const auto& set : enc.sets) largest = std::max(largest, set.copySize);
    EXPECT_EQ(s.maxFrameSetCopy, largest);
}

// One row per rule: each mutation of a sound blob must be refused.
TEST(AnimationBlobValidator, RejectionTable) {
    const Bytes fixed = EncodeAnimationBlob(SampleAnimationInput(false)).bytes;
    const Bytes packed = EncodeAnimationBlob(SampleAnimationInput(true)).bytes;
    // Both bases must pass unpatched, otherwise a row could be refused for a reason unrelated to
    // its rule.
    ASSERT_EQ(Check(fixed), 0u);
    ASSERT_EQ(Check(packed), 0u);
    // NaN makes every ordered comparison false, so a test such as "less than zero" does not catch
    // it. Infinity passes a plain "greater than zero" test. Hence both get rows of their own next
    // to the negative values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Taken from the fixed blob and captured by reference, so it may be used just in rows whose
    // usePacked is false; the first set of the packed blob need not start at the same position.
    const uint32_t set0 = SetOffset(fixed, 0);

    // The rule text is what a failing row prints, and usePacked picks the blob that mutate
    // receives a copy of.
    struct Row {
        const char* rule;
        bool usePacked;
        std::function<void(Bytes&)> mutate;
    };
    const Row rows[] = {
        {"tag", false, [](Bytes& b) { b[3] = 'X'; }},
        {"sizeHeader below 96", false, [](Bytes& b) { Put<uint16_t>(b, 12, 64); }},
        {"sizeHeader above 16512", false,
         [](Bytes& b) {
             // The blob grows first so that 16528 lies within its bytes. That value is 16512 + 16,
             // the next multiple of 16 above the limit, which leaves the upper bound as the rule
             // to trip.
             b.resize(20000, 0);
             Put<uint16_t>(b, 12, 16528);
         }},
        {"sizeHeader beyond the bytes", false,
         [](Bytes& b) { b.resize(Get<uint16_t>(b, 12) - 16); }},
        {"duration NaN", false, [&](Bytes& b) { Put<float>(b, 4, nan); }},
        {"duration negative", false, [](Bytes& b) { Put<float>(b, 4, -1.0f); }},
        {"duration infinite", false, [&](Bytes& b) { Put<float>(b, 4, inf); }},
        {"sampleFrequency zero", false, [](Bytes& b) { Put<float>(b, 8, 0.0f); }},
        {"sampleFrequency negative", false, [](Bytes& b) { Put<float>(b, 8, -30.0f); }},
        {"sampleFrequency NaN", false, [&](Bytes& b) { Put<float>(b, 8, nan); }},
        {"sampleFrequency infinite", false, [&](Bytes& b) { Put<float>(b, 8, inf); }},
        {"eaUserJointWeightArray set", false, [](Bytes& b) { Put<uint64_t>(b, 80, 0x1000); }},
        {"mixed flags, fixed", false, [](Bytes& b) { Put<uint16_t>(b, 38, 0x1); }},
        {"packed flags without specs", false, [](Bytes& b) { Put<uint16_t>(b, 38, 0xF); }},
        {"specs without packed flags", true, [](Bytes& b) { Put<uint16_t>(b, 38, 0x0); }},
        {"mixed flags, packed", true, [](Bytes& b) { Put<uint16_t>(b, 38, 0x7); }},
        {"index tables overrun the DMA entries", false,
         [](Bytes& b) { Put<uint16_t>(b, 22, 4000); }},
        {"constant section overruns the DMA entries", false,
         [](Bytes& b) { Put<uint32_t>(b, 60, DmaPos(b) - 8 - 60); }},
        {"packed constant section without slack", true,
         [](Bytes& b) { Put<uint32_t>(b, 68, DmaPos(b) - 4 - 68); }},
        {"packing specs overrun the DMA entries", true,
         [](Bytes& b) { Put<uint32_t>(b, 72, DmaPos(b) - 8 - 72); }},
        {"packing specs and DMA array beyond the bytes", true,
         [](Bytes& b) {
             // Found by the fuzzer: the specs were read before the DMA array was placed.
             Put<uint32_t>(b, 48, 60000);
             // The field counts from byte 72, so this places the specs 64 bytes past the end of
             // the blob.
             Put<uint32_t>(b, 72, static_cast<uint32_t>(b.size()) + 64 - 72);
         }},
        {"packing exponent above 10", true,
         [](Bytes& b) {
             const uint32_t at = 72 + Get<uint32_t>(b, 72);
             // The exponent of 11 is one over the limit, while the component stays at 1 + 11 + 4 =
             // 16 bits, well inside the 32-bit rule tested by the next row.
             Put<uint32_t>(b, at, zorvo::test::MakePackingSpec(1, 11, 4, 1, 0, 15, 1, 0, 15, 3));
         }},
        {"packing component above 32 bits", true,
         [](Bytes& b) {
             const uint32_t at = 72 + Get<uint32_t>(b, 72) + 4; // first animated R channel
             // 1 + 10 + 22 = 33 bits, one too many, with the exponent at its permitted maximum of
             // 10.
             Put<uint32_t>(b, at, zorvo::test::MakePackingSpec(1, 10, 22, 1, 0, 15, 1, 0, 15, 3));
         }},
        {"DMA array beyond sizeHeader", false,
         [](Bytes& b) { Put<uint32_t>(b, 48, Get<uint16_t>(b, 12) - 8 - 48); }},
        {"info array beyond sizeHeader", false,
         [](Bytes& b) { Put<uint32_t>(b, 52, Get<uint16_t>(b, 12) - 4 - 52); }},
        {"no frame sets with animated channels", false, [](Bytes& b) { Put<uint16_t>(b, 18, 0); }},
        {"first set not at frame 0", false, [](Bytes& b) { Put<uint16_t>(b, InfoPos(b), 1); }},
        {"broken start-frame chain", false,
         [](Bytes& b) { Put<uint16_t>(b, InfoPos(b) + 4, Get<uint16_t>(b, InfoPos(b) + 4) + 1); }},
        {"more than 128 intra frames", false,
         [](Bytes& b) {
             // Keep the chain consistent so only the count is wrong.
             Put<uint16_t>(b, InfoPos(b) + 2, 129);
             // Set 0 now covers frame 0 and 129 intra frames, so set 1 must start at frame 130.
             // Each later start is the previous start plus that set's intra count plus one. The
             // bound of 4 is the number of sets in the sample.
             uint32_t start = 130;
             for (uint32_t j = 1; j < 4; ++j) {
                 Put<uint16_t>(b, InfoPos(b) + 4 * j, static_cast<uint16_t>(start));
                 start += Get<uint16_t>(b, InfoPos(b) + 4 * j + 2) + 1;
             }
         }},
        {"set offset not 16-aligned", false,
         [](Bytes& b) { Put<uint32_t>(b, DmaPos(b) + 4, SetOffset(b, 0) + 8); }},
        {"set copy beyond the blob", false,
         [](Bytes& b) { Put<uint16_t>(b, DmaPos(b) + 2, 0xFFF0); }},
        {"set copy over the 16 KiB budget", false,
         [](Bytes& b) {
             // The appended 16384 bytes keep the enlarged copy inside the blob, so the row does
             // not fall under the rule for copies beyond the blob.
             b.resize(b.size() + 16384, 0);
             Put<uint16_t>(b, DmaPos(b) + 2, 16384);
         }},
        {"set copy shorter than its size header", false,
         [](Bytes& b) { Put<uint16_t>(b, DmaPos(b) + 2, 8); }},
        {"initial R size below the animated count", false,
         [&](Bytes& b) { Put<uint16_t>(b, set0, Get<uint16_t>(b, set0) - 1); }},
        {"initial U size below the animated count", false,
         [&](Bytes& b) { Put<uint16_t>(b, set0 + 6, 0); }},
        {"intra R size below the stored keys", false,
         [&](Bytes& b) { Put<uint16_t>(b, set0 + 8, Get<uint16_t>(b, set0 + 8) - 6); }},
        {"sections beyond the copy", false,
         [&](Bytes& b) { Put<uint16_t>(b, set0 + 14, Get<uint16_t>(b, set0 + 14) + 0x400); }},
        {"next initial pose outside the copy", false,
         [](Bytes& b) { Put<uint16_t>(b, DmaPos(b) + 2, Get<uint16_t>(b, DmaPos(b) + 2) - 16); }},
        {"weights size without offset", false, [](Bytes& b) { Put<uint32_t>(b, 44, 0); }},
        {"weights offset without size", false, [](Bytes& b) { Put<uint32_t>(b, 40, 0); }},
        {"weights beyond the blob", false,
         [](Bytes& b) { Put<uint32_t>(b, 40, static_cast<uint32_t>(b.size())); }},
    };
    // Seeds are numbered by row position, so inserting a row in the middle renames the seeds of
    // the rows after it.
    int index = 0;
    for (const Row& row : rows) {
        // Each row patches its own copy, so mutations do not add up.
        Bytes b = row.usePacked ? packed : fixed;
        row.mutate(b);
        EXPECT_EQ(Check(b), ErrInvalidFormat) << row.rule;
        Seed("reject_" + std::to_string(index++), b, 4, 2);
    }
    // 95 bytes is one less than the smallest header size accepted.
    EXPECT_EQ(Check(Bytes(fixed.begin(), fixed.begin() + 95)), ErrInvalidFormat) << "short header";
    // A null pointer must be refused even when the size given with it looks plausible.
    EXPECT_EQ(ValidateAnimationBlob(nullptr, 4096), ErrInvalidFormat);

    Bytes wrongTag = fixed;
    wrongTag[0] = 'Z';
    Seed("wrong_tag", wrongTag, 4, 2);
}

// Every proper prefix is refused: the last searchable set's copy reaches the blob's end.
TEST(AnimationBlobValidator, TruncationSweep) {
    for (bool packed : {false, true}) {
        const Bytes full = EncodeAnimationBlob(SampleAnimationInput(packed)).bytes;
        // With the full blob accepted, the missing tail is the one difference that can explain a
        // refusal below.
        ASSERT_EQ(Check(full), 0u);
        // Runs from the empty blob up to one byte short of the full size. The work grows with the
        // square of the blob size, as every prefix is copied and validated anew, so the sample
        // should stay small.
        for (size_t size = 0; size < full.size(); ++size)
            EXPECT_EQ(Check(Bytes(full.begin(), full.begin() + size)), ErrInvalidFormat)
                << (packed ? "packed " : "fixed ") << size;
    }
}

TEST(AnimationBlobValidator, SkeletonDependentChecks) {
    // CheckAnimationBlobForSkeleton gets no byte count and so cannot bound its reads by one. It
    // needs a blob that ValidateAnimationBlob accepts, which this sample is.
    const Bytes blob = EncodeAnimationBlob(SampleAnimationInput(false)).bytes;
    const uint32_t area = zorvo::PoseBuffer::WeightAreaBytes(4, 2);
    // The filler entries (value 4 for joints, 2 for user channels) are not indices.
    EXPECT_EQ(zorvo::CheckAnimationBlobForSkeleton(blob.data(), 4, 2, area), 0u);
    // The skeleton values are upper bounds, not exact matches: a larger skeleton with a larger
    // weight area accepts the same blob.
    EXPECT_EQ(zorvo::CheckAnimationBlobForSkeleton(blob.data(), 64, 8, 1024), 0u);
    // From the accepted arguments 4, 2 and area, these three calls lower one at a time, so each
    // refusal belongs to a single limit.
    EXPECT_EQ(zorvo::CheckAnimationBlobForSkeleton(blob.data(), 3, 2, area), ErrInvalidFormat);
    EXPECT_EQ(zorvo::CheckAnimationBlobForSkeleton(blob.data(), 4, 1, area), ErrInvalidFormat);
    EXPECT_EQ(zorvo::CheckAnimationBlobForSkeleton(blob.data(), 4, 2, 8), ErrInvalidFormat);
    // The seed claims 2 joints and 1 user channel, fewer than the blob uses, which starts the
    // fuzzer on the mismatch path.
    Seed("joint_beyond_skeleton", blob, 2, 1);
}

} // namespace

// Frame-set DMA entries may all name one copy: the verdict still holds each entry's copy size
// and intra frame count against the set it names.
TEST(AnimationBlobValidator, FrameSetsNamedByManyEntries) {
    using zorvo::test::RepeatedFrameSetBlob;
    const RepeatedFrameSetBlob base = zorvo::test::MakeRepeatedFrameSetBlob();
    // The last entry is not searchable, so the highest index the copy-size cases patch is
    // searchable - 1 = 1198. The count of 1200 must agree with the blob the builder returns; the
    // sound case checks that.
    const uint32_t sets = 1200, searchable = sets - 1;
    auto copySizeAt = [&](uint32_t j) { return base.dmaPos + 8 * j + 2; };
    struct Case {
        const char* name;
        std::function<void(std::string&)> mutate;
        bool sound;
    };
    const std::vector<Case> cases = {
        {"every entry names the one copy", [](std::string&) {}, true},
        {"the first copy a byte short",
         [&](std::string& b) { zorvo::test::PutU16(b, copySizeAt(0), base.copySize - 1); }, false},
        {"a middle copy a byte short",
         [&](std::string& b) { zorvo::test::PutU16(b, copySizeAt(600), base.copySize - 1); },
         false},
        {"the last searchable copy a byte short",
         [&](std::string& b) {
             zorvo::test::PutU16(b, copySizeAt(searchable - 1), base.copySize - 1);
         },
         false},
        {"one entry names the set's key stream",
         [&](std::string& b) {
             // 16 bytes into the set is still a 16-aligned offset, so the alignment rule does not
             // refuse it. The entry has to be caught because the bytes found there do not describe
             // a set that fits its copy.
             zorvo::test::PutU32(b, base.dmaPos + 8 * 300 + 4, base.setOffset + 16);
         },
         false},
        {"one entry reads the copy with 128 intra frames",
         [&](std::string& b) {
             // The final start frame moves along with the count: it becomes the start of entry
             // 1198 plus 128 + 1. The chain stays intact and the intra count alone disagrees with
             // the shared set.
             const uint32_t j = searchable - 1;
             zorvo::test::PutU16(b, base.infoPos + 4 * j + 2, 128);
             zorvo::test::PutU16(b, base.infoPos + 4 * sets - 4,
                                 uint16_t(zorvo::test::GetU16(b, base.infoPos + 4 * j) + 129));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = base.bytes;
        c.mutate(bytes);
        AnimationBlobSummary summary;
        const Bytes blob(bytes.begin(), bytes.end());
        // Compares just accepted against refused, so a refusal with any nonzero code satisfies an
        // unsound case.
        EXPECT_EQ(Check(blob, &summary) == 0, c.sound);
        if (c.sound) {
            EXPECT_EQ(summary.numFrameSets, sets);
            EXPECT_EQ(summary.maxFrameSetCopy, base.copySize);
        }
    }
}

// Distinct frame sets may not share bytes: each byte of frame-set data is checked for one set at
// most. Sets one after another (as writers lay them), with gaps, in any entry order, and entries
// repeating one set exactly stay sound.
TEST(AnimationBlobValidator, FrameSetsMayNotOverlap) {
    using zorvo::test::StackedFrameSetBlob;
    const uint32_t channels = 200, sets = 12;
    // Built once to learn the length of a single set. The strides and offsets below derive from
    // it, and with 48 bytes both own - 16 = 32 and own + 32 = 80 stay 16-aligned, so alignment is
    // not what decides those cases.
    const uint32_t own = zorvo::test::MakeStackedFrameSetBlob(channels, sets, 1, 0).setBytes;
    ASSERT_EQ(own, 48u);
    auto entry = [](const StackedFrameSetBlob& b, uint32_t j) { return b.dmaPos + 8 * j; };
    // The stride is the distance from one set to the next, so 0 puts all entries on the same set.
    // Mutations start from that layout, where with a stride of own set j begins at firstSet + j *
    // own.
    struct Case {
        const char* name;
        uint32_t stride;
        std::function<void(StackedFrameSetBlob&)> mutate;
        bool sound;
    };
    const std::vector<Case> cases = {
        {"sets one after another", own, [](StackedFrameSetBlob&) {}, true},
        {"sets with gaps", own + 32, [](StackedFrameSetBlob&) {}, true},
        {"every entry names one set", 0, [](StackedFrameSetBlob&) {}, true},
        {"sets 16 bytes apart", 16, [](StackedFrameSetBlob&) {}, false},
        {"sets 16 bytes short of their length", own - 16, [](StackedFrameSetBlob&) {}, false},
        {"two adjacent sets named in reverse order", own,
         [&](StackedFrameSetBlob& b) {
             // Entries 2 and 3 trade places, at +144 and +96 from the first set. The ranges remain
             // disjoint, so offsets that do not rise with the entry index must be accepted.
             zorvo::test::PutU32(b.bytes, entry(b, 3) + 4, b.firstSet + 2 * own);
             zorvo::test::PutU32(b.bytes, entry(b, 2) + 4, b.firstSet + 3 * own);
         },
         true},
        {"one set named again out of order", own,
         [&](StackedFrameSetBlob& b) {
             // Entry 7 returns to the set at +96 that entry 2 names. An exact repeat is allowed
             // even with other sets named in between.
             zorvo::test::PutU32(b.bytes, entry(b, 7) + 4, b.firstSet + 2 * own);
         },
         true},
        {"a set inside the one before it, out of order", own,
         [&](StackedFrameSetBlob& b) {
             // Entries 3 and 5 both name the set at +240, which ends at +288, while entry 6 starts
             // at +256. It shares 32 bytes with that set without repeating it.
             zorvo::test::PutU32(b.bytes, entry(b, 3) + 4, b.firstSet + 5 * own);
             zorvo::test::PutU32(b.bytes, entry(b, 6) + 4, b.firstSet + 5 * own + 16);
         },
         false},
        {"one offset read with two intra frame counts", 0,
         [&](StackedFrameSetBlob& b) {
             // Set 4 has two intra frames (the later sets start a frame later); its copy grows.
             const uint32_t info = 52 + zorvo::test::GetU32(b.bytes, 52);
             zorvo::test::PutU16(b.bytes, info + 4 * 4 + 2, 2);
             // With one intra frame a set spans two frames, so set j used to start at 2 * j. Set 4
             // now covers frames 8 to 10, which moves set 5 to 11, or 5 * 2 + 1.
             for (uint32_t j = 5; j < sets; ++j)
                 zorvo::test::PutU16(b.bytes, info + 4 * j, uint16_t(j * 2 + 1));
             zorvo::test::PutU16(b.bytes, entry(b, 4) + 2, uint16_t(b.copySize + 32));
             // The value at byte 16 follows the extra frame as well: 12 * 2 + 1 = 25.
             zorvo::test::PutU16(b.bytes, 16, uint16_t(sets * 2 + 1));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackedFrameSetBlob blob =
            zorvo::test::MakeStackedFrameSetBlob(channels, sets, 1, c.stride);
        c.mutate(blob);
        blob.bytes.append(64, '\0'); // room for any copy named in the cases
        const Bytes bytes(blob.bytes.begin(), blob.bytes.end());
        EXPECT_EQ(Check(bytes) == 0, c.sound);
    }
}

namespace {

// The key count of a packed set, channel by channel, bit by bit.
uint64_t ReferenceKeyBits(const uint8_t* stream, const uint8_t* valueBits, uint32_t first,
                          uint32_t count, uint32_t n) {
    uint64_t bits = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t keys = 0;
        for (uint32_t j = 0; j < n; ++j) {
            // The n key bits of a channel are contiguous, so channel first + i begins at bit
            // (first + i) * n. With first 1 and n 3, the first channel counted owns bits 3 to 5.
            // Widening before the multiplication keeps the product from wrapping at 32 bits.
            const uint64_t b = uint64_t{first + i} * n + j;
            // Bits run from the top of each byte: bit 10 is in byte 1, shifted down by 7 - 2 = 5.
            keys += (stream[b >> 3] >> (7 - (b & 7u))) & 1u;
        }
        // valueBits is indexed from the start of the range, not of the stream, so its first
        // element belongs to channel first.
        bits += keys * valueBits[i];
    }
    return bits;
}

} // namespace

// The packed key count against the bit-by-bit count: random streams (sparse, dense and random
// bits), channel ranges starting and ending anywhere in a byte, key bits per channel from 1 to 70
// (1 and 2 to 8 weigh each key bit, wider ones count per channel), and streams
// of exact size so a read past the last byte is caught by ASan.
TEST(AnimationBlobValidator, PackedKeyBitsMatchesBitByBitCount) {
    // The fixed seed repeats the same trials on every run, so a failing trial number is enough to
    // reproduce it.
    std::mt19937 rng(23);
    for (uint32_t trial = 0; trial < 3000; ++trial) {
        // The selectors use trial modulo 3, 4, 5 and 7, which share no factor, so every
        // combination comes up within 420 trials. Here a third of the trials have one key bit, a
        // third 2 to 8, and a third 1 to 70.
        const uint32_t n = trial % 3 == 0 ? 1 : trial % 3 == 1 ? 2 + rng() % 7 : 1 + rng() % 70;
        const uint32_t channels = 1 + rng() % (trial % 5 == 0 ? 900 : 200);
        const uint32_t first = rng() % channels;
        // Every seventh trial runs to the last channel, so the end of the stream is reached
        // regularly. The others draw from 0 up to all remaining channels, which includes the empty
        // range.
        const uint32_t count = trial % 7 == 0 ? channels - first : rng() % (channels - first + 1);
        // Rounds up to whole bytes: 3 channels of 3 bits make 9 bits and need 2 bytes.
        const uint64_t streamBytes = (uint64_t{channels} * n + 7) / 8;
        const uint32_t density = trial % 4; // 0: random, 1: all set, 2: sparse, 3: none
        Bytes stream(streamBytes);
        // The fill also covers the unused bits after the last channel in the final byte. A counter
        // that includes them would differ from the reference whenever they are set.
        for (auto& byte : stream) {
            byte = density == 0   ? uint8_t(rng())
                   : density == 1 ? uint8_t(0xFF)
                   : density == 2 ? uint8_t(rng() % 16 == 0 ? 1u << (rng() % 8) : 0)
                                  : uint8_t(0);
        }
        Bytes valueBits(count);
        // Zero is among the drawn widths, so some channels add nothing however many of their key
        // bits are set.
        for (auto& v : valueBits) v = uint8_t(rng() % 97); // up to 3 components of 32 bits
        AlignedBytes exact(stream.data(), stream.size());
        const auto* bytes = static_cast<const uint8_t*>(exact.data());
        // Stops at the first mismatch, since the printed parameters already identify the range to
        // look at.
        ASSERT_EQ(zorvo::PackedKeyBits(bytes, streamBytes, valueBits.data(), first, count, n),
                  ReferenceKeyBits(bytes, valueBits.data(), first, count, n))
            << "trial " << trial << " n " << n << " channels " << channels << " first " << first
            << " count " << count;
    }
}
