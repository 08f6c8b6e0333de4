/*
 * Sends each rotation job to the AVX2 or the SSE2 build of the same lane templates. The public
 * calls ask ProcessorHasAvx2() and pass their arrays on unchanged, so both builds share one
 * argument layout. The lane width follows the same test, which lets callers size their padding
 * before they call.
 */
#include <zorvo/scene/anim/detail/RotationLanes.h>

#include <zorvo/scene/anim/detail/SlerpLanes.h>

// The lane vectors, wider than the registers, pass only between inlined functions.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zorvo {

bool ProcessorHasAvx2() {
    static const bool wide = [] {
        __builtin_cpu_init();
        // The frame-set decoder's AVX2 build also uses BMI, BMI2 and POPCNT and is chosen by this
        // same answer.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    }();
    return wide;
}

// Must match the Pair types: two registers of 8 or 4 floats. RotationBatch pads 5 channels to 16
// or 8 lanes.
uint32_t RotationLaneWidth() { return ProcessorHasAvx2() ? 16u : 8u; }

void InterpolateRotations(const RotationLanes& in, uint32_t count, float* const out[4]) {
    if (ProcessorHasAvx2())
        InterpolateRotationsAvx2(in, count, out);
    else
        InterpolateRotationsSse2(in, count, out);
}

void PrepareRotations(const RotationLanes& in, uint32_t count, const RotationEnds& out) {
    if (ProcessorHasAvx2()) return PrepareRotationsAvx2(in, count, out);
    slerp_lanes::PrepareRotationLanes<slerp_lanes::Pair<slerp_lanes::LaneF<4>>>(in, 0, count, out);
}

void SlerpRotations(const RotationEnds& in, const float* u, uint32_t count, float* const out[4]) {
    if (ProcessorHasAvx2()) return SlerpRotationsAvx2(in, u, count, out);
    slerp_lanes::SlerpRotationLanes<slerp_lanes::Pair<slerp_lanes::LaneF<4>>>(in, u, 0, count, out);
}

void InterpolateRotationsSse2(const RotationLanes& in, uint32_t count, float* const out[4]) {
    using namespace slerp_lanes;
    InterpolateRotationLanes<Pair<LaneF<4>>>(in, 0, count, out);
}

} // namespace zorvo
