// Compiled with AVX2 enabled; called only where the processor has it. Nothing here may be shared
// with other files through the linker (the lane templates have internal linkage).
#include <zorvo/scene/anim/detail/RotationLanes.h>

#include <zorvo/scene/anim/detail/SlerpLanes.h>

// The lane vectors, wider than the registers, pass only between inlined functions.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zorvo {

using namespace slerp_lanes;

void InterpolateRotationsAvx2(const RotationLanes& in, uint32_t count, float* const out[4]) {
    InterpolateRotationLanes<Pair<LaneF<8>>>(in, 0, count, out);
}

void PrepareRotationsAvx2(const RotationLanes& in, uint32_t count, const RotationEnds& out) {
    PrepareRotationLanes<Pair<LaneF<8>>>(in, 0, count, out);
}

void SlerpRotationsAvx2(const RotationEnds& in, const float* u, uint32_t count,
                        float* const out[4]) {
    SlerpRotationLanes<Pair<LaneF<8>>>(in, u, 0, count, out);
}

} // namespace zorvo
