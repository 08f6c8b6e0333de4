// Compiled with AVX2 enabled; called only where the processor has it. Nothing here may be shared
// with other files through the linker (the lane templates have internal linkage).
#include <zorvo/scene/anim/JointMatrices.h>

#include <zorvo/scene/anim/detail/JointMatrixLanes.h>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace zorvo {

void LocalsToWorldAvx2(const float* joints, const float* rootMatrix, const uint16_t* hierarchy,
                       uint32_t numEntries, uint32_t numJoints, float* locals, float* world) {
    joint_lanes::LocalsToWorld<slerp_lanes::LaneF<8>>(joints, rootMatrix, hierarchy, numEntries,
                                                      numJoints, locals, world);
}

} // namespace zorvo
