// Compiled with AVX2 enabled; called only where the processor has it. Nothing here may be shared
// with other files through the linker (the lane templates have internal linkage).
#include <zorvo/scene/anim/RotationLanes.h>

#include <zorvo/scene/anim/SlerpLanes.h>

// The lane vectors, wider than the registers, pass only between inlined functions.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zorvo {

namespace {

using namespace slerp_lanes;
using F8 = LaneF<8>;

// Joint l of an array of joints given as floats: 12 each, rotation, position (and its fourth
// float) and scale.
const float* Floats(const float* joints, int l) { return joints + 12 * l; }
float* Floats(float* joints, int l) { return joints + 12 * l; }

// The rotations of joints j .. j + 7 as lanes of components, and back.
void LoadRotations8(const float* j, F8* c) {
    __m256 r[4];
    for (int k = 0; k < 4; ++k)
        r[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(Floats(j, k))),
                                    _mm_loadu_ps(Floats(j, k + 4)), 1);
    TransposeHalves(r);
    for (int k = 0; k < 4; ++k) c[k] = r[k];
}

void StoreRotations8(float* j, const F8* c) {
    __m256 r[4] = {c[0], c[1], c[2], c[3]};
    TransposeHalves(r);
    for (int k = 0; k < 4; ++k) {
        _mm_storeu_ps(Floats(j, k), _mm256_castps256_ps128(r[k]));
        _mm_storeu_ps(Floats(j, k + 4), _mm256_extractf128_ps(r[k], 1));
    }
}

} // namespace

void CrossFadeJointsAvx2(float* out, const float* a, const float* b, float f) {
    using F = Pair<F8>;
    F8 lo[4], hi[4];
    F p[4], q[4], r[4];
    LoadRotations8(a, lo);
    LoadRotations8(Floats(a, 8), hi);
    for (int k = 0; k < 4; ++k) p[k] = {lo[k], hi[k]};
    LoadRotations8(b, lo);
    LoadRotations8(Floats(b, 8), hi);
    for (int k = 0; k < 4; ++k) q[k] = {lo[k], hi[k]};
    Slerp(p, q, Splat<F>(f), ~IntLanes<F>{}, r);
    // Floats 4 to 11: position, its fourth float (kept from out) and scale.
    const __m256 factor = _mm256_set1_ps(f);
    __m256 moved[16];
    for (int l = 0; l < 16; ++l) {
        const __m256 x = _mm256_loadu_ps(Floats(a, l) + 4), y = _mm256_loadu_ps(Floats(b, l) + 4);
        const __m256 kept = _mm256_loadu_ps(Floats(out, l) + 4);
        moved[l] = _mm256_blend_ps(_mm256_add_ps(x, _mm256_mul_ps(_mm256_sub_ps(y, x), factor)),
                                   kept, 0x08);
    }
    for (int k = 0; k < 4; ++k) {
        lo[k] = r[k].lo;
        hi[k] = r[k].hi;
    }
    StoreRotations8(out, lo);
    StoreRotations8(Floats(out, 8), hi);
    for (int l = 0; l < 16; ++l) _mm256_storeu_ps(Floats(out, l) + 4, moved[l]);
}

void InterpolateRotationsAvx2(const RotationLanes& in, uint32_t count, float* const out[4]) {
    // Four chains in flight where 32 lanes remain, two for the last 16.
    const uint32_t wide = count & ~31u;
    InterpolateRotationLanes<Pair<Pair<LaneF<8>>>>(in, 0, wide, out);
    InterpolateRotationLanes<Pair<LaneF<8>>>(in, wide, count, out);
}

void PrepareRotationsAvx2(const RotationLanes& in, uint32_t count, const RotationEnds& out) {
    PrepareRotationLanes<Pair<LaneF<8>>>(in, 0, count, out);
}

void SlerpRotationsAvx2(const RotationEnds& in, const float* u, uint32_t count,
                        float* const out[4]) {
    SlerpRotationLanes<Pair<LaneF<8>>>(in, u, 0, count, out);
}

} // namespace zorvo
