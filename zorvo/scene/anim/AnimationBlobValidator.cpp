#include <zorvo/scene/anim/AnimationBlobValidator.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <zorvo/core/ErrorCode.h>
#include <zorvo/scene/anim/AnimationSet.h>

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
    uint64_t Size() const { return size_; }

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

// Number of set bits among `count` bits of an MSB-first stream, from bit `first`; reads only the
// bytes that hold those bits.
uint64_t CountBits(const uint8_t* stream, uint64_t first, uint64_t count) {
    if (count == 0) return 0;
    const uint8_t* p = stream + (first >> 3);
    const uint32_t lead = static_cast<uint32_t>(first & 7u);
    uint64_t n = 0;
    if (lead != 0) {
        const uint32_t rest = 8 - lead;
        const uint32_t byte = uint32_t{*p++} & (0xFFu >> lead);
        if (count <= rest) return std::popcount(byte >> (rest - count));
        n = std::popcount(byte);
        count -= rest;
    }
    for (; count >= 64; count -= 64, p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        n += std::popcount(word);
    }
    for (; count >= 8; count -= 8) n += std::popcount(uint32_t{*p++});
    if (count != 0) n += std::popcount(uint32_t{*p} >> (8 - count));
    return n;
}

// Set bits of each byte value (a table: the baseline target has no population-count instruction,
// and most channels own a few bits of a set's stream).
constexpr auto ByteBits = [] {
    std::array<uint8_t, 256> bits{};
    for (uint32_t v = 0; v < 256; ++v) bits[v] = static_cast<uint8_t>(std::popcount(v));
    return bits;
}();

// Sum of valueBits[i] over the set bits i of `count` bits of an MSB-first stream from bit
// `first`: 64 bits per step, each byte of the stream spread to eight lanes and masked down to
// one bit per lane, the selected weights summed with psadbw.
uint64_t WeightedBits(const uint8_t* stream, uint64_t first, uint32_t count,
                      const uint8_t* valueBits) {
    uint64_t sum = 0;
    uint32_t i = 0;
    for (; i < count && ((first + i) & 7u) != 0; ++i) {
        const uint64_t b = first + i;
        if ((stream[b >> 3] >> (7 - (b & 7u))) & 1u) sum += valueBits[i];
    }
#if defined(__SSE2__)
    const __m128i select = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    auto add = [&](__m128i spread, const uint8_t* weights) {
        const __m128i on = _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_and_si128(on, w), zero));
    };
    for (; count - i >= 64; i += 64) {
        int64_t word;
        std::memcpy(&word, stream + ((first + i) >> 3), sizeof word);
        const __m128i v = _mm_cvtsi64_si128(word);
        const __m128i x8 = _mm_unpacklo_epi8(v, v);
        const __m128i lo = _mm_unpacklo_epi16(x8, x8);
        const __m128i hi = _mm_unpackhi_epi16(x8, x8);
        add(_mm_unpacklo_epi32(lo, lo), valueBits + i);
        add(_mm_unpackhi_epi32(lo, lo), valueBits + i + 16);
        add(_mm_unpacklo_epi32(hi, hi), valueBits + i + 32);
        add(_mm_unpackhi_epi32(hi, hi), valueBits + i + 48);
    }
    sum += static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; i < count; ++i) {
        const uint64_t b = first + i;
        if ((stream[b >> 3] >> (7 - (b & 7u))) & 1u) sum += valueBits[i];
    }
    return sum;
}

// Set bits of a word, in registers (std::popcount calls into the runtime on the baseline target).
uint64_t WordBits(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (v * 0x0101010101010101ull) >> 56;
}

// Key bits per channel up to which the key bits are weighed one by one (by their channel's value
// bits, widened to one weight per key bit).
constexpr uint32_t MaxWidenedKeyBits = 8;

void WidenValueBits(const uint8_t* valueBits, uint32_t count, uint32_t n, uint8_t* weights) {
    for (uint32_t i = 0; i < count; ++i, weights += n) std::memset(weights, valueBits[i], n);
}

