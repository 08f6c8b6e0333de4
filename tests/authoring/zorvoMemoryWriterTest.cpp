// The authoring side's byte stream, label/patch writer and figure output buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/authoring/detail/zorvoBinaryFileHelper.h>
#include <zorvo/authoring/detail/zorvoMemoryWriter.h>
#include <zorvo/authoring/detail/zorvoMemostream.h>

using namespace zorvo;

namespace {

// These tests cover a growing memory stream, a writer that adds labels and patches to it, and an
// output buffer that places aligned sections. The writer reserves a field when a patch is written
// and fills it in ResolvePatches with the target label's offset minus the base's, so a label may
// be defined after the patches that use it. An empty base name means the field's own offset.
// Positions are kept as offsets, since growth can move the memory. The last test measures how
// often both buffers move under many small writes.
uint16_t U16At(const zorvoMemostream& s, size_t offset) {
    uint16_t v;
    std::memcpy(&v, s.start + offset, 2);
    return v;
}

// Copies with memcpy because fields may be unaligned, such as the ones at 30 and 34 below. The
// value is in host byte order, and the caller must keep offset + 4 inside the buffer.
uint32_t U32At(const zorvoMemostream& s, size_t offset) {
    uint32_t v;
    std::memcpy(&v, s.start + offset, 4);
    return v;
}

// Issues a single Write for all n bytes, which the growth tests depend on. The default byte is
// nonzero, so written data can be told from zeroed memory.
void Fill(zorvoMemostream& s, size_t n, uint8_t byte = 0xAB) {
    std::vector<uint8_t> bytes(n, byte);
    s.Write(bytes.data(), n);
}

} // namespace

TEST(Memostream, AWriteLeavesOneByteSpareAndGrowsInMegabyteSteps) {
    zorvoMemostream fits(16);
    Fill(fits, 15);
    EXPECT_EQ(fits.end, 16u);
    EXPECT_EQ(fits.Size(), 15u);

    // Sixteen bytes would fit exactly but leave no spare byte, so the stream grows by one step.
    zorvoMemostream exact(16);
    Fill(exact, 16);
    EXPECT_EQ(exact.end, 16u + zorvoMemostream::GrowthStep);
    EXPECT_EQ(exact.Size(), 16u);
    // Grown memory is zeroed.
    for (size_t i = 16; i < exact.end; i += 4099) EXPECT_EQ(exact.start[i], 0) << i;

    // One large write grows by as many steps as it needs at once.
    zorvoMemostream large(16);
    Fill(large, 3 * zorvoMemostream::GrowthStep);
    EXPECT_EQ(large.end, 16u + 3 * zorvoMemostream::GrowthStep);
    EXPECT_EQ(large.start[3 * zorvoMemostream::GrowthStep - 1], 0xAB);
    EXPECT_FALSE(large.failed);
}

TEST(Memostream, PositionsAreOffsetsThatSurviveGrowth) {
    zorvoMemostream s(64);
    zorvoMemoryWriter w(&s);
    Fill(s, 24);
    // The field takes bytes 24 to 27, so the filler starts at 28 and Far lands at 28 plus two
    // steps. The stored distance is counted from 24.
    w.WritePatch32("Far", "");
    Fill(s, 2 * zorvoMemostream::GrowthStep, 0x11); // moves the buffer
    w.Label("Far");
    w.ResolvePatches();
    EXPECT_EQ(U32At(s, 24), uint32_t(28 + 2 * zorvoMemostream::GrowthStep - 24));
}

TEST(Memostream, TruncateAndResetDropContent) {
    zorvoMemostream s(64);
    Fill(s, 40);
    s.Truncate(8);
    EXPECT_EQ(s.Size(), 8u);
    EXPECT_EQ(s.current, 8u);
    // Byte 8 held 0xAB before the cut, so reading 0 shows that Truncate clears it as well as
    // moving the size back.
    EXPECT_EQ(s.start[8], 0);
    EXPECT_EQ(s.start[7], 0xAB);
    s.Reset();
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.start[0], 0);
}

TEST(MemoryWriter, LabelsAlignFromTheHighWaterMarkWithoutWriting) {
    zorvoMemostream s;
    zorvoMemoryWriter w(&s);
    Fill(s, 100);
    // Rounds 100 up to 112 for the label only. The caller still has to call Align before writing,
    // or the data would start at 100, ahead of its label.
    w.Label("Aligned", 16);
    EXPECT_EQ(w.LabelOffset("Aligned"), 112);
    EXPECT_EQ(s.Size(), 100u);
    w.Align(16);
    EXPECT_EQ(s.Size(), 112u);
    for (size_t i = 100; i < 112; ++i) EXPECT_EQ(s.start[i], 0);
    const uint8_t marker = 0x5C;
    s.Write(&marker, 1);
    EXPECT_EQ(s.start[112], 0x5C);
    // Redefining a label replaces its offset; Align on an aligned size writes nothing.
    w.Label("Aligned");
    EXPECT_EQ(w.LabelOffset("Aligned"), 113);
    w.Align(1);
    EXPECT_EQ(s.Size(), 113u);
    // An unknown label gives -1, since 0 is a valid offset.
    EXPECT_EQ(w.LabelOffset("Missing"), -1);
}

