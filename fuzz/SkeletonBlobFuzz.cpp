// Skeleton blob checks on arbitrary bytes; a blob the validator accepts is then read the way
// posing reads it: joint queries and world matrices of the base pose in both conversions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/anim/SkeletonValidator.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zorvo;
    // An exact-size, 16-byte-aligned copy: reads past the end are caught, aligned loads legal.
    void* block = nullptr;
    if (posix_memalign(&block, 16, size ? size : 1) != 0) return 0;
    uint8_t* blob = static_cast<uint8_t*>(block);
    if (size) std::memcpy(blob, data, size);

    SkeletonSummary summary;
    if (ValidateSkeletonBlob(blob, size, &summary) == ErrNone) {
        const uint32_t joints = AnimSkeleton::NumJoints(blob);
        if (joints != summary.numJoints || summary.sizeTotal > size) std::abort();
        for (uint32_t j = 0; j < joints; ++j) {
            const uint16_t parent = AnimSkeleton::ParentIndex(blob, j);
            if (parent != AnimSkeleton::NoParent && parent >= joints) std::abort();
            if (AnimSkeleton::FindJoint(blob, AnimSkeleton::JointNameHash(blob, j)) > int(j))
                std::abort();
        }
        for (uint32_t u = 0; u < summary.numUserChannels; ++u) {
            volatile uint32_t sink = AnimSkeleton::UserChannelFlags(blob, u) +
                                     AnimSkeleton::UserChannelNameHash(blob, u) +
                                     AnimSkeleton::UserChannelNodeNameHash(blob, u);
            (void)sink;
        }
        std::vector<float> world(12 * size_t(joints));
        const Joint* pose = AnimSkeleton::BasePose(blob);
        const uint32_t entries = 4 * summary.numQuads;
        CalcWorldJointMatrices(world.data(), pose, Joint(), AnimSkeleton::Hierarchy(blob), entries);
        LocalJointsToWorldMatrices(pose, Joint(), AnimSkeleton::Hierarchy(blob), entries,
                                   world.data(), joints);
    }
    std::free(block);
    return 0;
}
