#pragma once

// The lane blends of BlendPoseBuffers, written once for both of its builds: runs of joints whose
// factors lie in 0 to 1 (or need none), their rotations in lanes of components (four floats, or
// eight where AVX is enabled), their positions and scales a joint at a time. Every lane takes the
// scalar operations in the scalar order, so the builds agree bit for bit. The definitions have
// internal linkage: each file compiles its own copies with its own instruction set.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <zorvo/core/Joint.h>
#include <zorvo/scene/anim/detail/SlerpLanes.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zorvo {

// The joint blends of the operations: A to B by the factor, B's rotation applied to A's by the
// factor, B added onto A fully, B taken from A.
enum class BlendMode : uint8_t { CrossFade, AddWeighted, Add, Subtract };

// The blends of joints 0 .. count - 1 (a multiple of 8) of a and b into out (which may be a or b;
// its fourth position floats stay), joint j by the factor u[j], or every joint by u[0] where
// `oneFactor`; factors (where the mode takes them) lie in 0 to 1. AVX2 only, with the bits of the
// baseline build.
void BlendRunAvx2(BlendMode mode, const Joint* a, const Joint* b, const float* u, bool oneFactor,
                  Joint* out, uint32_t count);

namespace pose_blend_lanes {
namespace {

using namespace slerp_lanes;

static_assert(sizeof(Joint) == 12 * sizeof(float) && offsetof(Joint, position) == 16 &&
              offsetof(Joint, scale) == 32);

template <class F>
constexpr uint32_t kLanesOf = sizeof(F) / sizeof(float);

// The rotations of the joints of one lane vector as lanes of components, and back. Eight lanes
// take joints k and k + 4 in the halves of register k, then a transpose in each half.
template <class F>
[[gnu::always_inline]] inline void LoadRotations(const Joint* j, F* c) {
    if constexpr (IsPair<F>::value) {
        using V = decltype(F{}.lo);
        V lo[4], hi[4];
        LoadRotations(j, lo);
        LoadRotations(j + kLanesOf<V>, hi);
        for (int k = 0; k < 4; ++k) c[k] = {lo[k], hi[k]};
    } else if constexpr (sizeof(F) == 16) {
        __m128 r[4] = {_mm_loadu_ps(&j[0].rotation.x), _mm_loadu_ps(&j[1].rotation.x),
                       _mm_loadu_ps(&j[2].rotation.x), _mm_loadu_ps(&j[3].rotation.x)};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        for (int k = 0; k < 4; ++k) c[k] = r[k];
    } else {
#if defined(__AVX__)
        __m256 r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&j[k].rotation.x)),
                                        _mm_loadu_ps(&j[k + 4].rotation.x), 1);
        TransposeHalves(r);
        for (int k = 0; k < 4; ++k) c[k] = r[k];
#else
        static_assert(sizeof(F) == 16, "eight lanes need AVX");
#endif
    }
}

template <class F>
[[gnu::always_inline]] inline void StoreRotations(Joint* j, const F* c) {
    if constexpr (IsPair<F>::value) {
        using V = decltype(F{}.lo);
        const V lo[4] = {c[0].lo, c[1].lo, c[2].lo, c[3].lo};
        const V hi[4] = {c[0].hi, c[1].hi, c[2].hi, c[3].hi};
        StoreRotations(j, lo);
        StoreRotations(j + kLanesOf<V>, hi);
    } else if constexpr (sizeof(F) == 16) {
        __m128 r[4] = {c[0], c[1], c[2], c[3]};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        for (int k = 0; k < 4; ++k) _mm_storeu_ps(&j[k].rotation.x, r[k]);
    } else {
#if defined(__AVX__)
        __m256 r[4] = {c[0], c[1], c[2], c[3]};
        TransposeHalves(r);
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_ps(&j[k].rotation.x, _mm256_castps256_ps128(r[k]));
            _mm_storeu_ps(&j[k + 4].rotation.x, _mm256_extractf128_ps(r[k], 1));
        }
#endif
    }
}