TEST(MemoryWriter, PatchesResolveSelfRelativeNamedAndSkipped) {
    zorvoMemostream s;
    zorvoMemoryWriter w(&s);
    w.Label("Start");
    Fill(s, 24);
    w.WritePatch32("Target", "");       // 24: self-relative
    w.WritePatch16("Target", "Start");  // 28: named base
    w.WritePatch32("Target", "NoBase"); // 30: base never defined
    w.WritePatch32("NoTarget", "");     // 34: target never defined
    // As no bytes are reserved, the 0xEE filler starts at 38 and must survive resolving.
    w.AddPatch(7, "Target", "");        // 38: width 7 writes nothing
    Fill(s, 4, 0xEE);
    // The stream holds 42 bytes here, so this puts Target at 144. The expected values are then 144
    // - 24 = 120 and 144 - 0 = 144.
    Fill(s, 144 - 42);
    w.Label("Target");
    w.ResolvePatches();
    EXPECT_EQ(U32At(s, 24), 120u);
    EXPECT_EQ(U16At(s, 28), 144u);
    // An undefined base or target leaves the field at zero and does not count as a failure, so
    // Failed alone won't reveal a misspelled label.
    EXPECT_EQ(U32At(s, 30), 0u);
    EXPECT_EQ(U32At(s, 34), 0u);
    EXPECT_EQ(U32At(s, 38), 0xEEEEEEEEu);
    EXPECT_FALSE(w.Failed());

    // The next write goes to the old end, not behind the last patched field.
    EXPECT_EQ(s.current, 144u);
    const uint8_t marker = 0x77;
    s.Write(&marker, 1);
    EXPECT_EQ(s.start[144], 0x77);
    // A second resolve finds no patches.
    std::memset(s.start + 24, 0, 4);
    w.ResolvePatches();
    EXPECT_EQ(U32At(s, 24), 0u);
}

TEST(MemoryWriter, SelfRelativePatchAtOffsetZeroAndNegativeDistances) {
    zorvoMemostream s;
    zorvoMemoryWriter w(&s);
    w.Label("Back");
    // Offset 0 must count as a real patch position. Ahead ends up at 2 + 6 + 2 = 10, which is also
    // the distance.
    w.WritePatch16("Ahead", ""); // at 0
    Fill(s, 6);
    w.WritePatch16("Back", ""); // at 8: -8
    w.Label("Ahead");
    w.ResolvePatches();
    EXPECT_EQ(U16At(s, 0), 10u);
    EXPECT_EQ(int16_t(U16At(s, 8)), -8);
    EXPECT_FALSE(w.PatchOverflow());
}

TEST(MemoryWriter, ValuesOutsideTheirFieldAreFlagged) {
    struct Case {
        // Selects the call below: 0 writes a 16-bit patch, anything else a 32-bit one.
        int32_t width;
        int64_t distance;
        bool overflow;
    };
    const Case cases[] = {
        {0, 65535, false},
        {0, 65536, true},
        {0, 70000, true},
        {1, 70000, false},
    };
    for (const Case& c : cases) {
        zorvoMemostream s;
        zorvoMemoryWriter w(&s);
        w.Label("Base");
        if (c.width == 0)
            w.WritePatch16("Target", "Base");
        else
            w.WritePatch32("Target", "Base");
        // The field already takes 2 or 4 bytes, so only the rest is filled: for 65535 with a
        // 16-bit field that is 65533.
        Fill(s, size_t(c.distance) - s.Size());
        w.Label("Target");
        w.ResolvePatches();
        EXPECT_EQ(w.PatchOverflow(), c.overflow) << c.distance;
        EXPECT_EQ(w.Failed(), c.overflow) << c.distance;
        if (c.width == 0) {
            // An overflowing field still receives the low 16 bits, for example 70000 - 65536 =
            // 4464. The output looks plausible, so callers have to check Failed.
            EXPECT_EQ(U16At(s, 0), uint16_t(c.distance)) << c.distance;
        }
    }
    // A 16-bit field reaches back 32768 bytes at most.
    zorvoMemostream s;
    zorvoMemoryWriter w(&s);
    w.Label("Zero");
    Fill(s, 40000);
    // The field sits at 40000 and its target at 0, so the distance is -40000.
    w.WritePatch16("Zero", "");
    w.ResolvePatches();
    EXPECT_TRUE(w.PatchOverflow());
}

