#include <zorvo/scene/AnimationBlobValidator.h>

#include <cmath>
#include <cstring>

#include <zorvo/core/zorvoErrorCode.h>
#include <zorvo/scene/AnimationSet.h>

namespace zorvo {

namespace {

// Bounds-checked little-endian reads over the blob; every range test is done in 64 bits before
// an address is formed.
class BlobBytes {
public:
    BlobBytes(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

    bool Has(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    uint16_t U16(uint64_t offset) const {
        uint16_t v;
        std::memcpy(&v, bytes_ + offset, sizeof v);
        return v;
    }
    uint32_t U32(uint64_t offset) const {
        uint32_t v;
        std::memcpy(&v, bytes_ + offset, sizeof v);
        return v;
    }
    const uint8_t* At(uint64_t offset) const { return bytes_ + offset; }

private:
    const uint8_t* bytes_;
    uint64_t size_;
};

uint64_t CeilBytes(uint64_t bits) { return (bits + 7u) / 8u; }
uint64_t Round16(uint64_t n) { return (n + 15u) & ~uint64_t{15}; }

// The animated channel counts by class R, T, S, U.
struct ClassCounts {
    uint32_t constant[4];
    uint32_t animated[4];
};

ClassCounts CountsOf(const AnimationSet& h) {
    return {{h.numConstRChannels, h.numConstTChannels, h.numConstSChannels, h.numConstUserChannels},
            {h.numAnimRChannels, h.numAnimTChannels, h.numAnimSChannels, h.numAnimUserChannels}};
}

// Index of the first packing of class k in the packing specs: one constant packing, then one per
// animated channel, class after class.
uint32_t SpecBase(const ClassCounts& counts, uint32_t k) {
    uint32_t base = 0;
    for (uint32_t c = 0; c < k; ++c) base += 1 + counts.animated[c];
    return base;
}

bool SpecIsSound(uint32_t bits) {
    const PackingSpec packing{bits};
    for (uint32_t c = 0; c < 3; ++c) {
        if (packing.Exponent(c) > PackingSpec::MaxExponentBits) return false;
        if (packing.ComponentBits(c) > PackingSpec::MaxComponentBits) return false;
    }
    return true;
}

// Number of set bits among `count` bits of an MSB-first stream, from bit `first`.
uint32_t CountBits(const uint8_t* stream, uint64_t first, uint32_t count) {
    uint32_t n = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t bit = first + k;
        n += (stream[bit >> 3] >> (7 - (bit & 7))) & 1u;
    }
    return n;
}

class Validator {
public:
    Validator(const BlobBytes& blob, const AnimationSet& h)
        : blob_(blob), h_(h), counts_(CountsOf(h)), packed_(h.IsPacked()) {}

    bool Run(AnimationBlobSummary* summary);

private:
    uint32_t SpecBits(uint32_t index) const {
        return PackingSpec{blob_.U32(h_.PackingSpecsPos() + 4ull * index)}.TotalBits();
    }
    // Bytes of the animated values of class k when channel i of the class holds keys(i) values.
    template <class Keys>
    uint64_t AnimatedBytes(uint32_t k, Keys keys) const {
        if (!packed_) {
            uint64_t values = 0;
            for (uint32_t i = 0; i < counts_.animated[k]; ++i) values += keys(i);
            return values * FixedValueBytes[k];
        }
        const uint32_t base = SpecBase(counts_, k) + 1;
        uint64_t bits = 0;
        for (uint32_t i = 0; i < counts_.animated[k]; ++i)
            bits += uint64_t{keys(i)} * SpecBits(base + i);
        return CeilBytes(bits);
    }
    uint64_t InitialBytes(uint32_t k) const {
        return AnimatedBytes(k, [](uint32_t) { return 1u; });
    }
    bool CheckPackingSpecs(uint64_t dmaPos) const;
    bool CheckConstantSections(uint64_t dmaPos) const;
    bool CheckInfoChain(uint64_t infoPos) const;
    bool CheckFrameSet(uint64_t offset, uint64_t copySize, uint32_t numIntraFrames) const;