// PackedKeyBits, inlined into the validator. `weights`, when given, holds n weights per channel
// from channel `first` on (WidenValueBits), for n up to MaxWidenedKeyBits.
uint64_t KeyBits(const uint8_t* stream, uint64_t streamBytes, const uint8_t* valueBits,
                 uint32_t first, uint32_t count, uint32_t n, const uint8_t* weights) {
    if (n == 0 || count == 0) return 0;
    // One key bit per channel: the bits weigh their channels' value bits directly.
    if (n == 1) return WeightedBits(stream, first, count, valueBits);
    if (weights != nullptr && n <= MaxWidenedKeyBits)
        return WeightedBits(stream, uint64_t{first} * n, count * n, weights);
    uint64_t bits = 0;
    uint64_t at = uint64_t{first} * n;
    for (uint32_t i = 0; i < count; ++i, at += n) {
        uint64_t keys;
        if (n <= 56 && (at >> 3) + 8 <= streamBytes) {
            // The channel's bits within one 8-byte big-endian load.
            uint64_t word;
            std::memcpy(&word, stream + (at >> 3), sizeof word);
            word = (__builtin_bswap64(word) << (at & 7u)) >> (64 - n);
            keys = n <= 8 ? ByteBits[word] : WordBits(word);
        } else {
            keys = CountBits(stream, at, n);
        }
        bits += keys * valueBits[i];
    }
    return bits;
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
    // Bytes of one value per animated channel of class k (an initial pose).
    uint64_t InitialBytes(uint32_t k, uint32_t first) const {
        if (!packed_) return uint64_t{counts_.animated[k]} * FixedValueBytes[k];
        uint64_t bits = 0;
        for (uint32_t i = 0; i < counts_.animated[k]; ++i) bits += specBits_[first + i];
        return CeilBytes(bits);
    }
    // Bytes of the stored keys of class k, whose channels own n bits each of `stream` from
    // channel `first` on.
    uint64_t IntraBytes(uint32_t k, const uint8_t* stream, uint32_t first, uint32_t n) const;
    bool CheckPackingSpecs(uint64_t dmaPos) const;
    bool CheckConstantSections(uint64_t dmaPos) const;
    bool CheckInfoChain(uint64_t infoPos) const;
    uint64_t FrameSetNeed(uint64_t offset, uint32_t numIntraFrames, uint64_t& ownEnd) const;
    bool CheckFrameSets(uint64_t dmaPos, uint64_t infoPos, uint32_t& maxCopy) const;

    const BlobBytes& blob_;
    const AnimationSet& h_;
    const ClassCounts counts_;
    const bool packed_;
    uint64_t initialBytes_[4] = {};
    // Bits of one value of each animated channel (packed), channels class after class. The index
    // tables lie in the header part, which bounds the channel count.
    static constexpr uint32_t MaxAnimatedChannels =
        (AnimationSet::MaxHeaderPartSize - AnimationSet::ChannelIndexTablesOffset) / 2;
    uint8_t specBits_[MaxAnimatedChannels];
    // specBits_ widened to n weights per channel (n = widenedFor_, 0 before the first widening).
    mutable uint32_t widenedFor_ = 0;
    mutable uint8_t widened_[MaxWidenedKeyBits * MaxAnimatedChannels];
};

