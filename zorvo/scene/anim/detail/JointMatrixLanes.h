#pragma once

// The pieces of LocalJointsToWorldMatrices, written once for both of its builds: local joints to
// 3 x 4 local matrices several joints at a time (lanes of four floats, or eight where AVX is
// enabled), then each hierarchy entry's parent x local product. Every element takes the scalar
// operations in the scalar order (no contraction: the project compiles with -ffp-contract=off),
// so the builds and the plain scalar statement agree bit for bit. The definitions have internal
// linkage: each file compiles its own copies with its own instruction set.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include <zorvo/scene/anim/detail/SlerpLanes.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zorvo {
namespace joint_lanes {
namespace {

using slerp_lanes::LaneF;

// A local joint as floats: rotation (x, y, z, w) at 0, position at 4 (and a fourth float), scale
// at 8; a matrix: rows of four floats, the translation last in each.
constexpr size_t kJointFloats = 12;
constexpr size_t kMatrixFloats = 12;

// The four-float blocks at p, p + stride, ... of N records (N the lane count) as four vectors of
// components, and back. Written out without loops or arrays, so that nothing passes through the
// stack.
template <class F>
[[gnu::always_inline]] inline void LoadBlocks(const float* p, size_t stride, F& c0, F& c1, F& c2,
                                              F& c3) {
    if constexpr (sizeof(F) == 16) {
        __m128 r0 = _mm_loadu_ps(p), r1 = _mm_loadu_ps(p + stride);
        __m128 r2 = _mm_loadu_ps(p + 2 * stride), r3 = _mm_loadu_ps(p + 3 * stride);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        c0 = r0, c1 = r1, c2 = r2, c3 = r3;
    } else {
#if defined(__AVX__)
        // Records k and k + 4 in the two halves, then a 4 x 4 transpose in each half.
        const auto pair = [&](int k) {
            return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + k * stride)),
                                        _mm_loadu_ps(p + (k + 4) * stride), 1);
        };
        const __m256 r0 = pair(0), r1 = pair(1), r2 = pair(2), r3 = pair(3);
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
        const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
        c0 = _mm256_shuffle_ps(t0, t1, 0x44);
        c1 = _mm256_shuffle_ps(t0, t1, 0xEE);
        c2 = _mm256_shuffle_ps(t2, t3, 0x44);
        c3 = _mm256_shuffle_ps(t2, t3, 0xEE);
#else
        static_assert(sizeof(F) == 16, "eight lanes need AVX");
#endif
    }
}

template <class F>
[[gnu::always_inline]] inline void StoreBlocks(float* p, size_t stride, F c0, F c1, F c2, F c3) {
    if constexpr (sizeof(F) == 16) {
        __m128 r0 = c0, r1 = c1, r2 = c2, r3 = c3;
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(p, r0);
        _mm_storeu_ps(p + stride, r1);
        _mm_storeu_ps(p + 2 * stride, r2);
        _mm_storeu_ps(p + 3 * stride, r3);
    } else {
#if defined(__AVX__)
        const __m256 t0 = _mm256_unpacklo_ps(c0, c1), t1 = _mm256_unpacklo_ps(c2, c3);
        const __m256 t2 = _mm256_unpackhi_ps(c0, c1), t3 = _mm256_unpackhi_ps(c2, c3);
        const auto store = [&](int k, __m256 r) {
            _mm_storeu_ps(p + k * stride, _mm256_castps256_ps128(r));
            _mm_storeu_ps(p + (k + 4) * stride, _mm256_extractf128_ps(r, 1));
        };
        store(0, _mm256_shuffle_ps(t0, t1, 0x44));
        store(1, _mm256_shuffle_ps(t0, t1, 0xEE));
        store(2, _mm256_shuffle_ps(t2, t3, 0x44));
        store(3, _mm256_shuffle_ps(t2, t3, 0xEE));
#else
        static_assert(sizeof(F) == 16, "eight lanes need AVX");
#endif
    }
}

// T(position) x R(rotation) x S(scale) of one joint or of a lane vector of joints: the
// unit-quaternion formula (not normalised first), times the scale column by column.
template <class F>
[[gnu::always_inline]] inline void LocalRows(const F* r, const F* t, const F* s, F* row0, F* row1,
                                             F* row2) {
    const F x = r[0], y = r[1], z = r[2], w = r[3];
    row0[0] = (1.0f - 2.0f * y * y - 2.0f * z * z) * s[0];
    row0[1] = (2.0f * x * y - 2.0f * z * w) * s[1];
    row0[2] = (2.0f * x * z + 2.0f * y * w) * s[2];
    row0[3] = t[0];
    row1[0] = (2.0f * x * y + 2.0f * z * w) * s[0];
    row1[1] = (1.0f - 2.0f * x * x - 2.0f * z * z) * s[1];
    row1[2] = (2.0f * y * z - 2.0f * x * w) * s[2];
    row1[3] = t[1];
    row2[0] = (2.0f * x * z - 2.0f * y * w) * s[0];
    row2[1] = (2.0f * y * z + 2.0f * x * w) * s[1];
    row2[2] = (1.0f - 2.0f * x * x - 2.0f * y * y) * s[2];
    row2[3] = t[2];
}

// The local matrix of one joint.
inline void LocalMatrix(const float* joint, float* out) {
    float row[3][4];
    LocalRows(joint, joint + 4, joint + 8, row[0], row[1], row[2]);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = row[i][k];
}