    const BlobBytes& blob_;
    const AnimationSet& h_;
    const ClassCounts counts_;
    const bool packed_;
};

bool Validator::CheckPackingSpecs(uint64_t dmaPos) const {
    const uint64_t numSpecs = 4ull + h_.NumAnimatedChannels();
    const uint64_t pos = h_.PackingSpecsPos();
    if (pos > dmaPos || numSpecs * 4 > dmaPos - pos) return false;
    for (uint64_t i = 0; i < numSpecs; ++i)
        if (!SpecIsSound(blob_.U32(pos + 4 * i))) return false;
    return true;
}

bool Validator::CheckConstantSections(uint64_t dmaPos) const {
    const uint64_t starts[4] = {h_.ConstRDataPos(), h_.ConstTDataPos(), h_.ConstSDataPos(),
                                h_.ConstUserDataPos()};
    for (uint32_t k = 0; k < 4; ++k) {
        const uint64_t count = counts_.constant[k];
        uint64_t size = 0;
        if (count != 0) {
            // Packed constants keep 4 bytes of slack after their data.
            size = packed_ ? CeilBytes(count * SpecBits(SpecBase(counts_, k))) + 4
                           : count * FixedValueBytes[k];
        }
        if (starts[k] > dmaPos || size > dmaPos - starts[k]) return false;
    }
    return true;
}

bool Validator::CheckInfoChain(uint64_t infoPos) const {
    uint32_t expectedStart = 0;
    for (uint32_t j = 0; j < h_.numFrameSets; ++j) {
        const uint16_t start = blob_.U16(infoPos + 4ull * j);
        const uint16_t intra = blob_.U16(infoPos + 4ull * j + 2);
        if (start != expectedStart || intra > AnimationSet::MaxIntraFrames) return false;
        expectedStart = uint32_t{start} + intra + 1;
        // The next set's start must not wrap; the last set has no successor.
        if (j + 1 < h_.numFrameSets && expectedStart > 0xFFFF) return false;
    }
    return true;
}

// One searchable set: its copy holds the size header, the initial pose, the key bit stream, the
// stored keys and the next set's initial pose.
bool Validator::CheckFrameSet(uint64_t offset, uint64_t copySize, uint32_t n) const {
    if (copySize < sizeof(FrameSetSizes)) return false;
    FrameSetSizes sizes;
    std::memcpy(&sizes, blob_.At(offset), sizeof sizes);

    uint64_t pos = sizeof(FrameSetSizes);
    for (uint32_t k = 0; k < 4; ++k) {
        if (sizes.initial[k] < InitialBytes(k)) return false;
        pos += sizes.initial[k];
    }
    const uint32_t numAnimated = h_.NumAnimatedChannels();
    const uint64_t streamPos = pos;
    pos += CeilBytes(uint64_t{n} * numAnimated);
    if (pos > copySize) return false;

    const uint8_t* stream = blob_.At(offset + streamPos);
    uint32_t channel = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t first = channel;
        const uint64_t need = AnimatedBytes(
            k, [&](uint32_t i) { return CountBits(stream, uint64_t{first + i} * n, n); });
        channel += counts_.animated[k];
        if (sizes.intra[k] < need) return false;
        pos += sizes.intra[k];
    }
    if (pos > copySize) return false;

