#pragma once

// Four lanes of the runtime's slerp pieces (u in 0 to 1), shared by the frame-set decoder and the pose
// blender (SSE2 builds only).

#if defined(__SSE2__)
#include <emmintrin.h>

namespace zorvo {
namespace slerp_lanes {

inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// acos of x in [0, 1): pi/2 - asin(x) up to 0.5, 2 asin(sqrt((1 - x) / 2)) above, with the
// minimax asin polynomial of degree 11 on [0, 0.5].
inline __m128 Acos4(__m128 x) {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 upper = _mm_cmpgt_ps(x, half);
    const __m128 z =
        Select(upper, _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), x), half), _mm_mul_ps(x, x));
    const __m128 s = Select(upper, _mm_sqrt_ps(z), x);
    __m128 p = _mm_set1_ps(4.2163199048e-2f);
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(2.4181311049e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(4.5470025998e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(7.4953002686e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(1.6666752422e-1f));
    const __m128 asin = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), s), s);
    // pi/2 in two parts, so that pi/2 - asin keeps its low bits.
    const __m128 lower = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.57079637050628662109375f), asin),
                                    _mm_set1_ps(-4.37113900018624283e-8f));
    return Select(upper, _mm_add_ps(asin, asin), lower);
}

// sin and cos of y in [0, pi/2]: the polynomials on [0, pi/4], with the complement above.
inline void SinCos4(__m128 y, __m128& sinOut, __m128& cosOut) {
    const __m128 upper = _mm_cmpgt_ps(y, _mm_set1_ps(0.785398163397448f));
    // pi/2 - y is exact for y in [pi/4, pi/2] (both within a factor of 2); the low part follows.
    const __m128 complement = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.57079637050628662109375f), y),
                                         _mm_set1_ps(-4.37113900018624283e-8f));
    const __m128 r = Select(upper, complement, y);
    const __m128 z = _mm_mul_ps(r, r);
    __m128 sp = _mm_set1_ps(-1.9515295891e-4f);
    sp = _mm_add_ps(_mm_mul_ps(sp, z), _mm_set1_ps(8.3321608736e-3f));
    sp = _mm_add_ps(_mm_mul_ps(sp, z), _mm_set1_ps(-1.6666654611e-1f));
    const __m128 sinR = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(sp, z), r), r);
    __m128 cp = _mm_set1_ps(2.443315711809948e-5f);
    cp = _mm_add_ps(_mm_mul_ps(cp, z), _mm_set1_ps(-1.388731625493765e-3f));
    cp = _mm_add_ps(_mm_mul_ps(cp, z), _mm_set1_ps(4.166664568298827e-2f));
    const __m128 cosR = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(0.5f), z)),
                                   _mm_mul_ps(_mm_mul_ps(z, z), cp));
    sinOut = Select(upper, cosR, sinR);
    cosOut = Select(upper, sinR, cosR);
}

} // namespace slerp_lanes
} // namespace zorvo

#endif