// p x q (Hamilton product, p on the left) in lanes of components, with Quat's operations.
template <class F>
[[gnu::always_inline]] inline void Multiply(const F* p, const F* q, F* r) {
    const F x = p[0], y = p[1], z = p[2], w = p[3];
    r[0] = w * q[0] + x * q[3] + y * q[2] - z * q[1];
    r[1] = w * q[1] + y * q[3] + z * q[0] - x * q[2];
    r[2] = w * q[2] + z * q[3] + x * q[1] - y * q[0];
    r[3] = w * q[3] - x * q[0] - y * q[1] - z * q[2];
}

// The rotations of one lane vector of joints by the lanes' factors f (`interior`: all strictly
// between 0 and 1).
template <BlendMode mode, bool interior, class F>
[[gnu::always_inline]] inline void BlendRotations(const Joint* a, const Joint* b, F f, Joint* out) {
    F p[4], q[4], r[4];
    LoadRotations(a, p);
    LoadRotations(b, q);
    const auto inRange = (f >= 0.0f) & (f <= 1.0f);
    if constexpr (mode == BlendMode::CrossFade) {
        Slerp<interior>(p, q, f, inRange, r);
    } else if constexpr (mode == BlendMode::AddWeighted) {
        F c[4];
        Multiply(p, q, c);
        Slerp<interior>(p, c, f, inRange, r);
    } else if constexpr (mode == BlendMode::Add) {
        Multiply(p, q, r);
    } else {
        // Negation as a sign flip, as the scalar conjugate makes it.
        const auto negate = [](F v) {
            return FromBits<F>(Bits(v) ^ static_cast<int32_t>(0x80000000u));
        };
        const F conjugate[4] = {negate(q[0]), negate(q[1]), negate(q[2]), q[3]};
        Multiply(conjugate, p, r);
    }
    StoreRotations(out, r);
}

// The position and scale of one joint by the factor u: the eight floats from the position on
// (its fourth float kept from out) in one register where AVX is enabled, else four at a time.
template <BlendMode mode>
[[gnu::always_inline]] inline void BlendPositionAndScale(const Joint& a, const Joint& b, float u,
                                                         Joint& out) {
#if defined(__AVX__)
    const __m256 x = _mm256_loadu_ps(&a.position.x), y = _mm256_loadu_ps(&b.position.x);
    const __m256 kept = _mm256_loadu_ps(&out.position.x);
    const __m256 k = _mm256_set1_ps(u);
    __m256 moved;
    if constexpr (mode == BlendMode::CrossFade) {
        moved = _mm256_add_ps(x, _mm256_mul_ps(_mm256_sub_ps(y, x), k));
    } else if constexpr (mode == BlendMode::AddWeighted) {
        const __m256 position = _mm256_add_ps(x, _mm256_mul_ps(k, y));
        const __m256 scale =
            _mm256_add_ps(x, _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(x, y), x), k));
        moved = _mm256_blend_ps(position, scale, 0xF0);
    } else if constexpr (mode == BlendMode::Add) {
        const __m256 scale = _mm256_add_ps(x, _mm256_sub_ps(_mm256_mul_ps(x, y), x));
        moved = _mm256_blend_ps(_mm256_add_ps(x, y), scale, 0xF0);
    } else {
        moved = _mm256_blend_ps(_mm256_sub_ps(x, y), _mm256_div_ps(x, y), 0xF0);
    }
    _mm256_storeu_ps(&out.position.x, _mm256_blend_ps(moved, kept, 0x08));
#else
    const __m128 pa = _mm_loadu_ps(&a.position.x), pb = _mm_loadu_ps(&b.position.x);
    const __m128 sa = _mm_loadu_ps(&a.scale.x), sb = _mm_loadu_ps(&b.scale.x);
    const __m128 k = _mm_set1_ps(u);
    __m128 position, scale;
    if constexpr (mode == BlendMode::CrossFade) {
        position = _mm_add_ps(pa, _mm_mul_ps(_mm_sub_ps(pb, pa), k));
        scale = _mm_add_ps(sa, _mm_mul_ps(_mm_sub_ps(sb, sa), k));
    } else if constexpr (mode == BlendMode::AddWeighted) {
        position = _mm_add_ps(pa, _mm_mul_ps(k, pb));
        scale = _mm_add_ps(sa, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(sa, sb), sa), k));
    } else if constexpr (mode == BlendMode::Add) {
        position = _mm_add_ps(pa, pb);
        scale = _mm_add_ps(sa, _mm_sub_ps(_mm_mul_ps(sa, sb), sa));
    } else {
        position = _mm_sub_ps(pa, pb);
        scale = _mm_div_ps(sa, sb);
    }
    _mm_storel_pi(reinterpret_cast<__m64*>(&out.position.x), position);
    _mm_store_ss(&out.position.z, _mm_movehl_ps(position, position));
    _mm_storeu_ps(&out.scale.x, scale);