    // The next set's initial pose, at the next 16-byte boundary (the set starts on one).
    const uint64_t next = Round16(pos);
    if (next > copySize || sizeof(FrameSetSizes) > copySize - next) return false;
    FrameSetSizes nextSizes;
    std::memcpy(&nextSizes, blob_.At(offset + next), sizeof nextSizes);
    uint64_t end = next + sizeof(FrameSetSizes);
    for (uint32_t k = 0; k < 4; ++k) {
        if (nextSizes.initial[k] < InitialBytes(k)) return false;
        end += nextSizes.initial[k];
    }
    return end <= copySize;
}

bool Validator::Run(AnimationBlobSummary* summary) {
    if (h_.tag != AnimationSet::Tag) return false;
    if (h_.sizeHeader < AnimationSet::HeaderSize ||
        h_.sizeHeader > AnimationSet::MaxHeaderPartSize || !blob_.Has(0, h_.sizeHeader))
        return false;
    if (!std::isfinite(h_.duration) || !(h_.duration >= 0.0f)) return false;
    if (!std::isfinite(h_.sampleFrequency) || !(h_.sampleFrequency > 0.0f)) return false;
    // A file never supplies a memory address.
    if (h_.eaUserJointWeightArray != 0) return false;

    // One encoding for all classes: packed needs all four flags and the specs, fixed neither.
    const uint32_t packedFlags = h_.flags & AnimationSet::PackedClassesMask;
    if (packedFlags == AnimationSet::PackedClassesMask) {
        if (h_.offsetPackingSpecs == 0) return false;
    } else if (packedFlags != 0 || h_.offsetPackingSpecs != 0) {
        return false;
    }

    // Everything in front of the DMA entries survives the frame-set copy.
    const uint64_t dmaPos = h_.FrameSetDmaArrayPos();
    const uint64_t tablesEnd =
        AnimationSet::ChannelIndexTablesOffset + 2ull * h_.IndexTableEntries();
    if (tablesEnd > dmaPos) return false;
    // The DMA and info arrays lie in the header part (so everything in front of the DMA array
    // lies in the bytes too).
    const uint64_t numSets = h_.numFrameSets;
    const uint64_t infoPos = h_.FrameSetInfoArrayPos();
    if (dmaPos > h_.sizeHeader || 8 * numSets > h_.sizeHeader - dmaPos) return false;
    if (infoPos > h_.sizeHeader || 4 * numSets > h_.sizeHeader - infoPos) return false;
    if (packed_ && !CheckPackingSpecs(dmaPos)) return false;
    if (!CheckConstantSections(dmaPos)) return false;

    if (numSets == 0 && h_.NumAnimatedChannels() != 0) return false;
    if (!CheckInfoChain(infoPos)) return false;

    // Weight array: present with a size and an offset, or absent with neither.
    if ((h_.sizeJointsWeightArray == 0) != (h_.offsetJointsWeightArray == 0)) return false;
    if (!blob_.Has(h_.offsetJointsWeightArray, h_.sizeJointsWeightArray)) return false;

    uint32_t maxCopy = 0;
    for (uint64_t j = 0; j + 1 < numSets; ++j) {
        const uint64_t entry = dmaPos + 8 * j;
        const uint64_t copySize = blob_.U16(entry + 2);
        const uint64_t offset = blob_.U32(entry + 4);
        if ((offset & 15u) != 0 || !blob_.Has(offset, copySize)) return false;
        if (dmaPos + copySize > AnimationSet::EvalBufferBudget) return false;
        if (!CheckFrameSet(offset, copySize, blob_.U16(infoPos + 4 * j + 2))) return false;
        if (copySize > maxCopy) maxCopy = static_cast<uint32_t>(copySize);
    }

    if (summary) {
        summary->sizeHeader = h_.sizeHeader;
        summary->numFrameSets = h_.numFrameSets;
        summary->numAnimatedChannels = h_.NumAnimatedChannels();
        summary->maxFrameSetCopy = maxCopy;
        summary->sizeJointsWeightArray = h_.sizeJointsWeightArray;
        summary->packed = packed_;
        summary->duration = h_.duration;
        summary->sampleFrequency = h_.sampleFrequency;
    }
    return true;
}

} // namespace

uint32_t ValidateAnimationBlob(const void* blob, uint64_t available,
                               AnimationBlobSummary* summary) {
    if (!blob || available < AnimationSet::HeaderSize) return ErrInvalidFormat;
    const BlobBytes bytes(static_cast<const uint8_t*>(blob), available);
    const AnimationSet header = AnimationSet::ReadHeader(blob);
    Validator validator(bytes, header);
    return validator.Run(summary) ? 0u : static_cast<uint32_t>(ErrInvalidFormat);
}

uint32_t CheckAnimationBlobForSkeleton(const void* blob, uint32_t numJoints,
                                       uint32_t numUserChannels, uint64_t poseWeightAreaBytes) {
    if (!blob) return ErrInvalidFormat;
    const auto* bytes = static_cast<const uint8_t*>(blob);
    const AnimationSet h = AnimationSet::ReadHeader(blob);
    for (uint32_t list = 0; list < 8; ++list) {
        const uint32_t limit = (list & 3u) == 3u ? numUserChannels : numJoints;
        const uint64_t start =
            AnimationSet::ChannelIndexTablesOffset + 2ull * h.IndexListStart(list);
        for (uint32_t i = 0; i < h.ChannelCount(list); ++i) {
            uint16_t index;
            std::memcpy(&index, bytes + start + 2ull * i, sizeof index);
            if (index >= limit) return ErrInvalidFormat;
        }
    }
    if (h.sizeJointsWeightArray > poseWeightAreaBytes) return ErrInvalidFormat;
    return 0;
}

} // namespace zorvo
