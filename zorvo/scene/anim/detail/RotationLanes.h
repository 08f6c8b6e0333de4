#pragma once

#include <cstdint>

namespace zorvo {

// Rotation channels of a frame set by lane, for the interpolation kernels: either smallest-3 codes
// (their first four bytes and their last two, most significant first) or kept components and
// omitted slots, and each lane's factor.
struct RotationLanes {
    const float* prev[3];
    const float* next[3];
    const uint32_t* omittedPrev;
    const uint32_t* omittedNext;
    const uint32_t* highPrev;
    const uint32_t* lowPrev;
    const uint32_t* highNext;
    const uint32_t* lowNext;
    const float* u;
    bool codes;  // the ends are codes, not kept components
    bool packed; // the omitted component as the bit-packed encoding computes it
};

// The one processor check of the animation runtime's AVX2 builds (the rotation kernels, the
// cross-fade and the frame-set decoder): AVX2, BMI, BMI2 and POPCNT.
bool ProcessorHasAvx2();

// Lane count that InterpolateRotations works in: 16 where the processor has AVX2, else 8.
uint32_t RotationLaneWidth();

// Interpolates lanes 0 .. count - 1 (count a multiple of RotationLaneWidth()) into out[c][lane]
// as SlerpRuntime does where the factor is in 0 to 1, with polynomial acos and sincos; other
// lanes get finite values that the caller replaces.
void InterpolateRotations(const RotationLanes& in, uint32_t count, float* const out[4]);

// The two kernels, which agree bit for bit: SSE2 (count a multiple of 8) and AVX2 (a multiple of
// 16; only where the processor has it).
void InterpolateRotationsSse2(const RotationLanes& in, uint32_t count, float* const out[4]);
void InterpolateRotationsAvx2(const RotationLanes& in, uint32_t count, float* const out[4]);

// Rotation lanes' ends worked out once for slerps by changing factors (kept keys): the first end
// negated where the dot is negative, the second, the dot, theta, sin theta and the weights'
// divisor.
struct RotationEnds {
    float* a[4];
    float* q[4];
    float* dot;
    float* theta;
    float* sinTheta;
    float* inv;
};

// Lanes 0 .. count - 1 (a multiple of 16) of `in` (kept components) into `out`; then their
// slerps by u[lane], bit for bit those of InterpolateRotations.
void PrepareRotations(const RotationLanes& in, uint32_t count, const RotationEnds& out);
void SlerpRotations(const RotationEnds& in, const float* u, uint32_t count, float* const out[4]);
void PrepareRotationsAvx2(const RotationLanes& in, uint32_t count, const RotationEnds& out);
void SlerpRotationsAvx2(const RotationEnds& in, const float* u, uint32_t count,
                        float* const out[4]);

} // namespace zorvo
