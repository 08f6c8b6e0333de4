#pragma once

// Lanes of the runtime's slerp pieces (u in 0 to 1), shared by the frame-set decoder and the pose
// blender: registers of four floats in SSE2 and eight in the AVX2 kernels, alone or in pairs.
// Written once over GCC vector types; every lane takes the scalar operations in the same order,
// so the widths agree bit for bit. The definitions have internal linkage: each
// file compiles its own copies with its own instruction set, and none reaches another file
// through the linker.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include <zorvo/scene/anim/detail/RotationLanes.h>

// Vectors wider than the registers pass between these functions, all inlined: their argument
// passing is no concern.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zorvo {
namespace slerp_lanes {
namespace {

// Register-wide lanes: four floats, or eight where AVX is enabled.
template <int N>
struct Lanes {
    static_assert(N == 4 || N == 8);
    typedef float F __attribute__((vector_size(4 * N)));
    typedef int32_t I __attribute__((vector_size(4 * N)));
};

template <int N>
using LaneF = typename Lanes<N>::F;
template <int N>
using LaneI = typename Lanes<N>::I;

// Two register-wide vectors worked as one: each operation on both halves in turn, so that two
// dependency chains are in flight (one alone leaves the slerp waiting on its latencies).
template <class V>
struct Pair {
    V lo, hi;
};

template <class V>
struct IsPair {
    static constexpr bool value = false;
};
template <class V>
struct IsPair<Pair<V>> {
    static constexpr bool value = true;
};

#define ZORVO_LANE_PAIR_OPERATOR(op)                                                               \
    template <class V, class W>                                                                    \
    inline auto operator op(Pair<V> a, Pair<W> b)->Pair<decltype(a.lo op b.lo)> {                  \
        return {a.lo op b.lo, a.hi op b.hi};                                                       \
    }                                                                                              \
    template <class V, class S>                                                                    \
    inline auto operator op(Pair<V> a, S b)->Pair<decltype(a.lo op b)> {                           \
        return {a.lo op b, a.hi op b};                                                             \
    }                                                                                              \
    template <class S, class V>                                                                    \
    inline auto operator op(S a, Pair<V> b)->Pair<decltype(a op b.lo)> {                           \
        return {a op b.lo, a op b.hi};                                                             \
    }
ZORVO_LANE_PAIR_OPERATOR(+)
ZORVO_LANE_PAIR_OPERATOR(-)
ZORVO_LANE_PAIR_OPERATOR(*)
ZORVO_LANE_PAIR_OPERATOR(/)
ZORVO_LANE_PAIR_OPERATOR(&)
ZORVO_LANE_PAIR_OPERATOR(|)
ZORVO_LANE_PAIR_OPERATOR(^)
ZORVO_LANE_PAIR_OPERATOR(<<)
ZORVO_LANE_PAIR_OPERATOR(>>)
ZORVO_LANE_PAIR_OPERATOR(<)
ZORVO_LANE_PAIR_OPERATOR(>)
ZORVO_LANE_PAIR_OPERATOR(<=)
ZORVO_LANE_PAIR_OPERATOR(>=)
ZORVO_LANE_PAIR_OPERATOR(==)
#undef ZORVO_LANE_PAIR_OPERATOR

template <class V>
inline Pair<V> operator~(Pair<V> a) {
    return {~a.lo, ~a.hi};
}

// The integer lanes of a float vector: the type its comparisons give.
template <class F>
using IntLanes = decltype(F{} < F{});

// A float vector's bits as integer lanes, and back.
template <class F>
inline IntLanes<F> Bits(F x) {
    if constexpr (IsPair<F>::value)
        return {Bits(x.lo), Bits(x.hi)};
    else
        return reinterpret_cast<IntLanes<F>>(x);
}
template <class F, class I>
inline F FromBits(I x) {
    if constexpr (IsPair<F>::value) {
        using V = decltype(F{}.lo);
        return {FromBits<V>(x.lo), FromBits<V>(x.hi)};
    } else {
        return reinterpret_cast<F>(x);
    }
}

// Integer lanes converted to floats (cvtdq2ps).
template <class F, class I>
inline F ToFloat(I x) {
    if constexpr (IsPair<F>::value) {
        using V = decltype(F{}.lo);
        return {ToFloat<V>(x.lo), ToFloat<V>(x.hi)};
    } else {
        return __builtin_convertvector(x, F);
    }
}

// Unaligned loads and stores, a register at a time.
template <class V>
inline V Load(const void* p) {
    if constexpr (IsPair<V>::value) {
        using H = decltype(V{}.lo);
        return {Load<H>(p), Load<H>(static_cast<const char*>(p) + sizeof(H))};
    } else {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

template <class V>
inline void Store(void* p, V v) {
    if constexpr (IsPair<V>::value) {
        Store(p, v.lo);
        Store(static_cast<char*>(p) + sizeof(v.lo), v.hi);
    } else {
        std::memcpy(p, &v, sizeof v);
    }
}

template <class F>
inline F Splat(float x) {
    return F{} + x;
}

// mask ? a : b per lane, for all-ones or all-zeros masks.
template <class F, class I>
inline F Select(I mask, F a, F b) {
    return FromBits<F>((Bits(a) & mask) | (Bits(b) & ~mask));
}

// Whether every lane of an all-ones-or-zeros mask is set.
template <class I>
inline bool AllLanes(I mask) {
    if constexpr (IsPair<I>::value) {
        return AllLanes(mask.lo & mask.hi);
    } else if constexpr (sizeof(I) == 16) {
        return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) == 0xF;
    } else {
#if defined(__AVX__)
        return _mm256_movemask_ps(reinterpret_cast<__m256>(mask)) == 0xFF;
#else
        static_assert(sizeof(I) == 16, "eight lanes need AVX");
#endif
    }
}

template <class F>
inline F Sqrt(F x) {
    if constexpr (IsPair<F>::value) {
        return {Sqrt(x.lo), Sqrt(x.hi)};
    } else if constexpr (sizeof(F) == 16) {
        return _mm_sqrt_ps(x);
    } else {
#if defined(__AVX__)
        return _mm256_sqrt_ps(x);
#else
        static_assert(sizeof(F) == 16, "eight lanes need AVX");
#endif
    }
}

// min(x, y) and max(x, y) as minps and maxps: y where either is NaN.
template <class F>
inline F Min(F x, F y) {
    return Select(x < y, x, y);
}
template <class F>
inline F Max(F x, F y) {
    return Select(x > y, x, y);
}

#if defined(__AVX__)
// Four rows of eight lanes transposed within each 128-bit half: lane l of row e goes to lane e
// of row l % 4, in half l / 4.
inline void TransposeHalves(__m256* r) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    r[0] = _mm256_shuffle_ps(t0, t1, 0x44);
    r[1] = _mm256_shuffle_ps(t0, t1, 0xEE);
    r[2] = _mm256_shuffle_ps(t2, t3, 0x44);
    r[3] = _mm256_shuffle_ps(t2, t3, 0xEE);
}
#endif

// acos of x in [0, 1): pi/2 - asin(x) up to 0.5, 2 asin(sqrt((1 - x) / 2)) above, with the
// minimax asin polynomial of degree 11 on [0, 0.5].
template <class F>
[[gnu::always_inline]] inline F Acos(F x) {
    const auto upper = x > 0.5f;
    const F z = Select(upper, (1.0f - x) * 0.5f, x * x);
    const F s = Select(upper, Sqrt(z), x);
    F p = Splat<F>(4.2163199048e-2f);
    p = p * z + 2.4181311049e-2f;
    p = p * z + 4.5470025998e-2f;
    p = p * z + 7.4953002686e-2f;
    p = p * z + 1.6666752422e-1f;
    const F asin = p * z * s + s;
    // pi/2 in two parts, so that pi/2 - asin keeps its low bits.
    const F lower = (1.57079637050628662109375f - asin) + -4.37113900018624283e-8f;
    return Select(upper, asin + asin, lower);
}

// sin and cos of y in [0, pi/2]: the polynomials on [0, pi/4], with the complement above.
template <class F>
[[gnu::always_inline]] inline void SinCos(F y, F& sinOut, F& cosOut) {
    const auto upper = y > 0.785398163397448f;
    // pi/2 - y is exact for y in [pi/4, pi/2] (both within a factor of 2); the low part follows.
    const F complement = (1.57079637050628662109375f - y) + -4.37113900018624283e-8f;
    const F r = Select(upper, complement, y);
    const F z = r * r;
    F sp = Splat<F>(-1.9515295891e-4f);
    sp = sp * z + 8.3321608736e-3f;
    sp = sp * z + -1.6666654611e-1f;
    const F sinR = sp * z * r + r;
    F cp = Splat<F>(2.443315711809948e-5f);
    cp = cp * z + -1.388731625493765e-3f;
    cp = cp * z + 4.166664568298827e-2f;
    const F cosR = (1.0f - 0.5f * z) + z * z * cp;
    sinOut = Select(upper, cosR, sinR);
    cosOut = Select(upper, sinR, cosR);
}

// The parts of a slerp from p to q that depend on the ends alone: a = p negated where the dot is
// negative, the dot so made non-negative, theta = its acos where the slerp is spherical (the dot
// below 0.999), sin theta and the weights' divisor (1 where linear).
template <class F>
struct SlerpEnds {
    F a[4], dot, theta, sinTheta, inv;
};

template <class F>
[[gnu::always_inline]] inline SlerpEnds<F> SlerpSetUp(const F* p, const F* q) {
    using I = IntLanes<F>;
    const F zero{};
    SlerpEnds<F> e;
    F dot = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3];
    const I negative = (dot < zero) & static_cast<int32_t>(0x80000000u);
    for (int c = 0; c < 4; ++c) e.a[c] = FromBits<F>(Bits(p[c]) ^ negative);
    e.dot = dot = FromBits<F>(Bits(dot) ^ negative);
    const I spherical = dot < 0.999f;
    e.theta = Acos(FromBits<F>(spherical & Bits(dot)));
    e.sinTheta = Sqrt(Max(zero, 1.0f - dot * dot));
    e.inv = 1.0f / Select(spherical, e.sinTheta, Splat<F>(1.0f));
    return e;
}

// The slerp by u from its ends' parts: spherical weights where the dot is below 0.999, linear
// ones elsewhere; q at u = 1 and a at u = 0. Lanes where `inRange` is clear (u outside 0 to 1)
// give finite garbage, for the caller to replace. `interior`: every u lies strictly between 0
// and 1, which makes the ends' and the range's selections idle (the same bits without them).
template <bool interior = false, class F, class I>
[[gnu::always_inline]] inline void SlerpBy(const SlerpEnds<F>& e, const F* q, F u, I inRange,
                                           F* out) {
    const F zero{};
    const I spherical = e.dot < 0.999f;
    const F angle = u * e.theta;
    F sinU, cosU;
    SinCos(interior ? angle : FromBits<F>(inRange & Bits(angle)), sinU, cosU);
    const F w0s = (e.sinTheta * cosU - e.dot * sinU) * e.inv;
    const F w1s = sinU * e.inv;
    const F w0 = Select(spherical, w0s, 1.0f - u);
    const F w1 = Select(spherical, w1s, u);
    const I atOne = u == 1.0f;
    const I atZero = u == zero;
    for (int c = 0; c < 4; ++c) {
        out[c] = e.a[c] * w0 + q[c] * w1;
        if (!interior) out[c] = Select(atOne, q[c], Select(atZero, e.a[c], out[c]));
    }
}

// Slerp of p to q by u, lanes of components: SlerpSetUp then SlerpBy.
template <bool interior = false, class F, class I>
[[gnu::always_inline]] inline void Slerp(const F* p, const F* q, F u, I inRange, F* out) {
    SlerpBy<interior>(SlerpSetUp(p, q), q, u, inRange, out);
}

// Lanes of (kept components in q[0..2], omitted slot) to whole quaternions in q[0..3], with the
// omitted component as each encoding computes it.
template <class F, class I>
[[gnu::always_inline]] inline void Expand(F* q, I omitted, bool packed) {
    const F a = q[0], b = q[1], c = q[2];
    const F radicand = packed ? 1.0f - Min(a * a + b * b + c * c, Splat<F>(1.0f))
                              : Max(1.0f - a * a - b * b - c * c, F{});
    const F om = Sqrt(radicand);
    const I k0 = omitted == 0, k1 = omitted == 1, k2 = omitted == 2, k3 = omitted == 3;
    q[0] = Select(k0, om, a);
    q[1] = Select(k0, a, Select(k1, om, b));
    q[2] = Select(k0 | k1, b, Select(k2, om, c));
    q[3] = Select(k3, om, c);
}

// Smallest-3 codes (their first four bytes and their last two, most significant first) to kept
// components; returns the omitted slots.
template <class F, class I>
[[gnu::always_inline]] inline I Smallest3(I h, I l, F* kept) {
    constexpr float step = 1.0f / 23169.768f;
    const I raw[3] = {(h >> 16) & 0x7FFF, (h >> 1) & 0x7FFF, ((h << 14) | (l >> 2)) & 0x7FFF};
    for (int c = 0; c < 3; ++c) kept[c] = (ToFloat<F>(raw[c]) - 16383.5f) * step;
    return l & 3;
}

// The rotation lanes' interpolation from lane `first` to `count`, a vector F of lanes at a time.
template <class F>
inline void InterpolateRotationLanes(const RotationLanes& in, uint32_t first, uint32_t count,
                                     float* const out[4]) {
    using I = IntLanes<F>;
    for (uint32_t i = first; i < count; i += sizeof(F) / sizeof(float)) {
        F p[4], q[4]; // component 3 comes from Expand
        I omittedPrev, omittedNext;
        if (in.codes) {
            omittedPrev = Smallest3(Load<I>(in.highPrev + i), Load<I>(in.lowPrev + i), p);
            omittedNext = Smallest3(Load<I>(in.highNext + i), Load<I>(in.lowNext + i), q);
        } else {
            for (int c = 0; c < 3; ++c) {
                p[c] = Load<F>(in.prev[c] + i);
                q[c] = Load<F>(in.next[c] + i);
            }
            omittedPrev = Load<I>(in.omittedPrev + i);
            omittedNext = Load<I>(in.omittedNext + i);
        }
        Expand(p, omittedPrev, in.packed);
        Expand(q, omittedNext, in.packed);
        const F u = Load<F>(in.u + i);
        F r[4];
        Slerp(p, q, u, (u >= 0.0f) & (u <= 1.0f), r);
        for (int c = 0; c < 4; ++c) Store(out[c] + i, r[c]);
    }
}

// The rotation lanes' ends worked out for kept slerps (RotationEnds), from lane `first` to
// `count`.
template <class F>
inline void PrepareRotationLanes(const RotationLanes& in, uint32_t first, uint32_t count,
                                 const RotationEnds& out) {
    using I = IntLanes<F>;
    for (uint32_t i = first; i < count; i += sizeof(F) / sizeof(float)) {
        F p[4], q[4];
        for (int c = 0; c < 3; ++c) {
            p[c] = Load<F>(in.prev[c] + i);
            q[c] = Load<F>(in.next[c] + i);
        }
        Expand(p, Load<I>(in.omittedPrev + i), in.packed);
        Expand(q, Load<I>(in.omittedNext + i), in.packed);
        const SlerpEnds<F> e = SlerpSetUp(p, q);
        for (int c = 0; c < 4; ++c) {
            Store(out.a[c] + i, e.a[c]);
            Store(out.q[c] + i, q[c]);
        }
        Store(out.dot + i, e.dot);
        Store(out.theta + i, e.theta);
        Store(out.sinTheta + i, e.sinTheta);
        Store(out.inv + i, e.inv);
    }
}

// The slerps of lanes i.. of prepared ends by u, as InterpolateRotationLanes gives them;
// `interior` as SlerpBy's.
template <bool interior = false, class F>
[[gnu::always_inline]] inline void SlerpEndsBy(const RotationEnds& in, uint32_t i, F u, F* out) {
    SlerpEnds<F> e;
    F q[4];
    for (int c = 0; c < 4; ++c) {
        e.a[c] = Load<F>(in.a[c] + i);
        q[c] = Load<F>(in.q[c] + i);
    }
    e.dot = Load<F>(in.dot + i);
    e.theta = Load<F>(in.theta + i);
    e.sinTheta = Load<F>(in.sinTheta + i);
    e.inv = Load<F>(in.inv + i);
    SlerpBy<interior>(e, q, u, (u >= 0.0f) & (u <= 1.0f), out);
}

// Their slerps by u[lane].
template <class F>
inline void SlerpRotationLanes(const RotationEnds& in, const float* u, uint32_t first,
                               uint32_t count, float* const out[4]) {
    for (uint32_t i = first; i < count; i += sizeof(F) / sizeof(float)) {
        F r[4];
        SlerpEndsBy(in, i, Load<F>(u + i), r);
        for (int c = 0; c < 4; ++c) Store(out[c] + i, r[c]);
    }
}

} // namespace
} // namespace slerp_lanes
} // namespace zorvo

#pragma GCC diagnostic pop
