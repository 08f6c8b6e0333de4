#pragma once

#include <cstdint>

#include <zorvo/core/Joint.h>
#include <zorvo/core/Quat.h>

namespace zorvo {

// Decoding of the animation blob's encodings and of one frame set into a pose. Everything reads
// a header copy and a frame-set copy of a blob that ValidateAnimationBlob accepted.

// Where a channel's interpolation runs between, from its n key bits (bit k: a key at intra frame
// k + 1) at intra-frame index a.
struct KeyPair {
    uint32_t numKeys;   // E: keys of the channel in the set
    uint32_t keyBefore; // F: keys among bits 0 .. a - 1
    int32_t lastBefore; // H: last key among bits 0 .. a - 1, -1 when none
    uint32_t firstFrom; // I: first key among bits a .. n - 1, n when none
};

// `stream` is the bit stream, `bitOffset` the channel's first bit (MSB first), n <= 128, a <= n.
// Reads 17 bytes from the byte that holds the first bit when n > 0; in a checked frame-set copy
// they are there, since the next set's 16-byte size header follows the stream.
KeyPair FindKeyPair(const uint8_t* stream, uint64_t bitOffset, uint32_t n, uint32_t a);

// A bit field of up to 32 bits at `bitOffset`, most significant bit first. Reads only the bytes
// that hold the field's bits.
inline uint32_t ReadBitField(const uint8_t* base, uint64_t bitOffset, uint32_t count) {
    if (count == 0) return 0;
    const uint8_t* p = base + (bitOffset >> 3);
    const uint32_t shift = static_cast<uint32_t>(bitOffset & 7);
    const uint32_t bytes = (shift + count + 7) >> 3; // 1 to 5
    uint64_t v = 0;
    for (uint32_t i = 0; i < 5; ++i) v = v << 8 | (i < bytes ? p[i] : 0u);
    v = (v << shift) & 0xFFFFFFFFFFull;
    return static_cast<uint32_t>(v >> (40 - count));
}

// One packed component: `field` holds its s + e + m bits right-aligned (s sign bits, e <= 10
// exponent bits, m mantissa bits).
float DecodePackedComponent(uint32_t field, uint32_t s, uint32_t e, uint32_t m);

// The 6-byte smallest-3 rotation code.
Quat DecodeSmallest3(const uint8_t* code);

// Samples the frame set into the pose's joints and user values: constants from the header copy,
// animated channels from the frame-set copy (null when the blob has fewer than two frame sets),
// at intra-frame index a (<= n) and fraction t. Channels whose index is not below numJoints
// (numUserChannels) are skipped; the rest of the pose is left as it is. Packed values are read a
// field at a time from the bytes that hold it, or in lanes of eight channels through windows that
// stop at the end of the next set's initial pose in the frame-set copy.
// Kept keys, when given, serve the animated channels where they fit the pose and interpolate
// (KeptKeys.h), and bring the blob's plans where they were made for a blob of the header copy's header and words;
// null decodes everything afresh.
struct FrameSetPlans;
class KeptKeys;
void DecodeFrameSet(Joint* joints, uint32_t numJoints, float* userValues, uint32_t numUserChannels,
                    const uint8_t* headerCopy, const uint8_t* frameSetCopy, uint32_t n, uint32_t a,
                    float t, KeptKeys* keys = nullptr);

// The decoding plans of a blob that ValidateAnimationBlob accepted, made once (the blob does not
// change): the AVX2 build's per-lane plans of its groups of eight animated bit-packed channels,
// 1664 bytes a run of groups of the same eight words (one a class where a class has one word),
// 8 bytes a group (of eight channels of one class) and 64 bytes besides. Read-only once made.
// Null where the blob has no such group, the processor lacks AVX2 or memory ran out; the decoder
// then plans as it goes.
struct FrameSetPlans {
    const void* blob;      // the blob they were made for
    uint16_t animated[4];  // its animated channels of each class
    const void* groups[4]; // class k's plans, its group g's at index g (shared by a run)
};
FrameSetPlans* MakeFrameSetPlans(const void* blob);
void FreeFrameSetPlans(FrameSetPlans* plans);

// The arrays of kept keys (KeptKeys.cpp) that a decoding fills with every animated channel's key
// positions and decoded ends, channel i of class k at index i.
struct KeptKeyArrays {
    int32_t* last[4];  // by class: the last key before a, -1 when none
    int32_t* first[4]; // the first key from a, n when none
    float* prev[4][3]; // the ends' components (a rotation's kept ones)
    float* next[4][3];
    uint32_t* omittedPrev; // rotations' omitted slots
    uint32_t* omittedNext;
    // In the packed encoding, the next end's bit position from the class's initial values
    // (those of the set the keys come from): where its next key (the key after it) lies.
    int32_t* nextAt[4];
    // The arrays hold keys of this very frame set (its bytes and n): the ends they hold already
    // (a channel's keys unchanged, or stepped on by one) are taken from them, not decoded.
    bool sameSet = false;
    // The arrays hold keys of the set before this one in the same blob, of keptN intra frames: a
    // channel that had no key left there and has none before a here takes its prev end (this
    // set's initial value) from their next end (that set's next initial value, the same bytes).
    bool setBefore = false;
    uint16_t keptN = 0;
    // The constant channels are left to the caller (kept decoded), only the animated ones stored.
    bool noConstants = false;
    // Only the arrays are filled: the animated channels are neither interpolated nor stored.
    bool keysOnly = false;
};

// The builds of the decoder, which agree bit for bit.
enum class DecoderBuild : uint8_t {
    Auto, // AVX2 where ProcessorHasAvx2(), else Baseline: what DecodeFrameSet takes
    // x86-64's baseline instruction set: the key search and bit-packed values a channel at a
    // time, rotations gathered four lanes at a time (smallest-3 codes four at a time) for
    // InterpolateRotations, whose kernel (SSE2 or AVX2) follows the processor.
    Baseline,
    // AVX2, BMI, BMI2 and POPCNT (Baseline where the processor lacks them): bit-packed channels
    // in groups of eight of a class whatever their packing words, keys and values eight lanes at
    // a time (the rest of a class a channel at a time); rotations as in Baseline.
    Avx2,
    // One channel at a time, without the batched gathering: the reference that every other
    // build (with or without plans and kept keys) matches bit for bit. It shares with the fast
    // builds only the frame-set views (section starts, the next set's initial pose), the scalar
    // key search (KeySearch::Find), the interpolation factor's operations, the linear
    // interpolation of translations, scales and user values (Finish), the field stores
    // (StoreField), the NaN canonicalisation, the rotation kernels (InterpolateRotations:
    // its SSE2 and AVX2 forms agree bit for bit and follow SlerpRuntime, RotationLanesTest) and
    // the general decoding of packed values (PackedComponent a field at a time), which the fast
    // builds take for constants and for the channels of a class past its last group of eight; its
    // values never come from the lane plans or gathers, its smallest-3 codes a byte at a time.
    Reference,
};

// DecodeFrameSet by the given build, with the blob's plans (null: none; only the AVX2 build
// takes them), filling the kept keys' arrays where `sink` is given (every build but Reference).
void DecodeFrameSetWith(DecoderBuild build, Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
                        const FrameSetPlans* plans = nullptr, const KeptKeyArrays* sink = nullptr);

// The AVX2 unit's pieces (FrameSetDecoderAvx2.cpp), called only where ProcessorHasAvx2():
// its decoding, and the plans of a bit-packed blob's groups (null where it has none).
void DecodeFrameSetAvx2(Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
                        const FrameSetPlans* plans, const KeptKeyArrays* sink);
FrameSetPlans* MakeFrameSetPlansAvx2(const void* blob);

// Spherical interpolation from p to q by u as the runtime does it: p negated when the dot is
// negative; linear weights when the dot is 0.999 or more; not renormalised.
Quat SlerpRuntime(Quat p, const Quat& q, float u);

} // namespace zorvo