// Local matrices of joints first .. count - 1, a lane vector F of joints at a time while a whole
// vector remains, each row stored as soon as it is made; returns the first joint left.
template <class F>
inline uint32_t LocalMatrices(const float* joints, uint32_t first, uint32_t count, float* out) {
    constexpr uint32_t kLanes = sizeof(F) / sizeof(float);
    for (; first + kLanes <= count; first += kLanes) {
        const float* in = joints + kJointFloats * first;
        float* o = out + kMatrixFloats * first;
        F x, y, z, w, t0, t1, t2, t3, s0, s1, s2, s3;
        LoadBlocks(in, kJointFloats, x, y, z, w);
        LoadBlocks(in + 4, kJointFloats, t0, t1, t2, t3);
        LoadBlocks(in + 8, kJointFloats, s0, s1, s2, s3);
        // LocalRows' formulas, one row at a time.
        StoreBlocks(o, kMatrixFloats, (1.0f - 2.0f * y * y - 2.0f * z * z) * s0,
                    (2.0f * x * y - 2.0f * z * w) * s1, (2.0f * x * z + 2.0f * y * w) * s2, t0);
        StoreBlocks(o + 4, kMatrixFloats, (2.0f * x * y + 2.0f * z * w) * s0,
                    (1.0f - 2.0f * x * x - 2.0f * z * z) * s1, (2.0f * y * z - 2.0f * x * w) * s2,
                    t1);
        StoreBlocks(o + 8, kMatrixFloats, (2.0f * x * z - 2.0f * y * w) * s0,
                    (2.0f * y * z + 2.0f * x * w) * s1, (1.0f - 2.0f * x * x - 2.0f * y * y) * s2,
                    t2);
    }
    return first;
}

// out = a x b, row by row with the scalar sums' order (a0 b0 + a1 b1 + a2 b2, then + a3 in the
// translation); the other lanes add -0, which leaves every sum, -0 included, as it is. `out` may
// be `a`.
[[gnu::always_inline]] inline void MulAffine(const float* a, const float* b, float* out) {
    const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4), b2 = _mm_loadu_ps(b + 8);
    const auto row = [&](const float* r) {
        const __m128 a3 = _mm_setr_ps(-0.0f, -0.0f, -0.0f, r[3]);
        return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(r[0]), b0),
                                                _mm_mul_ps(_mm_set1_ps(r[1]), b1)),
                                     _mm_mul_ps(_mm_set1_ps(r[2]), b2)),
                          a3);
    };
    const __m128 row0 = row(a), row1 = row(a + 4), row2 = row(a + 8);
    _mm_storeu_ps(out, row0);
    _mm_storeu_ps(out + 4, row1);
    _mm_storeu_ps(out + 8, row2);
}

#if defined(__AVX__)
// MulAffine with rows 0 and 1 in the halves of one register: the same operations per element.
[[gnu::always_inline]] inline void MulAffineWide(const float* a, const float* b, float* out) {
    const __m256 b0 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b));
    const __m256 b1 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b + 4));
    const __m256 b2 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b + 8));
    const __m256 a01 = _mm256_loadu_ps(a);
    const __m256 a3 = _mm256_blend_ps(_mm256_set1_ps(-0.0f), a01, 0x88);
    const __m256 rows01 =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_permute_ps(a01, 0x00), b0),
                                                  _mm256_mul_ps(_mm256_permute_ps(a01, 0x55), b1)),
                                    _mm256_mul_ps(_mm256_permute_ps(a01, 0xAA), b2)),
                      a3);
    const __m128 r2 = _mm_loadu_ps(a + 8);
    const __m128 row2 = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_broadcast_ss(a + 8), _mm256_castps256_ps128(b0)),
                              _mm_mul_ps(_mm_broadcast_ss(a + 9), _mm256_castps256_ps128(b1))),
                   _mm_mul_ps(_mm_broadcast_ss(a + 10), _mm256_castps256_ps128(b2))),
        _mm_blend_ps(_mm_set1_ps(-0.0f), r2, 0x08));
    _mm256_storeu_ps(out, rows01);
    _mm_storeu_ps(out + 8, row2);
}
#endif

// The world matrices of LocalJointsToWorldMatrices: the local matrices of joints 0 .. numJoints
// - 1 into `locals` (a vector F at a time, then four, then one), then for each entry in order
// world[joint] = (root or world[parent]) x locals[joint].
template <class F>
inline void LocalsToWorld(const float* joints, const float* rootMatrix, const uint16_t* hierarchy,
                          uint32_t numEntries, uint32_t numJoints, float* locals, float* world) {
    uint32_t j = LocalMatrices<F>(joints, 0, numJoints, locals);
    if constexpr (sizeof(F) > 16) j = LocalMatrices<LaneF<4>>(joints, j, numJoints, locals);
    for (; j < numJoints; ++j) LocalMatrix(joints + kJointFloats * j, locals + kMatrixFloats * j);
    for (uint32_t e = 0; e < numEntries; ++e) {
        const uint16_t joint = hierarchy[2 * e];
        // AnimSkeleton::ParentMask and RootSpace.
        const uint16_t parent = hierarchy[2 * e + 1] & 0x7FFFu;
        const float* p = parent >= 0x4000u ? rootMatrix : world + kMatrixFloats * parent;
        if constexpr (sizeof(F) > 16) {
#if defined(__AVX__)
            MulAffineWide(p, locals + kMatrixFloats * joint, world + kMatrixFloats * joint);
#endif
        } else {
            MulAffine(p, locals + kMatrixFloats * joint, world + kMatrixFloats * joint);
        }
    }
}

} // namespace
} // namespace joint_lanes
} // namespace zorvo

#pragma GCC diagnostic pop
