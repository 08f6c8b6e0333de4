#pragma once

#include <cstdint>

#include <zorvo/core/ErrorCode.h>
#include <zorvo/Export.h>

namespace zorvo {

// What a checked skeleton blob holds, for its callers.
struct SkeletonSummary {
    uint32_t sizeTotal = 0;
    uint32_t numJoints = 0;
    uint32_t numUserChannels = 0;
    uint32_t numQuads = 0;
    uint32_t poseBufferSize = 0;      // bytes of one evaluation-stack pose of this skeleton
    uint32_t poseWeightAreaBytes = 0; // bytes of that pose's weight area
};

// Checks a "20SE" skeleton blob on its bytes alone before anything reads it. `available` is the
// number of bytes from `blob` to the end of the data holding it. Offsets are checked relative to
// the blob's start; placing the blob itself on a 16-byte boundary is the caller's part.
// Rules: the 64-byte header in range, the tag, 64 <= sizeTotal <= available, at least one joint,
// every self-relative section (base pose 48 J, parents 2 J, joint name hashes 4 J, user-channel
// name hashes 4 U, node name hashes 4 U, user-channel flags U) inside the blob, the base pose on a
// 16-byte boundary, the quads (16 x Q from +64) inside the blob; in the quads every joint index
// below J, every parent entry's index (bits 0-14) 0x4000 or more (root space) or a joint placed
// in a strictly earlier quad, every joint listed at least once; every parent index 0xFFFF or
// below J; and a skeleton small enough for the evaluation ring of the animation runtime
// (AnimMinRingSlots poses in the render context's work buffer).
// Pure: no allocation, no side effect; `blob` need not be aligned. Returns ErrNone (0x8000) with
// the summary filled (when given) or ErrInvalidFormat (0x8007).
ZORVO_API _ErrorCode ValidateSkeletonBlob(const void* blob, uint64_t available,
                                          SkeletonSummary* summary = nullptr);

} // namespace zorvo