uint64_t Validator::IntraBytes(uint32_t k, const uint8_t* stream, uint32_t first,
                               uint32_t n) const {
    const uint32_t count = counts_.animated[k];
    if (n == 0 || count == 0) return 0;
    if (!packed_) {
        return CountBits(stream, uint64_t{first} * n, uint64_t{count} * n) * FixedValueBytes[k];
    }
    const uint64_t streamBytes = CeilBytes(uint64_t{h_.NumAnimatedChannels()} * n);
    const uint8_t* weights = nullptr;
    if (n >= 2 && n <= MaxWidenedKeyBits) {
        // Widened once per key count in a row of sets; each widening writes at most 8 bytes per
        // byte of the set's key bit stream.
        if (widenedFor_ != n) {
            WidenValueBits(specBits_, h_.NumAnimatedChannels(), n, widened_);
            widenedFor_ = n;
        }
        weights = widened_ + size_t{first} * n;
    }
    return CeilBytes(KeyBits(stream, streamBytes, specBits_ + first, first, count, n, weights));
}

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
// stored keys and the next set's initial pose. Returns the smallest copy size that holds all of
// them, or 0 when the set is unsound whatever its copy size (the reads stay inside the blob).
// A copy of copySize bytes is sound exactly when copySize >= FrameSetNeed. ownEnd receives the end
// of the set's own bytes (where the next set's initial pose lies), from the set's start. The work
// is bounded by those bytes: a set with intra frames holds at least one key bit per channel.
uint64_t Validator::FrameSetNeed(uint64_t offset, uint32_t n, uint64_t& ownEnd) const {
    if (!blob_.Has(offset, sizeof(FrameSetSizes))) return 0;
    const uint64_t limit = blob_.Size() - offset;
    FrameSetSizes sizes;
    std::memcpy(&sizes, blob_.At(offset), sizeof sizes);

    uint64_t pos = sizeof(FrameSetSizes);
    for (uint32_t k = 0; k < 4; ++k) {
        if (sizes.initial[k] < initialBytes_[k]) return 0;
        pos += sizes.initial[k];
    }
    const uint64_t streamPos = pos;
    pos += CeilBytes(uint64_t{n} * h_.NumAnimatedChannels());
    if (pos > limit) return 0;

    const uint8_t* stream = blob_.At(offset + streamPos);
    uint32_t channel = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        if (sizes.intra[k] < IntraBytes(k, stream, channel, n)) return 0;
        channel += counts_.animated[k];
        pos += sizes.intra[k];
    }

    // The next set's initial pose, at the next 16-byte boundary (the set starts on one).
    const uint64_t next = Round16(pos);
    ownEnd = next;
    if (next > limit || sizeof(FrameSetSizes) > limit - next) return 0;
    FrameSetSizes nextSizes;
    std::memcpy(&nextSizes, blob_.At(offset + next), sizeof nextSizes);
    uint64_t end = next + sizeof(FrameSetSizes);
    for (uint32_t k = 0; k < 4; ++k) {
        if (nextSizes.initial[k] < initialBytes_[k]) return 0;
        end += nextSizes.initial[k];
    }
    return end;
}

