#pragma once

#include <cstdint>

#include <zorvo/scene/anim/PoseBuffer.h>

namespace zorvo {

// Blend operations of a branch.
enum BlendOperation : uint32_t {
    BlendCrossFade = 0,      // A to B by the weight
    BlendAddWeighted = 1,    // B added onto A, scaled by the weight and B's weights
    BlendAddWeightedRev = 2, // the same with the operands swapped
    BlendAdd = 3,            // B added onto A fully
    BlendAddRev = 4,
    BlendSubtract = 5, // B taken from A
    BlendSubtractRev = 6,
};

// Blends the two top poses of the evaluation stack: `below` (the left child) and `top` (the right
// child). Operations 0, 1, 3, 5 take A = below, B = top; 2, 4, 6 take A = top, B = below. The
// result replaces `below`; operations above 6 change nothing. `userFlags` holds one flag byte
// per user channel (bit 0: clamp to 0..1; bit 1: max/min instead of sum/difference), or null.
void BlendPoseBuffers(uint32_t operation, float weight, const PoseBuffer& layout, void* below,
                      const void* top, const uint8_t* userFlags);

// BlendPoseBuffers in a chosen build, for the tests: Auto takes the eight-lane AVX2 build where
// the processor has it (ProcessorHasAvx2), else the four-lane baseline; AVX2 only where the
// processor has it. The builds give the same bits.
enum class PoseBlendBuild { Auto, Baseline, Avx2 };
void BlendPoseBuffersWith(PoseBlendBuild build, uint32_t operation, float weight,
                          const PoseBuffer& layout, void* below, const void* top,
                          const uint8_t* userFlags);

// A weight in 0..255 units to a byte: NaN and negatives give 0, values of 255 or more 255,
// others are truncated.
inline uint8_t WeightToByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

} // namespace zorvo
