#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// What a checked animation blob holds, for its callers.
struct AnimationBlobSummary {
    uint32_t sizeHeader = 0;
    uint32_t numFrameSets = 0;
    uint32_t numAnimatedChannels = 0;
    uint32_t maxFrameSetCopy = 0; // largest DMA copy size of a searchable set
    uint32_t sizeJointsWeightArray = 0;
    bool packed = false;
    float duration = 0.0f;
    float sampleFrequency = 0.0f;
};

// Checks an animation blob (embedded in a figure or a stand-alone 'zora' file) on its bytes
// alone, before anything reads it: header, index tables, constant sections and packing specs in
// front of the frame-set DMA entries, the DMA and info arrays, every searchable frame set's copy
// and its section sizes, the weight array, and a zero eaUserJointWeightArray. Pure: no
// allocation, no side effect; `blob` need not be aligned. Returns 0 when the blob is sound
// (the summary, when given, is then filled), ErrInvalidFormat (0x8007) otherwise.
ZORVO_API uint32_t ValidateAnimationBlob(const void* blob, uint64_t available,
                                         AnimationBlobSummary* summary = nullptr);

// The checks that need the skeleton a blob is bound to (run at figure load on a blob that
// ValidateAnimationBlob accepted): every joint index below numJoints, every user-channel index
// below numUserChannels, and the weight array no larger than a pose's weight area. Returns 0 or
// ErrInvalidFormat.
ZORVO_API uint32_t CheckAnimationBlobForSkeleton(const void* blob, uint32_t numJoints,
                                                 uint32_t numUserChannels,
                                                 uint64_t poseWeightAreaBytes);

// Value bits of the keys a packed frame set stores for `count` channels from channel `first`:
// each channel owns n bits of the MSB-first key bit stream (streamBytes long), each set bit a
// key of valueBits[i] bits (valueBits starts at channel `first`). Reads only the stream's bytes.
ZORVO_API uint64_t PackedKeyBits(const uint8_t* stream, uint64_t streamBytes,
                                 const uint8_t* valueBits, uint32_t first, uint32_t count,
                                 uint32_t n);

} // namespace zorvo