TEST(MemoryWriter, FailedGrowthKeepsTheStream) {
    zorvoMemostream s(32);
    Fill(s, 10);
    const size_t huge = size_t(1) << 40;
    s.Write(nullptr, huge);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.Size(), 10u);
    EXPECT_EQ(s.end, 32u);
    EXPECT_EQ(s.start[9], 0xAB);
    // The writer is created after the failed write and still reports it, so Failed reflects the
    // stream's state too.
    zorvoMemoryWriter w(&s);
    EXPECT_TRUE(w.Failed());
}

TEST(BinaryFileHelper, PlacesAlignedSectionsWithZeroedGaps) {
    zorvoBinaryFileHelper out(128, 96);
    ASSERT_FALSE(out.failed);
    uint32_t at = 0;
    const char text[] = "abc";
    ASSERT_TRUE(out.Place(text, 3, 1, &at));
    EXPECT_EQ(at, 96u);
    // The first section ended at 99, so alignment 16 moves this one to 112 and leaves bytes 99 to
    // 111 as the gap.
    ASSERT_TRUE(out.Place(text, 3, 16, &at));
    EXPECT_EQ(at, 112u);
    EXPECT_EQ(out.position, 115u);
    for (uint32_t i = 99; i < 112; ++i) EXPECT_EQ(out.data[i], 0);
    // p + n >= capacity grows by n + 64 KiB.
    ASSERT_TRUE(out.Place(nullptr, 13, 1, &at));
    EXPECT_EQ(at, 115u);
    EXPECT_EQ(out.capacity, 128u + 13u + 0x10000u);
    EXPECT_EQ(std::memcmp(out.data + 112, "abc", 3), 0);

    // A file past 4 GiB is refused before anything is allocated.
    const uint32_t capacity = out.capacity, position = out.position;
    // Position 128 plus this size is 2^32 + 63, which would wrap to 63 in 32-bit arithmetic and
    // seem to fit.
    EXPECT_FALSE(out.Place(nullptr, UINT32_MAX - 64, 16, &at));
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.capacity, capacity);
    EXPECT_EQ(out.position, position);
}

// Many small writes into a growing buffer: the buffer is reallocated a logarithmic number of
// times (each reallocation copies the whole content), it stays within twice what was written
// plus one step, and the content survives every move.
TEST(GrowingBuffers, ManySmallWritesReallocateLogarithmically) {
    // Makes 12288 writes of 4 KiB each.
    constexpr size_t kTotal = 48u << 20;
    constexpr size_t kPiece = 4096;
    std::vector<uint8_t> piece(kPiece);
    {
        zorvoMemostream s(zorvoMemostream::GrowthStep);
        size_t moves = 0;
        for (size_t written = 0; written < kTotal; written += kPiece) {
            // Each piece is filled with the low byte of its own index, so piece 256 holds 0 again
            // and a misplaced piece shows up in the check.
            for (size_t k = 0; k < kPiece; ++k) piece[k] = uint8_t((written + k) / kPiece);
            const size_t before = s.end;
            s.Write(piece.data(), kPiece);
            if (s.end != before) ++moves;
        }
        ASSERT_FALSE(s.failed);
        // Growing by a fixed megabyte would take over 40 moves, so this bound holds only if the
        // steps get larger with the buffer.
        EXPECT_LE(moves, 8u);
        EXPECT_LE(s.end, 2 * kTotal + zorvoMemostream::GrowthStep);
        for (size_t at = 0; at < kTotal; at += 1000003)
            EXPECT_EQ(s.start[at], uint8_t(at / kPiece));
    }
    {
        zorvoBinaryFileHelper out(0x10000, 96);
        size_t moves = 0;
        for (size_t written = 0; written < kTotal; written += kPiece) {
            for (size_t k = 0; k < kPiece; ++k) piece[k] = uint8_t((written + k) / kPiece);
            const uint32_t before = out.capacity;
            uint32_t at = 0;
            // The start offset 96 and the piece size are multiples of 16, so no padding is added
            // and content byte n sits at n + 96.
            ASSERT_TRUE(out.Place(piece.data(), kPiece, 16, &at));
            if (out.capacity != before) ++moves;
        }
        EXPECT_LE(moves, 12u);
        EXPECT_LE(out.capacity, 2 * kTotal + 0x20000);
        for (size_t at = 0; at < kTotal; at += 1000003)
            EXPECT_EQ(out.data[at + 96], uint8_t(at / kPiece)) << at;
    }
}