#endif
}

// The joints of one lane vector F: rotations in lanes, then positions and scales.
template <BlendMode mode, bool interior, class F>
[[gnu::always_inline]] inline void BlendLanes(const Joint* a, const Joint* b, const float* u,
                                              bool oneFactor, Joint* out) {
    BlendRotations<mode, interior>(a, b, oneFactor ? Splat<F>(u[0]) : Load<F>(u), out);
    if (oneFactor) {
        const float k = u[0]; // read once: the stores below may alias the factors
        for (uint32_t l = 0; l < kLanesOf<F>; ++l)
            BlendPositionAndScale<mode>(a[l], b[l], k, out[l]);
    } else {
        for (uint32_t l = 0; l < kLanesOf<F>; ++l)
            BlendPositionAndScale<mode>(a[l], b[l], u[l], out[l]);
    }
}

// BlendRunAvx2's run in one mode: lane vectors Wide while they fit, then Narrow (which divides 8).
template <BlendMode mode, bool interior, class Wide, class Narrow>
inline void BlendRunIn(const Joint* a, const Joint* b, const float* u, bool oneFactor, Joint* out,
                       uint32_t count) {
    const auto at = [&](uint32_t j) { return oneFactor ? u : u + j; };
    uint32_t j = 0;
    for (; j + kLanesOf<Wide> <= count; j += kLanesOf<Wide>)
        BlendLanes<mode, interior, Wide>(a + j, b + j, at(j), oneFactor, out + j);
    for (; j < count; j += kLanesOf<Narrow>)
        BlendLanes<mode, interior, Narrow>(a + j, b + j, at(j), oneFactor, out + j);
}

// The run with the slerps' selections of their ends left out where every factor lies strictly
// between 0 and 1.
template <BlendMode mode, class Wide, class Narrow>
inline void BlendRunOf(const Joint* a, const Joint* b, const float* u, bool oneFactor, Joint* out,
                       uint32_t count) {
    if constexpr (mode == BlendMode::CrossFade || mode == BlendMode::AddWeighted) {
        bool interior = true; // without branches: the factors' ranges are hard to predict
        for (uint32_t i = 0; i < (oneFactor ? 1 : count); ++i)
            interior &= (u[i] > 0.0f) & (u[i] < 1.0f);
        if (interior) return BlendRunIn<mode, true, Wide, Narrow>(a, b, u, oneFactor, out, count);
    }
    BlendRunIn<mode, false, Wide, Narrow>(a, b, u, oneFactor, out, count);
}

// The run in a mode known at run time, lanes of N floats: pairs of vectors (two chains in flight)
// while they fit, then one vector; the products of four lanes alone, which keeps their
// operands in the sixteen registers.
template <int N>
inline void BlendRun(BlendMode mode, const Joint* a, const Joint* b, const float* u, bool oneFactor,
                     Joint* out, uint32_t count) {
    using V = LaneF<N>;
    using SlerpTail = std::conditional_t<N == 4, Pair<V>, V>;
    using Products = std::conditional_t<N == 4, V, Pair<V>>;
    switch (mode) {
    case BlendMode::CrossFade:
        return BlendRunOf<BlendMode::CrossFade, Pair<V>, SlerpTail>(a, b, u, oneFactor, out, count);
    case BlendMode::AddWeighted:
        return BlendRunOf<BlendMode::AddWeighted, Pair<V>, SlerpTail>(a, b, u, oneFactor, out,
                                                                      count);
    case BlendMode::Add:
        return BlendRunOf<BlendMode::Add, Products, V>(a, b, u, oneFactor, out, count);
    case BlendMode::Subtract:
        return BlendRunOf<BlendMode::Subtract, Products, V>(a, b, u, oneFactor, out, count);
    }
}

} // namespace
} // namespace pose_blend_lanes
} // namespace zorvo

#pragma GCC diagnostic pop
