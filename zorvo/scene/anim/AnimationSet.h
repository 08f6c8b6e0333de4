#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zorvo/Export.h>

namespace zorvo {

// Compiled animation blob ("40AE"): a little-endian byte blob that starts with this 96-byte
// header. Offsets named offset* are self-relative (they count from the offset field itself;
// 0 means absent), except offsetJointsWeightArray and the frame-set DMA offsets, which count
// from the start of the blob. Read fields of a blob of unknown alignment with ReadHeader.
struct AnimationSet {
    uint32_t tag;
    float duration;        // seconds
    float sampleFrequency; // frames per second
    uint16_t sizeHeader;   // blob start to the end of the header part
    uint16_t numJoints;    // not read back: the runtime takes the count from the skeleton
    uint16_t numFrames;    // not read back
    uint16_t numFrameSets; // including the final set that only supplies the last pose
    uint16_t evalBufferSizeRequired;
    uint16_t numConstRChannels;
    uint16_t numConstTChannels;
    uint16_t numConstSChannels;
    uint16_t numConstUserChannels;
    uint16_t numAnimRChannels;
    uint16_t numAnimTChannels;
    uint16_t numAnimSChannels;
    uint16_t numAnimUserChannels;
    uint16_t flags; // bits 0-3: R, T, S, U bit-packed
    uint32_t sizeJointsWeightArray;
    uint32_t offsetJointsWeightArray; // from the blob start
    uint32_t offsetFrameSetDmaArray;
    uint32_t offsetFrameSetInfoArray;
    uint32_t offsetConstRData;
    uint32_t offsetConstTData;
    uint32_t offsetConstSData;
    uint32_t offsetConstUserData;
    uint32_t offsetPackingSpecs; // 0: fixed encoding
    uint32_t offsetCustomData;
    uint64_t eaUserJointWeightArray; // 0 in files; a host-set weight-array address otherwise
    uint32_t sizeCustomData;
    uint32_t nameHash;

    static constexpr uint32_t Tag = 0x45413034u; // "40AE" in file order
    static constexpr uint32_t HeaderSize = 96;
    // Bytes of the per-leaf copy budget: header part up to the DMA entries plus one frame-set
    // copy; the whole header part may use 128 bytes more.
    static constexpr uint32_t EvalBufferBudget = 16384;
    static constexpr uint32_t MaxHeaderPartSize = EvalBufferBudget + 128;
    static constexpr uint32_t MaxIntraFrames = 128;
    static constexpr uint32_t ChannelIndexTablesOffset = 96;
    static constexpr uint16_t PackedClassesMask = 0xF;

    // Positions of the self-relative offset fields.
    static constexpr uint32_t FieldFrameSetDmaArray = 48;
    static constexpr uint32_t FieldFrameSetInfoArray = 52;
    static constexpr uint32_t FieldConstRData = 56;
    static constexpr uint32_t FieldConstTData = 60;
    static constexpr uint32_t FieldConstSData = 64;
    static constexpr uint32_t FieldConstUserData = 68;
    static constexpr uint32_t FieldPackingSpecs = 72;
    static constexpr uint32_t FieldCustomData = 76;

    // Header of a blob at any alignment (at least HeaderSize readable bytes).
    static AnimationSet ReadHeader(const void* blob) {
        AnimationSet h;
        std::memcpy(&h, blob, sizeof h);
        return h;
    }

    bool IsPacked() const { return offsetPackingSpecs != 0; }

    // Blob offsets of the self-relative sections (64-bit: never wraps).
    uint64_t FrameSetDmaArrayPos() const {
        return uint64_t{FieldFrameSetDmaArray} + offsetFrameSetDmaArray;
    }
    uint64_t FrameSetInfoArrayPos() const {
        return uint64_t{FieldFrameSetInfoArray} + offsetFrameSetInfoArray;
    }
    uint64_t ConstRDataPos() const { return uint64_t{FieldConstRData} + offsetConstRData; }
    uint64_t ConstTDataPos() const { return uint64_t{FieldConstTData} + offsetConstTData; }
    uint64_t ConstSDataPos() const { return uint64_t{FieldConstSData} + offsetConstSData; }
    uint64_t ConstUserDataPos() const { return uint64_t{FieldConstUserData} + offsetConstUserData; }
    uint64_t PackingSpecsPos() const { return uint64_t{FieldPackingSpecs} + offsetPackingSpecs; }

