/*
 * Decides from the raw bytes whether a skeleton blob can be used, stopping at the first broken
 * rule. The checks build on each other: the header fixes the size, the size bounds the sections
 * and quads, and only then are the joint and parent indices inside them read. SectionInBlob does
 * the range test for each offset field and hands back the positions needed later.
 */
#include <zorvo/scene/anim/SkeletonValidator.h>

#include <cstddef>

#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/anim/PoseBuffer.h>

namespace zorvo {

namespace {

// Joints a skeleton may have at most whatever its pose-buffer size; the ring bound below is
// tighter (about 1931 joints), this only sizes the placement table.
constexpr uint32_t MaxTrackedJoints = 4096;

// The section an offset field names lies inside the blob with `length` bytes.
bool SectionInBlob(const uint8_t* blob, uint32_t AnimSkeleton::*field, uint64_t length,
                   uint64_t sizeTotal, uint64_t* at = nullptr) {
    const uint64_t value = LoadField(blob, field);
    // A zero offset means no section, accepted only if none is needed: the user-channel offsets
    // may be 0 when U is 0. `at` stays unwritten then.
    if (value == 0) return length == 0;
    // Offsets count from the field itself, not from the blob's start.
    const uint64_t target = FieldOffset(field) + value;
    // Subtracting only after the first test keeps the difference from wrapping. With sizeTotal
    // 1000 and target 960, length 40 passes and 41 fails.
    if (target > sizeTotal || length > sizeTotal - target) return false;
    if (at) *at = target;
    return true;
}

} // namespace

_ErrorCode ValidateSkeletonBlob(const void* blobBytes, uint64_t available,
                                SkeletonSummary* summary) {
    const uint8_t* blob = static_cast<const uint8_t*>(blobBytes);
    if (available < AnimSkeleton::HeaderSize) return ErrInvalidFormat;
    const AnimSkeleton h = LoadRecord<AnimSkeleton>(blob);
    if (h.tag != AnimSkeleton::Tag) return ErrInvalidFormat;
    const uint64_t size = h.sizeTotal;
    if (size < AnimSkeleton::HeaderSize || size > available) return ErrInvalidFormat;

    const uint32_t J = h.numJoints;
    const uint32_t U = h.numUserChannels;
    const uint32_t Q = h.numSimdHierarchyQuads;
    // The upper bound must hold before placedIn, a fixed table on the stack, is filled for J
    // joints.
    if (J == 0 || J > MaxTrackedJoints) return ErrInvalidFormat;
    if (AnimRingSlots(zorvoRenderContext::AnimeBufferSize(), J, U) < AnimMinRingSlots)
        return ErrInvalidFormat;

    uint64_t basePose = 0, parents = 0;
    // J is at least 1 here, so a passing test has always set basePose and parents.
    if (!SectionInBlob(blob, &AnimSkeleton::offsetBasePose, 48ull * J, size, &basePose) ||
        basePose % 16 != 0 ||
        !SectionInBlob(blob, &AnimSkeleton::offsetParentIndicesArray, 2ull * J, size, &parents) ||
        !SectionInBlob(blob, &AnimSkeleton::offsetJointNameHashArray, 4ull * J, size) ||
        !SectionInBlob(blob, &AnimSkeleton::offsetUserChannelNameHashArray, 4ull * U, size) ||
        !SectionInBlob(blob, &AnimSkeleton::offsetUserChannelNodeNameHashArray, 4ull * U, size) ||
        !SectionInBlob(blob, &AnimSkeleton::offsetUserChannelFlagsArray, U, size))
        return ErrInvalidFormat;

    // The 64-bit product cannot wrap for a large Q, and size is already known to be at least the
    // header's. A size of 128 leaves room for 4 quads.
    if (uint64_t(AnimSkeleton::QuadSize) * Q > size - AnimSkeleton::HeaderSize)
        return ErrInvalidFormat;

    // Quad in which each joint first appears; 0xFFFF: not yet.
    uint16_t placedIn[MaxTrackedJoints];
    for (uint32_t j = 0; j < J; ++j) placedIn[j] = 0xFFFF;
    uint32_t listed = 0;
    for (uint32_t q = 0; q < Q; ++q) {
        const uint8_t* quad = blob + AnimSkeleton::HeaderSize + AnimSkeleton::QuadSize * size_t(q);
        for (uint32_t k = 0; k < 4; ++k) {
            // Each lane is a joint and parent pair of 16-bit values: lane 2 has them at bytes 8
            // and 10.
            const uint16_t joint = LoadUnaligned<uint16_t>(quad + 4 * k);
            const uint16_t parent =
                LoadUnaligned<uint16_t>(quad + 4 * k + 2) & AnimSkeleton::ParentMask;
            // The second loop indexes placedIn by joint without a test of its own, so all four
            // lanes must pass here first.
            if (joint >= J) return ErrInvalidFormat;
            if (parent < AnimSkeleton::RootSpace) {
                if (parent >= J || placedIn[parent] >= q) return ErrInvalidFormat;
            }
        }
        // Joints of this quad count as placed only for later quads.
        for (uint32_t k = 0; k < 4; ++k) {
            const uint16_t joint = LoadUnaligned<uint16_t>(quad + 4 * k);
            if (placedIn[joint] == 0xFFFF) {
                placedIn[joint] = uint16_t(q);
                ++listed;
            }
        }
    }
    if (listed != J) return ErrInvalidFormat;

    for (uint32_t j = 0; j < J; ++j) {
        // Loaded unaligned because only the base pose's alignment is checked.
        const uint16_t p = LoadUnaligned<uint16_t>(blob + parents + 2 * size_t(j));
        if (p != AnimSkeleton::NoParent && p >= J) return ErrInvalidFormat;
    }

    // Filled only after every check has passed; on an error the caller's summary keeps its old
    // contents.
    if (summary) {
        summary->sizeTotal = h.sizeTotal;
        summary->numJoints = J;
        summary->numUserChannels = U;
        summary->numQuads = Q;
        summary->poseBufferSize = PoseBuffer::Size(J, U);
        summary->poseWeightAreaBytes = PoseBuffer::WeightAreaBytes(J, U);
    }
    return ErrNone;
}

} // namespace zorvo