// The searchable sets (all but the last). Their DMA entries may name one set more than once:
// each distinct set is checked once and every entry's copy size is held against what its set
// needs. Distinct sets may not overlap (a set's own bytes end where the next set's initial pose
// lies); entries naming one offset must agree on its intra frame count. Each byte of frame-set
// data thus belongs to at most one checked set, and the cost follows the blob's bytes.
bool Validator::CheckFrameSets(uint64_t dmaPos, uint64_t infoPos, uint32_t& maxCopy) const {
    const uint32_t searchable = h_.numFrameSets > 0 ? h_.numFrameSets - 1u : 0u;
    bool ascending = true;
    uint64_t previous = 0;
    for (uint32_t j = 0; j < searchable; ++j) {
        const uint64_t entry = dmaPos + 8ull * j;
        const uint64_t copySize = blob_.U16(entry + 2);
        const uint64_t offset = blob_.U32(entry + 4);
        if ((offset & 15u) != 0 || !blob_.Has(offset, copySize)) return false;
        if (dmaPos + copySize > AnimationSet::EvalBufferBudget) return false;
        if (j > 0 && offset <= previous) ascending = false;
        previous = offset;
        if (copySize > maxCopy) maxCopy = static_cast<uint32_t>(copySize);
    }
    auto copySizeOf = [&](uint32_t j) { return uint64_t{blob_.U16(dmaPos + 8ull * j + 2)}; };
    auto offsetOf = [&](uint32_t j) { return uint64_t{blob_.U32(dmaPos + 8ull * j + 4)}; };
    auto intraOf = [&](uint32_t j) { return uint32_t{blob_.U16(infoPos + 4ull * j + 2)}; };
    if (ascending) {
        // Distinct offsets (as writers lay sets out, one after another): each set once.
        uint64_t freeFrom = 0; // the end of the previous set's own bytes
        for (uint32_t j = 0; j < searchable; ++j) {
            const uint64_t offset = offsetOf(j);
            if (offset < freeFrom) return false;
            uint64_t ownEnd = 0;
            const uint64_t need = FrameSetNeed(offset, intraOf(j), ownEnd);
            if (need == 0 || copySizeOf(j) < need) return false;
            freeFrom = offset + ownEnd;
        }
        return true;
    }
    // Sort the entries by (offset, intra frames, entry) and check each offset's set once.
    constexpr uint32_t IndexBits = 12, IntraBits = 8;
    static_assert(AnimationSet::MaxHeaderPartSize / sizeof(FrameSetDmaEntry) < (1u << IndexBits));
    static_assert(AnimationSet::MaxIntraFrames < (1u << IntraBits));
    uint64_t keys[AnimationSet::MaxHeaderPartSize / sizeof(FrameSetDmaEntry)];
    for (uint32_t j = 0; j < searchable; ++j)
        keys[j] =
            (offsetOf(j) << (IntraBits + IndexBits)) | (uint64_t{intraOf(j)} << IndexBits) | j;
    std::sort(keys, keys + searchable);
    uint64_t group = ~uint64_t{0};
    uint64_t need = 0;
    uint64_t freeFrom = 0;
    for (uint32_t i = 0; i < searchable; ++i) {
        const uint32_t j = static_cast<uint32_t>(keys[i] & ((1u << IndexBits) - 1u));
        const uint64_t offset = keys[i] >> (IntraBits + IndexBits);
        if (keys[i] >> IndexBits != group) {
            // A new (offset, intra frames) pair: a new set, which must start past the last one
            // (a second intra frame count at one offset is a different set over the same bytes).
            if (i > 0 && offset < freeFrom) return false;
            group = keys[i] >> IndexBits;
            uint64_t ownEnd = 0;
            need = FrameSetNeed(offset, intraOf(j), ownEnd);
            if (need == 0) return false;
            freeFrom = offset + ownEnd;
        }
        if (copySizeOf(j) < need) return false;
    }
    return true;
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

    if (h_.NumAnimatedChannels() > MaxAnimatedChannels) return false;
    if (packed_) {
        static_assert(3 * PackingSpec::MaxComponentBits <= 0xFF);
        uint32_t channel = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t base = SpecBase(counts_, k) + 1;
            for (uint32_t i = 0; i < counts_.animated[k]; ++i)
                specBits_[channel++] = static_cast<uint8_t>(SpecBits(base + i));
        }
    }
    for (uint32_t k = 0, first = 0; k < 4; first += counts_.animated[k++])
        initialBytes_[k] = InitialBytes(k, first);
    uint32_t maxCopy = 0;
    if (!CheckFrameSets(dmaPos, infoPos, maxCopy)) return false;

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

uint64_t PackedKeyBits(const uint8_t* stream, uint64_t streamBytes, const uint8_t* valueBits,
                       uint32_t first, uint32_t count, uint32_t n) {
    static constexpr uint32_t MaxWeights = 1u << 16;
    uint8_t weights[MaxWeights];
    const bool widen = n >= 2 && n <= MaxWidenedKeyBits && count <= MaxWeights / n;
    if (widen) WidenValueBits(valueBits, count, n, weights);
    return KeyBits(stream, streamBytes, valueBits, first, count, n, widen ? weights : nullptr);
}

} // namespace zorvo