    // Channel index tables: the constant-R list is padded to a multiple of 8 entries, the other
    // seven to multiples of 4. List k (0-3 constant R, T, S, U; 4-7 animated R, T, S, U) starts
    // at entry IndexListStart(k) after ChannelIndexTablesOffset.
    uint16_t ChannelCount(uint32_t list) const {
        const uint16_t counts[8] = {numConstRChannels,    numConstTChannels,  numConstSChannels,
                                    numConstUserChannels, numAnimRChannels,   numAnimTChannels,
                                    numAnimSChannels,     numAnimUserChannels};
        return list < 8 ? counts[list] : 0;
    }
    static uint32_t PaddedListLength(uint32_t list, uint32_t count) {
        return list == 0 ? (count + 7u) & ~7u : (count + 3u) & ~3u;
    }
    uint32_t IndexListStart(uint32_t list) const {
        uint32_t start = 0;
        for (uint32_t k = 0; k < list && k < 8; ++k) start += PaddedListLength(k, ChannelCount(k));
        return start;
    }
    uint32_t IndexTableEntries() const { return IndexListStart(8); }
    uint32_t NumAnimatedChannels() const {
        return uint32_t{numAnimRChannels} + numAnimTChannels + numAnimSChannels +
               numAnimUserChannels;
    }
};

static_assert(sizeof(AnimationSet) == 96);
static_assert(offsetof(AnimationSet, sizeHeader) == 12);
static_assert(offsetof(AnimationSet, numFrameSets) == 18);
static_assert(offsetof(AnimationSet, flags) == 38);
static_assert(offsetof(AnimationSet, offsetFrameSetDmaArray) == 48);
static_assert(offsetof(AnimationSet, offsetPackingSpecs) == 72);
static_assert(offsetof(AnimationSet, eaUserJointWeightArray) == 80);
static_assert(offsetof(AnimationSet, nameHash) == 92);

// One frame-set DMA entry: where set j lies and how many bytes bring it and the next set's
// initial pose (0 for the last set).
struct FrameSetDmaEntry {
    uint16_t reserved; // 0
    uint16_t size;
    uint32_t offset; // from the blob start, 16-aligned
};
static_assert(sizeof(FrameSetDmaEntry) == 8);

struct FrameSetInfo {
    uint16_t startFrame;
    uint16_t numIntraFrames; // at most 128
};
static_assert(sizeof(FrameSetInfo) == 4);

// The 16-byte size header at the start of a frame set: section sizes, padding included.
struct FrameSetSizes {
    uint16_t initial[4]; // R, T, S, U
    uint16_t intra[4];   // R, T, S, U
};
static_assert(sizeof(FrameSetSizes) == 16);

// Packing layout of the packed encoding: three components of (sign, exponent, mantissa) bits and
// the omitted-component index of a rotation.
struct PackingSpec {
    uint32_t bits;

    uint32_t Sign(uint32_t c) const { return (bits >> (31 - 10 * c)) & 1u; }
    uint32_t Exponent(uint32_t c) const { return (bits >> (27 - 10 * c)) & 0xFu; }
    uint32_t Mantissa(uint32_t c) const { return (bits >> (22 - 10 * c)) & 0x1Fu; }
    uint32_t ComponentBits(uint32_t c) const { return Sign(c) + Exponent(c) + Mantissa(c); }
    uint32_t TotalBits() const { return ComponentBits(0) + ComponentBits(1) + ComponentBits(2); }
    uint32_t OmittedIndex() const { return bits & 3u; }

    static constexpr uint32_t MaxExponentBits = 10;
    static constexpr uint32_t MaxComponentBits = 32;
};

// Byte sizes of one value in the fixed encoding, by class R, T, S, U.
inline constexpr uint32_t FixedValueBytes[4] = {6, 12, 12, 4};

} // namespace zorvo
