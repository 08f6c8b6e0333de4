#pragma once

// The frame-set decoder's pieces: key search, value plans, the rotation batch and the class
// loops, from which FrameSetDecoder.cpp builds the baseline decoder and FrameSetDecoderAvx2.cpp
// the same code for processors with AVX2, BMI2 and POPCNT. The definitions have internal
// linkage: each file compiles its own copies with its own instruction set, and none reaches
// another file through the linker.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>
#include <zorvo/scene/anim/detail/SlerpLanes.h>

#include <immintrin.h>

namespace zorvo {
namespace frame_set_kernels {
namespace {

using u128 = unsigned __int128;

// What the loops take from a channel class (R, T, S, U): components stored per value, and which
// field of the pose it writes.
struct ClassTraits {
    uint32_t components;
    bool rotation, position, user; // else a scale
};
constexpr ClassTraits kClass[4] = {{3, true, false, false},
                                   {3, false, true, false},
                                   {3, false, false, false},
                                   {1, false, false, true}};

inline uint16_t LoadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float LoadF32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t Popcount64(uint64_t v) { return static_cast<uint32_t>(__builtin_popcountll(v)); }

uint32_t Popcount(u128 v) {
    return Popcount64(static_cast<uint64_t>(v)) + Popcount64(static_cast<uint64_t>(v >> 64));
}

// Leading zeros of a non-zero 128-bit value.
uint32_t LeadingZeros(u128 v) {
    const uint64_t hi = static_cast<uint64_t>(v >> 64);
    if (hi) return static_cast<uint32_t>(__builtin_clzll(hi));
    return 64u + static_cast<uint32_t>(__builtin_clzll(static_cast<uint64_t>(v)));
}

uint32_t TrailingZeros(u128 v) {
    const uint64_t lo = static_cast<uint64_t>(v);
    if (lo) return static_cast<uint32_t>(__builtin_ctzll(lo));
    return 64u + static_cast<uint32_t>(__builtin_ctzll(static_cast<uint64_t>(v >> 64)));
}

// The top `count` bits of a 128-bit word.
u128 TopBits(uint32_t count) {
    if (count == 0) return 0;
    return ~u128{0} << (128 - count);
}

// The top `count` bits of a 64-bit word, all of them from 64 on.
uint64_t TopBits64(uint32_t count) {
    if (count == 0) return 0;
    if (count >= 64) return ~uint64_t{0};
    return ~uint64_t{0} << (64 - count);
}

KeyPair FindKeyPairWide(const uint8_t* stream, uint64_t bitOffset, uint32_t n, uint32_t a) {
    // 17 bytes from the byte that holds the first bit, as a 136-bit window.
    const uint8_t* p = stream + (bitOffset >> 3);
    const uint32_t shift = static_cast<uint32_t>(bitOffset & 7);
    uint64_t hi, lo;
    std::memcpy(&hi, p, 8);
    std::memcpy(&lo, p + 8, 8);
    u128 w = u128{__builtin_bswap64(hi)} << 64 | __builtin_bswap64(lo);
    if (shift) w = w << shift | (p[16] >> (8 - shift));
    w &= TopBits(n);

    const u128 before = w & TopBits(a);
    const u128 from = w & ~TopBits(a);
    KeyPair kp;
    kp.numKeys = Popcount(w);
    kp.keyBefore = Popcount(before);
    kp.lastBefore = before ? static_cast<int32_t>(127 - TrailingZeros(before)) : -1;
    kp.firstFrom = from ? LeadingZeros(from) : n;
    return kp;
}

// Every NaN the decoder stores is the one quiet NaN, so that no build's choice of operand order
// (which NaN an operation passes on) shows in its results.
constexpr uint32_t kCanonicalNaN = 0x7FC00000u;
inline float CanonicalNaN(float v) { return v != v ? std::numeric_limits<float>::quiet_NaN() : v; }
inline __m128 CanonicalNaN(__m128 v) {
    const __m128 nan = _mm_cmpunord_ps(v, v),
                 canonical = _mm_castsi128_ps(_mm_set1_epi32(kCanonicalNaN));
#if defined(__SSE4_1__)
    return _mm_blendv_ps(v, canonical, nan);
#else
    return _mm_or_ps(_mm_andnot_ps(nan, v), _mm_and_ps(nan, canonical));
#endif
}
#if defined(__AVX2__)
inline __m256 CanonicalNaN(__m256 v) {
    return _mm256_blendv_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(kCanonicalNaN)),
                            _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
}
#endif

#if defined(__AVX2__)
// The bytes of each 32-bit lane, and of each 64-bit lane, in reverse order.
inline __m256i SwapBytes32(__m256i v) {
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13,
                                                   12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14,
                                                   13, 12));
}

inline __m256i SwapBytes64(__m256i v) {
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
                                                   9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                                   10, 9, 8));
}
#endif

// The interpolation factors (at - last) / (first - last) of key pairs at position at = a - 1 + t,
// a lane each: the one form of the factor besides Factor's scalar one, with its operations.
inline __m128 FactorLanes(float at, __m128i last, __m128i first) {
    return _mm_div_ps(_mm_sub_ps(_mm_set1_ps(at), _mm_cvtepi32_ps(last)),
                      _mm_cvtepi32_ps(_mm_sub_epi32(first, last)));
}
#if defined(__AVX2__)
inline __m256 FactorLanes(float at, __m256i last, __m256i first) {
    return _mm256_div_ps(_mm256_sub_ps(_mm256_set1_ps(at), _mm256_cvtepi32_ps(last)),
                         _mm256_cvtepi32_ps(_mm256_sub_epi32(first, last)));
}
#endif

// The key search of all channels of one set: n and a are shared, so are their masks.
class KeySearch {
public:
#if defined(__AVX2__)
    // The float exponent field of each lane converted from int32 (0 for 0; powers of two exact).
    static __m256i Exponent8(__m256i v) {
        return _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(v)), 23),
                                _mm256_set1_epi32(0xFF));
    }

    // Leading zeros of each non-zero lane. With no two adjacent bits set below it, the highest
    // one's place is the converted float's exponent (its rounding cannot carry past); the top
    // bit, a negative lane, is read apart.
    static __m256i LeadingZeros8(__m256i v) {
        const __m256i sparse = _mm256_andnot_si256(_mm256_srli_epi32(v, 1), v);
        const __m256i zeros = _mm256_sub_epi32(_mm256_set1_epi32(158), Exponent8(sparse));
        return _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), v), zeros);
    }
#endif

    KeySearch(const uint8_t* stream, uint32_t n, uint32_t a)
        : stream_(stream), n_(n), a_(a), maskN_(TopBits64(n)), maskA_(TopBits64(a)) {}

    KeyPair Find(uint64_t bitOffset) const {
        if (n_ == 0) return {0, 0, -1, 0};
        return FindKeyPairWide(stream_, bitOffset, n_, a_);
    }

#if defined(__AVX2__)
    // The bits of the eight channels from bitOffset on where n <= 24, each at the top of its lane,
    // masked to n: 16 bytes read from the byte that holds the first channel's first bit and from
    // the fifth's.
    __attribute__((always_inline)) __m256i Bits8(uint64_t bitOffset) const {
        __m256i hi, lo;
        Windows8<false>(bitOffset, hi, lo);
        return hi;
    }

    // The key counts (E, F), key positions and interpolation factors (with Factor's operations) of
    // the eight channels from bitOffset on, as lane vectors: in lanes up to 57 intra frames (a
    // 64-bit window from the byte that holds a channel's first bit covers it; a 32-bit one up to
    // 24), else Find a lane at a time.
    __attribute__((always_inline)) void Find8(uint64_t bitOffset, float at, __m256i& numKeys,
                                              __m256i& keyBefore, __m256& u, __m256i& lastOut,
                                              __m256i& firstOut) const {
        if (n_ > 24 && n_ <= 57)
            Find8Lanes<true>(bitOffset, at, numKeys, keyBefore, u, lastOut, firstOut);
        else if (n_ != 0 && n_ <= 24)
            Find8Lanes<false>(bitOffset, at, numKeys, keyBefore, u, lastOut, firstOut);
        else
            Find8Each(bitOffset, at, numKeys, keyBefore, u, lastOut, firstOut);
    }

    // Each channel's window (the narrow Find's) as its high and, where wide, its low 32 bits, a
    // lane a channel.
    template <bool wide>
    __attribute__((always_inline)) void Find8Lanes(uint64_t bitOffset, float at, __m256i& numKeys,
                                                   __m256i& keyBefore, __m256& u, __m256i& lastOut,
                                                   __m256i& firstOut) const {
        __m256i hi, lo = _mm256_setzero_si256();
        Windows8<wide>(bitOffset, hi, lo);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i maskAHi = _mm256_set1_epi32(static_cast<int32_t>(maskA_ >> 32));
        const __m256i maskALo = _mm256_set1_epi32(static_cast<int32_t>(maskA_));
        const __m256i beforeHi = _mm256_and_si256(hi, maskAHi),
                      beforeLo = _mm256_and_si256(lo, maskALo);
        const __m256i fromHi = _mm256_andnot_si256(maskAHi, hi),
                      fromLo = _mm256_andnot_si256(maskALo, lo);
        numKeys = Popcount8<wide>(hi, lo);
        keyBefore = Popcount8<wide>(beforeHi, beforeLo);
        const __m256i none = _mm256_set1_epi32(-1), k157 = _mm256_set1_epi32(157);
        const __m256i n = _mm256_set1_epi32(static_cast<int32_t>(n_));
        __m256i lastBefore, firstFrom;
        if constexpr (wide) {
            // Last key before a: 63 less the lowest set bit's place (-1 where none); first key
            // from a: the leading zeros (n where none).
            const __m256i lastLo = _mm256_sub_epi32(_mm256_set1_epi32(190), LowestBit8(beforeLo));
            const __m256i lastHi = _mm256_sub_epi32(_mm256_set1_epi32(158), LowestBit8(beforeHi));
            lastBefore = _mm256_blendv_epi8(
                _mm256_blendv_epi8(lastLo, lastHi, _mm256_cmpeq_epi32(beforeLo, zero)), none,
                _mm256_cmpeq_epi32(_mm256_or_si256(beforeHi, beforeLo), zero));
            firstFrom = _mm256_blendv_epi8(
                _mm256_blendv_epi8(LeadingZeros8(fromHi),
                                   _mm256_add_epi32(_mm256_set1_epi32(32), LeadingZeros8(fromLo)),
                                   _mm256_cmpeq_epi32(fromHi, zero)),
                n, _mm256_cmpeq_epi32(_mm256_or_si256(fromHi, fromLo), zero));
        } else {
            // The bits lie in the top 24 of the lane: halved, they convert to floats exactly.
            const __m256i low = _mm256_and_si256(beforeHi, _mm256_sub_epi32(zero, beforeHi));
            lastBefore =
                _mm256_or_si256(_mm256_cmpeq_epi32(beforeHi, zero),
                                _mm256_sub_epi32(k157, Exponent8(_mm256_srli_epi32(low, 1))));
            firstFrom =
                _mm256_blendv_epi8(_mm256_sub_epi32(k157, Exponent8(_mm256_srli_epi32(fromHi, 1))),
                                   n, _mm256_cmpeq_epi32(fromHi, zero));
        }
        u = FactorLanes(at, lastBefore, firstFrom);
        lastOut = lastBefore;
        firstOut = firstFrom;
    }

    // Longer sets: Find a lane at a time.
    __attribute__((always_inline)) void Find8Each(uint64_t bitOffset, float at, __m256i& numKeys,
                                                  __m256i& keyBefore, __m256& u, __m256i& lastOut,
                                                  __m256i& firstOut) const {
        alignas(32) int32_t counts[8], before[8], last[8], first[8];
        for (uint32_t l = 0; l < 8; ++l) {
            const KeyPair kp = Find(bitOffset + uint64_t{l} * n_);
            counts[l] = static_cast<int32_t>(kp.numKeys);
            before[l] = static_cast<int32_t>(kp.keyBefore);
            last[l] = kp.lastBefore;
            first[l] = static_cast<int32_t>(kp.firstFrom);
        }
        const auto load = [](const int32_t* v) {
            return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
        };
        numKeys = load(counts);
        keyBefore = load(before);
        u = FactorLanes(at, load(last), load(first));
        lastOut = load(last);
        firstOut = load(first);
    }
#endif

private:
#if defined(__AVX2__)
    // The bits of the eight channels from bitOffset on, each at the top of its window from the
    // byte that holds its first bit, masked to n: the window's high 32 bits in hi and, where wide
    // (a 64-bit window), its low 32 in lo.
    template <bool wide>
    __attribute__((always_inline)) void Windows8(uint64_t bitOffset, __m256i& hi,
                                                 __m256i& lo) const {
        const uint8_t* base = stream_ + (bitOffset >> 3);
        const __m256i o =
            _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(bitOffset & 7)),
                             _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                                _mm256_set1_epi32(static_cast<int32_t>(n_))));
        const __m256i shift = _mm256_and_si256(o, _mm256_set1_epi32(7));
        const __m256i maskHi = _mm256_set1_epi32(static_cast<int32_t>(maskN_ >> 32));
        if constexpr (!wide) {
            // Lanes 0 to 3 from 16 bytes at the first lane's byte, 4 to 7 from 16 at lane 4's
            // (each window within them), each lane's four bytes shuffled most significant first.
            const uint32_t upper = static_cast<uint32_t>(((bitOffset & 7) + 4u * n_) >> 3);
            const __m256i bytes = _mm256_sub_epi32(
                _mm256_srli_epi32(o, 3),
                _mm256_setr_epi32(0, 0, 0, 0, static_cast<int32_t>(upper),
                                  static_cast<int32_t>(upper), static_cast<int32_t>(upper),
                                  static_cast<int32_t>(upper)));
            const __m256i order = _mm256_add_epi8(
                _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12,
                                                            12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4, 8,
                                                            8, 8, 8, 12, 12, 12, 12)),
                _mm256_set1_epi32(0x00010203));
            const __m256i w = _mm256_shuffle_epi8(
                _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(base + upper),
                                    reinterpret_cast<const __m128i*>(base)),
                order);
            hi = _mm256_and_si256(_mm256_sllv_epi32(w, shift), maskHi);
            return;
        }
        // Windows of channels 0, 1, 4, 5 in a, 2, 3, 6, 7 in b, each 32-bit half byte-swapped:
        // the window's high half in the even lane.
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_srli_epi32(o, 3), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
        const auto* p = reinterpret_cast<const long long*>(base);
        const __m256i a = SwapBytes32(_mm256_i32gather_epi64(p, _mm256_castsi256_si128(bytes), 1));
        const __m256i b =
            SwapBytes32(_mm256_i32gather_epi64(p, _mm256_extracti128_si256(bytes, 1), 1));
        const __m256 fa = _mm256_castsi256_ps(a), fb = _mm256_castsi256_ps(b);
        const __m256i h = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i l = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
        hi = _mm256_or_si256(_mm256_sllv_epi32(h, shift),
                             _mm256_srlv_epi32(l, _mm256_sub_epi32(_mm256_set1_epi32(32), shift)));
        hi = _mm256_and_si256(hi, maskHi);
        lo = _mm256_and_si256(_mm256_sllv_epi32(l, shift),
                              _mm256_set1_epi32(static_cast<int32_t>(maskN_)));
    }

    // Set bits of each byte.
    static __m256i ByteCounts8(__m256i v) {
        const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                                               1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        return _mm256_add_epi8(
            _mm256_shuffle_epi8(table, _mm256_and_si256(v, nibble)),
            _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    }

    // Set bits of each lane, or where wide of its 64 bits, the high half in hi and the low in lo.
    template <bool wide>
    static __m256i Popcount8(__m256i hi, __m256i lo) {
        __m256i bytes = ByteCounts8(hi);
        if constexpr (wide) bytes = _mm256_add_epi8(bytes, ByteCounts8(lo));
        return _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1)),
                                 _mm256_set1_epi16(1));
    }

    // 127 plus the place of each lane's lowest set bit (0 where none).
    static __m256i LowestBit8(__m256i v) {
        return Exponent8(_mm256_and_si256(v, _mm256_sub_epi32(_mm256_setzero_si256(), v)));
    }

#endif

    const uint8_t* stream_;
    uint32_t n_, a_;
    uint64_t maskN_, maskA_;
};

// 1 / (2^m - 1) for every mantissa width m. The float rounding of v x (1 / (2^m - 1)) is that of
// the quotient v / (2^m - 1) of the double division for every fixed-point field v (|v| <= 2^m):
// for m <= 26 the quotient is never within 2^-51 (relative) of a point halfway between two floats
// and the product stays closer to it than that; for m of 27 to 31 a check of every field found
// the same (the few products within a double ulp of such a point, all near +-1, round as the
// quotient does; the decoder's tests hold them).
struct Reciprocals {
    double value[32];
    constexpr Reciprocals() : value{} {
        for (uint32_t m = 1; m < 32; ++m) value[m] = 1.0 / static_cast<double>((1ull << m) - 1);
    }
};
constexpr Reciprocals kReciprocals;

// Up to this many mantissa bits the float quotient v / (2^m - 1) of a fixed-point field v equals
// the float rounding of the double product with the reciprocal: v and 2^m - 1 are exact floats,
// the quotient is never within 2^-49 (relative) of a midpoint between two floats, and the product
// stays within 2^-52 of the quotient. The decoder's tests check every field value.
constexpr uint32_t kMaxDivisionBits = 24;

inline float PackedComponent(uint32_t field, uint32_t s, uint32_t e, uint32_t m) {
    const uint64_t f = field;
    const uint32_t sign = s ? static_cast<uint32_t>((f >> (e + m)) & 1u) : 0u;
    if (e != 0) {
        const int32_t exponentField = static_cast<int32_t>((f >> m) & ((1ull << e) - 1));
        const int32_t exponent = exponentField + 128 - (1 << (e - 1));
        const uint32_t mantissaField = static_cast<uint32_t>(f & ((1ull << m) - 1));
        uint32_t bits;
        if (exponent < 0) {
            bits = 0;
        } else if (exponent >= 256) {
            bits = sign << 31 | 255u << 23 | 0x7FFFFFu;
        } else {
            const uint32_t mantissa =
                m <= 23 ? mantissaField << (23 - m) : mantissaField >> (m - 23);
            bits = sign << 31 | static_cast<uint32_t>(exponent) << 23 | (mantissa & 0x7FFFFFu);
        }
        float out;
        std::memcpy(&out, &bits, sizeof out);
        return out;
    }
    if (m == 0) return 0.0f;
    const uint32_t width = s + m;
    int64_t v = static_cast<int64_t>(f & ((1ull << width) - 1));
    if (sign) v -= int64_t{1} << width;
    return static_cast<float>(static_cast<double>(v) * kReciprocals.value[m]);
}

// The stored components of a rotation (the three kept ones, in order, and the omitted slot) to
// the whole quaternion, with the omitted component as each encoding computes it.
inline void ExpandRotation(const float* kept, uint32_t omitted, bool packed, float* out) {
    const float a = kept[0], b = kept[1], c = kept[2];
    out[omitted == 0] = a;
    out[1 + (omitted <= 1)] = b;
    out[2 + (omitted <= 2)] = c;
    out[omitted] = packed ? std::sqrt(1.0f - std::min(1.0f, a * a + b * b + c * c))
                          : std::sqrt(std::max(0.0f, 1.0f - a * a - b * b - c * c));
}

// The smallest-3 code's three kept components; returns the omitted slot.
inline uint32_t Smallest3Kept(const uint8_t* code, float* kept) {
    const uint64_t b = uint64_t{code[0]} << 40 | uint64_t{code[1]} << 32 | uint64_t{code[2]} << 24 |
                       uint64_t{code[3]} << 16 | uint64_t{code[4]} << 8 | uint64_t{code[5]};
    const float step = 1.0f / 23169.768f;
    kept[0] = (static_cast<float>((b >> 32) & 0x7FFF) - 16383.5f) * step;
    kept[1] = (static_cast<float>((b >> 17) & 0x7FFF) - 16383.5f) * step;
    kept[2] = (static_cast<float>((b >> 2) & 0x7FFF) - 16383.5f) * step;
    return static_cast<uint32_t>(b & 3u);
}

// The same from the code's first four bytes and its last two, most significant first.
inline uint32_t Smallest3Words(uint32_t high, uint32_t low, float* kept) {
    uint8_t code[6];
    for (uint32_t b = 0; b < 4; ++b) code[b] = static_cast<uint8_t>(high >> (24 - 8 * b));
    code[4] = static_cast<uint8_t>(low >> 8);
    code[5] = static_cast<uint8_t>(low);
    return Smallest3Kept(code, kept);
}

// Writes the smallest-3 code's quaternion to out[0..3].
inline void Smallest3(const uint8_t* code, float* out) {
    float kept[3];
    const uint32_t omitted = Smallest3Kept(code, kept);
    ExpandRotation(kept, omitted, false, out);
}

// A packing layout's three components, unpacked once per channel.
struct Components {
    uint32_t s[3], e[3], m[3], bits[3];
    uint32_t total, omitted;

    explicit Components(PackingSpec packing) {
        for (uint32_t i = 0; i < 3; ++i) {
            s[i] = packing.Sign(i);
            e[i] = packing.Exponent(i);
            m[i] = packing.Mantissa(i);
            bits[i] = s[i] + e[i] + m[i];
        }
        total = bits[0] + bits[1] + bits[2];
        omitted = packing.OmittedIndex();
    }
};

// Value of class cls at bit `bit` of `base` in the packed encoding: a vector to out[0..2], a
// scalar to out[0], a rotation's kept components to out[0..2] (returns its omitted slot).
template <uint32_t cls>
inline uint32_t DecodePackedKept(const uint8_t* base, uint64_t bit, const Components& c,
                                 float* out) {
    constexpr uint32_t components = kClass[cls].components;
    for (uint32_t i = 0; i < components; ++i) {
        out[i] = PackedComponent(ReadBitField(base, bit, c.bits[i]), c.s[i], c.e[i], c.m[i]);
        bit += c.bits[i];
    }
    return c.omitted;
}

// The same with a rotation made whole (out[0..3]).
template <uint32_t cls>
inline void DecodePackedValue(const uint8_t* base, uint64_t bit, const Components& c, float* out) {
    if constexpr (kClass[cls].rotation) {
        float kept[3];
        ExpandRotation(kept, DecodePackedKept<0>(base, bit, c, kept), true, out);
    } else {
        DecodePackedKept<cls>(base, bit, c, out);
    }
}

// The same in the fixed encoding, at byte address p.
template <uint32_t cls>
inline void DecodeFixedValue(const uint8_t* p, float* out) {
    if constexpr (kClass[cls].rotation) {
        Smallest3(p, out);
    } else if constexpr (kClass[cls].user) {
        out[0] = LoadF32(p);
    } else {
        std::memcpy(out, p, 12);
    }
}

// The one place a pose's field is written: channel `index` of class cls from row (x, y, z, w; a
// user value in x), whose NaNs are canonical. Indices past the pose's joints (user values) are
// skipped; a scale's w is 1.
template <uint32_t cls>
inline void StoreField(Joint* joints, uint32_t numJoints, float* user, uint32_t numUser,
                       uint32_t index, __m128 row) {
    if constexpr (kClass[cls].user) {
        if (index < numUser) _mm_store_ss(user + index, row);
        return;
    }
    if (index >= numJoints) return;
    Joint& j = joints[index];
    if constexpr (kClass[cls].rotation) {
        _mm_storeu_ps(&j.rotation.x, row);
    } else if constexpr (kClass[cls].position) {
        _mm_storel_pi(reinterpret_cast<__m64*>(&j.position.x), row);
        _mm_store_ss(&j.position.z, _mm_movehl_ps(row, row));
    } else {
        _mm_storeu_ps(&j.scale.x, _mm_movelh_ps(row, _mm_unpackhi_ps(row, _mm_set1_ps(1.0f))));
    }
}

// A decoded value of class cls (a rotation made whole) to the pose.
template <uint32_t cls>
inline void Store(const float* value, uint32_t index, Joint* joints, uint32_t numJoints,
                  float* user, uint32_t numUser) {
    const __m128 row = kClass[cls].user       ? _mm_set_ss(value[0])
                       : kClass[cls].rotation ? _mm_setr_ps(value[0], value[1], value[2], value[3])
                                              : _mm_setr_ps(value[0], value[1], value[2], 0.0f);
    StoreField<cls>(joints, numJoints, user, numUser, index, CanonicalNaN(row));
}

// Rotation channels gathered for their spherical interpolation, four lanes at a time. The ends
// arrive as their three kept components and omitted slot (or, in the fixed encoding, as their
// smallest-3 codes, four at a time); the omitted component is computed here. Two groups of eight
// lanes with interior factors are slerped as they arrive (AddLanes), with the kernels' pieces.
class RotationBatch {
public:
    static constexpr uint32_t Capacity = 32; // a multiple of every kernel width

    RotationBatch(Joint* joints, uint32_t numJoints, bool packed)
        : joints_(joints), numJoints_(numJoints), packed_(packed) {}

    void Add(const float* prev, uint32_t omittedPrev, const float* next, uint32_t omittedNext,
             float u, uint32_t index) {
        for (uint32_t c = 0; c < 3; ++c) {
            prev_[c][count_] = prev[c];
            next_[c][count_] = next[c];
        }
        omittedPrev_[count_] = omittedPrev;
        omittedNext_[count_] = omittedNext;
        u_[count_] = u;
        index_[count_] = index;
        if (++count_ == Capacity) Flush();
    }

#if defined(__AVX2__)
    // Eight channels of kept components (lanes of each component), their omitted slots (as the
    // lanes' bits), factors and index list entries.
    void AddLanes(const __m256* prev, const __m256* next, __m256 omitted, __m256 u,
                  const uint8_t* list) {
        if (count_ + 8 > Capacity) Flush();
        for (uint32_t c = 0; c < 3; ++c) {
            _mm256_storeu_ps(prev_[c] + count_, prev[c]);
            _mm256_storeu_ps(next_[c] + count_, next[c]);
        }
        _mm256_storeu_ps(u_ + count_, u);
        _mm256_storeu_ps(reinterpret_cast<float*>(omittedPrev_ + count_), omitted);
        _mm256_storeu_ps(reinterpret_cast<float*>(omittedNext_ + count_), omitted);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(index_ + count_),
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(list))));
        count_ += 8;
        if (count_ == 16) SlerpLanes16();
        if (count_ == Capacity) Flush();
    }
#endif

    // A channel whose ends are smallest-3 codes, each as its first four bytes (most significant
    // first) and its last two; decoded four at a time when the batch is interpolated. A batch
    // takes either codes or kept components.
    void AddCodes(uint32_t highPrev, uint32_t lowPrev, uint32_t highNext, uint32_t lowNext, float u,
                  uint32_t index) {
        codes_ = true;
        highPrev_[count_] = highPrev;
        lowPrev_[count_] = lowPrev;
        highNext_[count_] = highNext;
        lowNext_[count_] = lowNext;
        u_[count_] = u;
        index_[count_] = index;
        if (++count_ == Capacity) Flush();
    }

    void Flush() {
        if (count_ == 0) return;
        Interpolate();
        uint32_t i = 0;
        // Four lanes of components to four quaternions at a time.
        for (; i + 4 <= count_; i += 4) {
            __m128 q[4] = {
                CanonicalNaN(_mm_load_ps(out_[0] + i)), CanonicalNaN(_mm_load_ps(out_[1] + i)),
                CanonicalNaN(_mm_load_ps(out_[2] + i)), CanonicalNaN(_mm_load_ps(out_[3] + i))};
            _MM_TRANSPOSE4_PS(q[0], q[1], q[2], q[3]);
            for (uint32_t l = 0; l < 4; ++l) {
                StoreField<0>(joints_, numJoints_, nullptr, 0, index_[i + l], q[l]);
            }
        }
        for (; i < count_; ++i)
            StoreField<0>(
                joints_, numJoints_, nullptr, 0, index_[i],
                CanonicalNaN(_mm_setr_ps(out_[0][i], out_[1][i], out_[2][i], out_[3][i])));
        count_ = 0;
        codes_ = false;
    }

private:
#if defined(__AVX2__)
    // The batch's sixteen channels, where their factors lie strictly between 0 and 1: slerped in
    // registers, two chains in flight, and stored; else left to Flush.
    void SlerpLanes16() {
        using F = slerp_lanes::Pair<slerp_lanes::LaneF<8>>;
        using I = slerp_lanes::Pair<slerp_lanes::LaneI<8>>;
        const F u = slerp_lanes::Load<F>(u_);
        if (codes_ || !slerp_lanes::AllLanes((u > 0.0f) & (u < 1.0f))) return;
        F p[4], q[4], r[4];
        for (uint32_t c = 0; c < 3; ++c) {
            p[c] = slerp_lanes::Load<F>(prev_[c]);
            q[c] = slerp_lanes::Load<F>(next_[c]);
        }
        slerp_lanes::Expand(p, slerp_lanes::Load<I>(omittedPrev_), packed_);
        slerp_lanes::Expand(q, slerp_lanes::Load<I>(omittedNext_), packed_);
        slerp_lanes::Slerp<true>(p, q, u, (u >= 0.0f) & (u <= 1.0f), r);
        const __m256 lo[4] = {r[0].lo, r[1].lo, r[2].lo, r[3].lo};
        const __m256 hi[4] = {r[0].hi, r[1].hi, r[2].hi, r[3].hi};
        Store8(lo, index_);
        Store8(hi, index_ + 8);
        count_ = 0;
    }

    // Eight lanes of rotations (rows x, y, z, w) to the joints at index[0..7].
    __attribute__((always_inline)) void Store8(const __m256* lanes, const uint32_t* index) {
        __m256 rows[4];
        for (uint32_t e = 0; e < 4; ++e) rows[e] = CanonicalNaN(lanes[e]);
        slerp_lanes::TransposeHalves(rows);
        for (uint32_t l = 0; l < 8; ++l)
            StoreField<0>(joints_, numJoints_, nullptr, 0, index[l],
                          l < 4 ? _mm256_castps256_ps128(rows[l])
                                : _mm256_extractf128_ps(rows[l - 4], 1));
    }
#endif
    void Interpolate();
    // Lane i by the scalar slerp, from its kept components.
    void InterpolateLane(uint32_t i, const float* keptPrev, uint32_t omittedPrev,
                         const float* keptNext, uint32_t omittedNext);

    Joint* joints_;
    uint32_t numJoints_;
    bool packed_;
    uint32_t count_ = 0;
    // Kept components by component, then lane.
    alignas(16) float prev_[3][Capacity];
    alignas(16) float next_[3][Capacity];
    alignas(16) uint32_t omittedPrev_[Capacity];
    alignas(16) uint32_t omittedNext_[Capacity];
    bool codes_ = false;
    alignas(16) uint32_t highPrev_[Capacity], lowPrev_[Capacity];
    alignas(16) uint32_t highNext_[Capacity], lowNext_[Capacity];
    alignas(16) float u_[Capacity];
    alignas(16) float out_[4][Capacity];
    uint32_t index_[Capacity];
};

void RotationBatch::Interpolate() {
    // Lanes past the count, up to the kernel's width, interpolate identities.
    const uint32_t width = RotationLaneWidth();
    const uint32_t lanes = (count_ + width - 1) / width * width;
    for (uint32_t i = count_; i < lanes; ++i) {
        for (uint32_t c = 0; c < 3; ++c) prev_[c][i] = next_[c][i] = 0.0f;
        omittedPrev_[i] = omittedNext_[i] = 3;
        highPrev_[i] = highNext_[i] = 0x3FFF7FFFu; // (0, 0, 0, 1)
        lowPrev_[i] = lowNext_[i] = 0xFFFFu;
        u_[i] = 0.0f;
    }
    const RotationLanes in{{prev_[0], prev_[1], prev_[2]},
                           {next_[0], next_[1], next_[2]},
                           omittedPrev_,
                           omittedNext_,
                           highPrev_,
                           lowPrev_,
                           highNext_,
                           lowNext_,
                           u_,
                           codes_,
                           packed_};
    float* const out[4] = {out_[0], out_[1], out_[2], out_[3]};
    InterpolateRotations(in, lanes, out);

    // u outside 0 to 1 (only from a caller's t outside it) takes the general slerp.
    for (uint32_t i = 0; i < count_; ++i) {
        if (u_[i] >= 0.0f && u_[i] <= 1.0f) continue;
        float keptPrev[3], keptNext[3];
        uint32_t omittedPrev = omittedPrev_[i], omittedNext = omittedNext_[i];
        if (codes_) {
            omittedPrev = Smallest3Words(highPrev_[i], lowPrev_[i], keptPrev);
            omittedNext = Smallest3Words(highNext_[i], lowNext_[i], keptNext);
        } else {
            for (uint32_t c = 0; c < 3; ++c) {
                keptPrev[c] = prev_[c][i];
                keptNext[c] = next_[c][i];
            }
        }
        InterpolateLane(i, keptPrev, omittedPrev, keptNext, omittedNext);
    }
}

void RotationBatch::InterpolateLane(uint32_t i, const float* keptPrev, uint32_t omittedPrev,
                                    const float* keptNext, uint32_t omittedNext) {
    float p[4], q[4];
    ExpandRotation(keptPrev, omittedPrev, packed_, p);
    ExpandRotation(keptNext, omittedNext, packed_, q);
    const Quat r = SlerpRuntime(Quat(p[0], p[1], p[2], p[3]), Quat(q[0], q[1], q[2], q[3]), u_[i]);
    out_[0][i] = r.x;
    out_[1][i] = r.y;
    out_[2][i] = r.z;
    out_[3][i] = r.w;
}

// Section starts of one frame set inside its copy.
struct FrameSetView {
    const uint8_t* initial[4];
    const uint8_t* intra[4];
    const uint8_t* stream;
};

FrameSetView ViewFrameSet(const uint8_t* set, uint32_t bitStreamBytes, bool withIntra) {
    FrameSetView view{};
    FrameSetSizes sizes;
    std::memcpy(&sizes, set, sizeof sizes);
    const uint8_t* p = set + sizeof(FrameSetSizes);
    for (uint32_t k = 0; k < 4; ++k) {
        view.initial[k] = p;
        p += sizes.initial[k];
    }
    if (!withIntra) return view;
    view.stream = p;
    p += bitStreamBytes;
    for (uint32_t k = 0; k < 4; ++k) {
        view.intra[k] = p;
        p += sizes.intra[k];
    }
    return view;
}

// The views of a frame-set copy and of the next set's initial pose in it; returns the end of
// that initial pose (the end of everything the decoder reads in the copy).
inline const uint8_t* ViewFrameSets(const AnimationSet& h, const uint8_t* frameSetCopy, uint32_t n,
                                    FrameSetView& set, FrameSetView& next) {
    const uint32_t streamBytes =
        static_cast<uint32_t>((uint64_t{n} * h.NumAnimatedChannels() + 7) / 8);
    set = ViewFrameSet(frameSetCopy, streamBytes, true);
    FrameSetSizes sizes;
    std::memcpy(&sizes, frameSetCopy, sizeof sizes);
    // The next set's initial pose follows at the next 16-byte boundary after the IntraU data
    // (sets start on one, and the copy keeps their alignment).
    const uint64_t end = static_cast<uint64_t>(set.intra[3] - frameSetCopy) + sizes.intra[3];
    const uint8_t* nextSet = frameSetCopy + ((end + 15) & ~uint64_t{15});
    next = ViewFrameSet(nextSet, 0, false);
    FrameSetSizes nextSizes;
    std::memcpy(&nextSizes, nextSet, sizeof nextSizes);
    return next.initial[3] + nextSizes.initial[3];
}

// One animated channel's kept keys (KeptKeyArrays): class k's channel i, its next end at bit
// `at` in the packed encoding.
template <uint32_t k>
void PutKept(const KeptKeyArrays& s, uint32_t i, int32_t h, int32_t f, const float* p,
             uint32_t omittedP, const float* q, uint32_t omittedQ, int32_t at) {
    s.last[k][i] = h;
    s.nextAt[k][i] = at;
    s.first[k][i] = f;
    for (uint32_t c = 0; c < kClass[k].components; ++c) {
        s.prev[k][c][i] = p[c];
        s.next[k][c][i] = q[c];
    }
    if constexpr (kClass[k].rotation) {
        s.omittedPrev[i] = omittedP;
        s.omittedNext[i] = omittedQ;
    }
}

// Where the arrays hold this set's keys, the ends of channel i that they hold already: its prev
// end where its last key before a, h, is the arrays' (their prev end) or their first key from a
// (their next end: the channel stepped a key on); its next end where its first key from a, f, is
// the arrays' (their next end). True with the end in e where it is held.
// Past a set border (KeptKeyArrays::setBefore), a channel's prev end where h is -1 and the arrays'
// first key from a is none.
template <uint32_t k, bool prev>
bool KeptEnd(const KeptKeyArrays& s, uint32_t i, int32_t h, int32_t f, uint32_t n, float* e) {
    const int32_t last = s.last[k][i], first = s.first[k][i];
    if (prev && s.setBefore && h == -1 && first == static_cast<int32_t>(s.keptN)) {
        for (uint32_t c = 0; c < kClass[k].components; ++c) e[c] = s.next[k][c][i];
        return true;
    }
    if (!s.sameSet) return false;
    const bool same = prev ? h == last : f == first;
    if (!same && !(prev && h == first && first != static_cast<int32_t>(n))) return false;
    for (uint32_t c = 0; c < kClass[k].components; ++c)
        e[c] = prev && same ? s.prev[k][c][i] : s.next[k][c][i];
    return true;
}

#if defined(__AVX2__)
// The same for channels i to i + 7 as lanes, where every one of them holds its end.
template <uint32_t k, bool prev>
bool KeptEnd8(const KeptKeyArrays& s, uint32_t i, __m256i h, __m256i f, uint32_t n, __m256* e) {
    if (!s.sameSet && !(prev && s.setBefore)) return false;
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.first[k] + i));
    if (prev && s.setBefore) {
        const __m256i none =
            _mm256_cmpeq_epi32(first, _mm256_set1_epi32(static_cast<int32_t>(s.keptN)));
        const __m256i initial = _mm256_cmpeq_epi32(h, _mm256_set1_epi32(-1));
        if (_mm256_movemask_epi8(_mm256_and_si256(none, initial)) != -1) return false;
        for (uint32_t c = 0; c < kClass[k].components; ++c)
            e[c] = _mm256_loadu_ps(s.next[k][c] + i);
        return true;
    }
    if constexpr (prev) {
        const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.last[k] + i));
        const __m256i same = _mm256_cmpeq_epi32(h, last);
        const __m256i none = _mm256_cmpeq_epi32(first, _mm256_set1_epi32(static_cast<int32_t>(n)));
        const __m256i stepped = _mm256_andnot_si256(none, _mm256_cmpeq_epi32(h, first));
        if (_mm256_movemask_epi8(_mm256_or_si256(same, stepped)) != -1) return false;
        for (uint32_t c = 0; c < kClass[k].components; ++c)
            e[c] = _mm256_blendv_ps(_mm256_loadu_ps(s.next[k][c] + i),
                                    _mm256_loadu_ps(s.prev[k][c] + i), _mm256_castsi256_ps(same));
    } else {
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(f, first)) != -1) return false;
        for (uint32_t c = 0; c < kClass[k].components; ++c)
            e[c] = _mm256_loadu_ps(s.next[k][c] + i);
    }
    return true;
}

// The same for channels i to i + 7 as lanes.
template <uint32_t k>
void PutKept8(const KeptKeyArrays& s, uint32_t i, __m256i h, __m256i f, const __m256* p,
              const __m256* q, __m256i omitted, __m256i at) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.nextAt[k] + i), at);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.last[k] + i), h);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.first[k] + i), f);
    for (uint32_t c = 0; c < kClass[k].components; ++c) {
        _mm256_storeu_ps(s.prev[k][c] + i, p[c]);
        _mm256_storeu_ps(s.next[k][c] + i, q[c]);
    }
    if constexpr (kClass[k].rotation) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.omittedPrev + i), omitted);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.omittedNext + i), omitted);
    }
}
#endif

struct DecodeContext {
    Joint* joints;
    uint32_t numJoints;
    float* user;
    uint32_t numUser;
    const uint8_t* tables;
    const uint8_t* specs; // null in the fixed encoding
    const FrameSetView* set;
    const FrameSetView* next;
    const KeySearch* keys;
    RotationBatch* rotations;
    const uint8_t* setEnd; // the frame-set copy's sections end before this
    uint32_t n, a;
    float t;
    bool animated;
    const void* plans;         // the AVX2 build's BlobPlans8 made ahead, or null
    const KeptKeyArrays* sink; // where the channels' keys go for kept keys, or null
};

// Interpolates one animated channel of class cls (not R) from prev to next by u and stores it.
// Scalars throughout: a value array would be written by parts and read back whole.
template <uint32_t cls>
inline void Finish(const DecodeContext& c, const float* prev, const float* next, float u,
                   uint32_t index) {
    const float x = CanonicalNaN(prev[0] + (next[0] - prev[0]) * u);
    if constexpr (kClass[cls].user) {
        StoreField<3>(c.joints, c.numJoints, c.user, c.numUser, index, _mm_set_ss(x));
    } else {
        const float y = CanonicalNaN(prev[1] + (next[1] - prev[1]) * u);
        const float z = CanonicalNaN(prev[2] + (next[2] - prev[2]) * u);
        StoreField<cls>(c.joints, c.numJoints, c.user, c.numUser, index,
                        _mm_setr_ps(x, y, z, 0.0f));
    }
}

// Big-endian 64-bit window of the 8 bytes at p, where bytes from `limit` on read as 0 and are
// not touched.
inline uint64_t LoadWindow(const uint8_t* p, const uint8_t* limit) {
    const ptrdiff_t available = limit - p;
    uint64_t w = 0;
    if (available >= 8) {
        std::memcpy(&w, p, 8);
        return __builtin_bswap64(w);
    }
    for (ptrdiff_t i = 0; i < 8; ++i) w = w << 8 | (i < available ? p[i] : 0u);
    return w;
}

// The interpolation factor of a key pair at position at = a - 1 + t.
inline float Factor(const KeyPair& kp, float at) {
    return (at - static_cast<float>(kp.lastBefore)) /
           static_cast<float>(static_cast<int32_t>(kp.firstFrom) - kp.lastBefore);
}

// x, y and z of the fixed encoding's vector at p (the fourth lane 0), reading no byte from
// `limit` on.
inline __m128 LoadVector(const uint8_t* p, const uint8_t* limit) {
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    if (limit - p >= 16) return _mm_and_ps(_mm_loadu_ps(reinterpret_cast<const float*>(p)), xyz);
    return _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                         _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(LoadU32(p + 8)))));
}

inline uint32_t LoadBE32(const uint8_t* p) { return __builtin_bswap32(LoadU32(p)); }
inline uint32_t LoadBE16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// The fixed encoding's values of one class, `stride` bytes each: the channel's initial value, its
// value in the next set's initial pose and its first intra key.
template <uint32_t stride>
struct FixedValues {
    const uint8_t* initial;
    const uint8_t* nextInitial;
    const uint8_t* intra;

    // The interpolation's ends for the channel's key counts.
    const uint8_t* Prev(uint32_t keyBefore) const {
        return keyBefore == 0 ? initial : intra + size_t{keyBefore - 1} * stride;
    }
    const uint8_t* Next(uint32_t numKeys, uint32_t keyBefore) const {
        return keyBefore == numKeys ? nextInitial : intra + size_t{keyBefore} * stride;
    }

    // On to the next channel, past this one's keys.
    void Advance(uint32_t numKeys) {
        initial += stride;
        nextInitial += stride;
        intra += size_t{numKeys} * stride;
    }
};

// The same in the bit-packed encoding, where a value is a bit position in its section and a
// channel's packing word gives its size (`stride` bits).
struct PackedValues {
    struct At {
        const uint8_t* base;
        uint64_t bit;
    };
    const uint8_t* initial;
    const uint8_t* nextInitial;
    const uint8_t* intra;
    uint64_t initCursor = 0, intraCursor = 0; // the channel's values, its first intra key

    At Prev(uint32_t keyBefore, uint64_t stride) const {
        const bool first = keyBefore == 0;
        return {first ? initial : intra,
                first ? initCursor : intraCursor + (keyBefore - 1) * stride};
    }
    At Next(uint32_t numKeys, uint32_t keyBefore, uint64_t stride) const {
        const bool last = keyBefore == numKeys;
        return {last ? nextInitial : intra, last ? initCursor : intraCursor + keyBefore * stride};
    }

    void Advance(uint32_t numKeys, uint64_t stride) {
        initCursor += stride;
        intraCursor += numKeys * stride;
    }
};

#if defined(__AVX2__)
// The inclusive prefix sum of eight lanes.
inline __m256i PrefixSum8(__m256i v) {
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    return _mm256_add_epi32(v,
                            _mm256_and_si256(_mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(3)),
                                             _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1)));
}

// Where the interpolation ends of eight consecutive channels lie, in one unit (bits or bytes)
// from one origin, for their key counts and their values' sizes (`strides`): a channel's initial
// value after those of the channels before it from initial on, its value in the next set's
// initial pose the same from nextInitial on, its keys from intra on after those of the channels
// before it; as Prev and Next choose them.
struct Ends8 {
    __m256i prev, next;
    uint32_t initialSize, intraSize; // of the eight channels' initial values, of their keys

    __attribute__((always_inline)) Ends8(__m256i numKeys, __m256i keyBefore, int32_t initial,
                                         int32_t nextInitial, int32_t intra, __m256i strides) {
        const __m256i valuesTo = PrefixSum8(strides);
        const __m256i keysTo = PrefixSum8(_mm256_mullo_epi32(numKeys, strides));
        initialSize = static_cast<uint32_t>(_mm256_extract_epi32(valuesTo, 7));
        intraSize = static_cast<uint32_t>(_mm256_extract_epi32(keysTo, 7));
        const __m256i valuesBefore = _mm256_sub_epi32(valuesTo, strides);
        // Key F of each channel: its keys from F on end where the next channel's keys begin.
        const __m256i atKey =
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(intra), keysTo),
                             _mm256_mullo_epi32(_mm256_sub_epi32(numKeys, keyBefore), strides));
        const __m256i first = _mm256_cmpeq_epi32(keyBefore, _mm256_setzero_si256());
        const __m256i last = _mm256_cmpeq_epi32(keyBefore, numKeys);
        prev =
            _mm256_blendv_epi8(_mm256_sub_epi32(atKey, strides),
                               _mm256_add_epi32(_mm256_set1_epi32(initial), valuesBefore), first);
        next = _mm256_blendv_epi8(
            atKey, _mm256_add_epi32(_mm256_set1_epi32(nextInitial), valuesBefore), last);
    }
};

// Eight channels' packing words (a lane each) worked out for their values' decoding: each lane's
// component fields as vectors, so that any mix of words decodes with the same operations.
struct LanePlan8 {
    struct Component {
        __m256i atA, atB;   // bits before the component, in the windows' lane order (as 64-bit)
        __m256i s;          // sign bits
        __m256i fixedDrop;  // fixed point: 32 - the component's bits; other lanes 32
        __m256i extend;     // fixed point with a sign: the field's top bit, else 0
        union {             // as the fixed-point lanes divide (see fixed):
            __m256 divisor; // 2^m - 1 (exact for m <= kMaxDivisionBits), other lanes 1
            __m256d reciprocal[2]; // 1 / (2^m - 1) as doubles, other lanes 1
        };
        // Float lanes: the field shifted left by up, then right by down, puts its exponent field
        // just above its mantissa's top 23 bits; keep masks those, bias (shifted to the exponent)
        // is added; sign keeps the sign bit in place. Where the exponent can leave the float
        // range, the exponent field is its top e bits after the sign: their drop is 32 - e.
        __m256i up, down, keep, bias, sign;
        __m256i drop, exponentBias;
        __m256 isFloat; // lanes of the float form
        // How the fixed-point lanes divide, by their largest mantissa: none, the float division
        // (up to kMaxDivisionBits) or the reference's double product with the reciprocal;
        // whether some lane is of the float form, and whether some float lane's exponent can
        // leave the float range (more than 8 bits).
        enum class Fixed : uint8_t { None, Divided, Product } fixed;
        bool real, clamp;
    };
    Component c[3];
    __m256i words;   // the eight words
    __m256i strides; // bits of each lane's value
    __m256i omitted; // rotations: the omitted slots
    bool wide;       // some value has more than 57 bits: its fields need a second window

    // Windows of lanes 0, 1, 4, 5 and of lanes 2, 3, 6, 7, so that the fields' high halves pair
    // up in lane order.
    static __m256i Ordered(__m256i v) {
        return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    }

    static __m256i Field(__m256i words, int shift, int mask) {
        return _mm256_and_si256(_mm256_srli_epi32(words, shift), _mm256_set1_epi32(mask));
    }

    static __m256i Load(const uint8_t* words) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
    }

    // A plan of no words: every word's exponent fields of 15 bits, which no accepted word has.
    LanePlan8() : words(_mm256_set1_epi32(-1)) {}

    bool Covers(__m256i w) const {
        return _mm256_movemask_epi8(_mm256_cmpeq_epi32(w, words)) == -1;
    }

    // Made in place: a copy of the plan would cost as much as making it.
    __attribute__((always_inline)) void Make(__m256i w) {
        words = w;
        const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
        const __m256i k23 = _mm256_set1_epi32(23), k32 = _mm256_set1_epi32(32);
        const __m256i mantissa = _mm256_set1_epi32(0x7FFFFF);
        __m256i at = zero;
        for (int i = 0; i < 3; ++i) {
            Component& k = c[i];
            const __m256i s = Field(w, 31 - 10 * i, 1), e = Field(w, 27 - 10 * i, 0xF),
                          m = Field(w, 22 - 10 * i, 0x1F);
            const __m256i em = _mm256_add_epi32(e, m), width = _mm256_add_epi32(s, em);
            if (i != 0) { // component 0 starts each value
                const __m256i ordered = Ordered(at);
                k.atA = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(ordered));
                k.atB = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(ordered, 1));
            }
            at = _mm256_add_epi32(at, width);
            const __m256i isFloat = _mm256_cmpgt_epi32(e, zero);
            const __m256i isFixed = _mm256_andnot_si256(isFloat, _mm256_cmpgt_epi32(m, zero));
            // Lanes of other forms take a field of 0 (zero lanes stay 0) and divide by 1.
            const __m256i fixedWidth = _mm256_and_si256(width, isFixed);
            k.s = s;
            k.fixedDrop = _mm256_sub_epi32(k32, fixedWidth);
            k.extend =
                _mm256_and_si256(_mm256_sllv_epi32(s, _mm256_sub_epi32(width, one)), isFixed);
            const __m256i divisor =
                _mm256_blendv_epi8(one, _mm256_sub_epi32(_mm256_sllv_epi32(one, m), one), isFixed);
            const __m256i se = _mm256_sub_epi32(_mm256_add_epi32(s, e), _mm256_set1_epi32(9));
            k.up = _mm256_max_epi32(se, zero);
            k.down = _mm256_max_epi32(_mm256_sub_epi32(zero, se), zero);
            const __m256i exponentMask = _mm256_sub_epi32(_mm256_sllv_epi32(one, e), one);
            k.keep = _mm256_or_si256(
                _mm256_slli_epi32(exponentMask, 23),
                _mm256_and_si256(
                    _mm256_sllv_epi32(_mm256_set1_epi32(-1),
                                      _mm256_max_epi32(_mm256_sub_epi32(k23, m), zero)),
                    mantissa));
            k.exponentBias = _mm256_sub_epi32(_mm256_set1_epi32(128),
                                              _mm256_sllv_epi32(one, _mm256_sub_epi32(e, one)));
            k.bias = _mm256_slli_epi32(k.exponentBias, 23);
            k.sign = _mm256_slli_epi32(s, 31);
            k.drop = _mm256_sub_epi32(k32, e);
            k.isFloat = _mm256_castsi256_ps(isFloat);
            const auto any = [isFixed, m](uint32_t bits) {
                return _mm256_movemask_epi8(_mm256_and_si256(
                           isFixed, _mm256_cmpgt_epi32(
                                        m, _mm256_set1_epi32(static_cast<int32_t>(bits))))) != 0;
            };
            using Fixed = Component::Fixed;
            k.fixed = !any(0)                  ? Fixed::None
                      : !any(kMaxDivisionBits) ? Fixed::Divided
                                               : Fixed::Product;
            k.real = _mm256_movemask_epi8(isFloat) != 0;
            k.clamp = _mm256_movemask_epi8(_mm256_cmpgt_epi32(e, _mm256_set1_epi32(8))) != 0;
            k.divisor = _mm256_cvtepi32_ps(divisor);
            for (int h = 0; h < 2 && k.fixed == Fixed::Product; ++h)
                k.reciprocal[h] = _mm256_div_pd(
                    _mm256_set1_pd(1.0), _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(divisor, 1)
                                                              : _mm256_castsi256_si128(divisor)));
        }
        strides = at;
        omitted = _mm256_and_si256(w, _mm256_set1_epi32(3));
        wide = _mm256_movemask_ps(
                   _mm256_castsi256_ps(_mm256_cmpgt_epi32(at, _mm256_set1_epi32(57)))) != 0;
    }

    // Component k of eight values, its field at the top of each lane (the value's next bits
    // below it), as PackedComponent decodes it: the fixed-point lanes' quotient by the division
    // their plan chose (the float rounding of each is the reference's, see kReciprocals and
    // kMaxDivisionBits), the float lanes' fields put together, zero lanes 0.
    __attribute__((always_inline)) static __m256 Decode(const Component& k, __m256i top) {
        using Fixed = Component::Fixed;
        __m256 out = _mm256_setzero_ps();
        if (k.fixed != Fixed::None) {
            const __m256i v = _mm256_sub_epi32(
                _mm256_xor_si256(_mm256_srlv_epi32(top, k.fixedDrop), k.extend), k.extend);
            if (k.fixed == Fixed::Divided) {
                out = _mm256_div_ps(_mm256_cvtepi32_ps(v), k.divisor);
            } else {
                const auto half = [&k](__m128i v4, int h) {
                    return _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(v4), k.reciprocal[h]));
                };
                out = _mm256_set_m128(half(_mm256_extracti128_si256(v, 1), 1),
                                      half(_mm256_castsi256_si128(v), 0));
            }
        }
        if (!k.real) return out;
        // The sign bit kept in place, the exponent field over the mantissa's top 23 bits, biased
        // in place (modulo 2^32: a carry past the lane, or an exponent field's top bit shifted
        // out, shows only in exponents out of the float range); those clamped where some lane
        // has them.
        const __m256i sign = _mm256_and_si256(top, k.sign);
        const __m256i fields =
            _mm256_and_si256(_mm256_srlv_epi32(_mm256_sllv_epi32(top, k.up), k.down), k.keep);
        __m256i bits = _mm256_or_si256(sign, _mm256_add_epi32(fields, k.bias));
        if (k.clamp) {
            const __m256i exponent = _mm256_add_epi32(
                _mm256_srlv_epi32(_mm256_sllv_epi32(top, k.s), k.drop), k.exponentBias);
            const __m256i over = _mm256_cmpgt_epi32(exponent, _mm256_set1_epi32(255));
            bits = _mm256_blendv_epi8(bits, _mm256_or_si256(sign, _mm256_set1_epi32(0x7FFFFFFF)),
                                      over);
            bits = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), exponent), bits);
        }
        return _mm256_blendv_ps(out, _mm256_castsi256_ps(bits), k.isFloat);
    }

    // The kept components of class cls of the eight values at bit offsets `bits` (lane order)
    // from origin: 16 bytes a value (8 where no value is wide) from the byte that holds its first
    // bit, gathered where the caller knows them inside the copy (`roomy`), else each with its own
    // stop at `end`.
    template <uint32_t cls>
    __attribute__((always_inline)) void DecodeKept(const uint8_t* origin, bool roomy,
                                                   const uint8_t* end, __m256i bits,
                                                   __m256* out) const {
        if (wide)
            Values<cls, true>(origin, roomy, end, bits, out);
        else
            Values<cls, false>(origin, roomy, end, bits, out);
    }

    // The windows of the values from byte offsets `bytes` (lane order as Ordered), hi the first
    // 8 bytes of each, lo the next 8 where twoWindows; lanes 0, 1, 4, 5 in the A halves.
    template <bool twoWindows>
    __attribute__((always_inline)) static void
    Windows(const uint8_t* origin, bool roomy, const uint8_t* end, __m256i bytes, __m256i& hiA,
            __m256i& hiB, __m256i& loA, __m256i& loB) {
        if (roomy) {
            // A 16-byte load a value (the first 8 bytes its window, the next its second window),
            // two values a register: those of lanes l and l + 4 (l < 2) for the A halves, l + 2
            // and l + 6 for the B halves.
            alignas(32) uint32_t at[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), bytes);
            const auto load = [origin, &at](int low, int high) {
                return SwapBytes64(
                    _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(origin + at[high]),
                                        reinterpret_cast<const __m128i*>(origin + at[low])));
            };
            const __m256i a0 = load(0, 2), a1 = load(1, 3), b0 = load(4, 6), b1 = load(5, 7);
            hiA = _mm256_unpacklo_epi64(a0, a1);
            hiB = _mm256_unpacklo_epi64(b0, b1);
            if (twoWindows) {
                loA = _mm256_unpackhi_epi64(a0, a1);
                loB = _mm256_unpackhi_epi64(b0, b1);
            }
        } else {
            alignas(32) uint32_t at[8];
            alignas(32) uint64_t hi[8], lo[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), bytes);
            for (uint32_t l = 0; l < 8; ++l) {
                hi[l] = LoadWindow(origin + at[l], end);
                lo[l] = twoWindows ? LoadWindow(origin + at[l] + 8, end) : 0;
            }
            const auto load = [](const uint64_t* v) {
                return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
            };
            hiA = load(hi);
            hiB = load(hi + 4);
            loA = load(lo);
            loB = load(lo + 4);
        }
    }

    template <uint32_t cls, bool twoWindows>
    __attribute__((always_inline)) void
    Values(const uint8_t* origin, bool roomy, const uint8_t* end, __m256i bits, __m256* out) const {
        const __m256i ordered = Ordered(bits);
        const __m256i bytes = _mm256_srli_epi32(ordered, 3);
        const __m256i shifts = _mm256_and_si256(ordered, _mm256_set1_epi32(7));
        __m256i hiA, hiB, loA = _mm256_setzero_si256(), loB = _mm256_setzero_si256();
        Windows<twoWindows>(origin, roomy, end, bytes, hiA, hiB, loA, loB);
        // The 128 bits from each value's first bit, as two 64-bit halves.
        const __m256i shiftA = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(shifts));
        const __m256i shiftB = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(shifts, 1));
        const __m256i k64 = _mm256_set1_epi64x(64);
        const auto funnel = [&](__m256i& hi, __m256i& lo, __m256i shift) {
            hi = _mm256_sllv_epi64(hi, shift);
            if (twoWindows) {
                hi = _mm256_or_si256(hi, _mm256_srlv_epi64(lo, _mm256_sub_epi64(k64, shift)));
                lo = _mm256_sllv_epi64(lo, shift);
            }
        };
        funnel(hiA, loA, shiftA);
        funnel(hiB, loB, shiftB);
        const auto field = [&](const Component& k, bool first) {
            __m256i a = hiA, b = hiB;
            if (!first) {
                a = _mm256_sllv_epi64(a, k.atA);
                b = _mm256_sllv_epi64(b, k.atB);
                if (twoWindows) {
                    a = _mm256_or_si256(a, _mm256_srlv_epi64(loA, _mm256_sub_epi64(k64, k.atA)));
                    b = _mm256_or_si256(b, _mm256_srlv_epi64(loB, _mm256_sub_epi64(k64, k.atB)));
                }
            }
            // The high halves, in lane order.
            return _mm256_castps_si256(_mm256_shuffle_ps(
                _mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
        };
        out[0] = Decode(c[0], field(c[0], true));
        if constexpr (!kClass[cls].user) {
            out[1] = Decode(c[1], field(c[1], false));
            out[2] = Decode(c[2], field(c[2], false));
        }
    }
};

// The plans of a blob's groups of eight animated packed channels, made once: class k's group g
// (its animated channels 8g to 8g + 7) takes *group[k][g]; groups of the same eight words share
// one plan.
struct BlobPlans8 {
    const LanePlan8* const* group[4];
};

// Eight animated channels of class cls (not R), lanes of prev, next and u, with Finish's
// operations, stored to the channels named at list[0..7].
template <uint32_t cls>
__attribute__((always_inline)) inline void Finish8(const DecodeContext& c, const __m256* prev,
                                                   const __m256* next, __m256 u,
                                                   const uint8_t* list) {
    const auto lerp = [u](__m256 p, __m256 n) {
        return CanonicalNaN(_mm256_add_ps(p, _mm256_mul_ps(_mm256_sub_ps(n, p), u)));
    };
    if constexpr (kClass[cls].user) {
        alignas(32) float x[8];
        _mm256_store_ps(x, lerp(prev[0], next[0]));
        for (uint32_t l = 0; l < 8; ++l)
            StoreField<3>(c.joints, c.numJoints, c.user, c.numUser, LoadU16(list + 2u * l),
                          _mm_set_ss(x[l]));
    } else {
        // Rows of x, y, z and 1, transposed in each half: lane l's value in row l % 4, half l / 4.
        const __m256 r0 = lerp(prev[0], next[0]), r1 = lerp(prev[1], next[1]),
                     r2 = lerp(prev[2], next[2]), r3 = _mm256_set1_ps(1.0f);
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
        const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 rows[4] = {_mm256_shuffle_ps(t0, t1, 0x44), _mm256_shuffle_ps(t0, t1, 0xEE),
                                _mm256_shuffle_ps(t2, t3, 0x44), _mm256_shuffle_ps(t2, t3, 0xEE)};
        for (uint32_t l = 0; l < 8; ++l)
            StoreField<cls>(c.joints, c.numJoints, c.user, c.numUser, LoadU16(list + 2u * l),
                            l < 4 ? _mm256_castps256_ps128(rows[l])
                                  : _mm256_extractf128_ps(rows[l - 4], 1));
    }
}

// A group of eight animated channels of class cls from bitOffset on, whatever their packing words
// (at `words`). `plan` is the last group's, kept while the words repeat; `made`, if not null, is
// the blob's plan for this group.
template <uint32_t cls>
__attribute__((always_inline)) inline void
PackedGroup8(const DecodeContext& c, const KeySearch& keys, PackedValues& values, LanePlan8& plan,
             const LanePlan8* made, const uint8_t* words, uint64_t bitOffset, float at,
             const uint8_t* list, uint32_t channel) {
    // Bit positions from the class's initial values.
    const auto bits = [&values](const uint8_t* section, uint64_t cursor) {
        return static_cast<int32_t>(8 * (section - values.initial) + cursor);
    };
    __m256i numKeys, keyBefore, last, first;
    __m256 u;
    keys.Find8(bitOffset, at, numKeys, keyBefore, u, last, first);
    if (!made) {
        const __m256i w = LanePlan8::Load(words);
        if (!plan.Covers(w)) plan.Make(w);
    }
    const LanePlan8& p = made ? *made : plan;
    const Ends8 ends(numKeys, keyBefore, bits(values.initial, values.initCursor),
                     bits(values.nextInitial, values.initCursor),
                     bits(values.intra, values.intraCursor), p.strides);
    values.initCursor += ends.initialSize;
    values.intraCursor += ends.intraSize;
    // Every value starts before the end of the group's next initial values or that of its keys
    // (the next set's initial pose lies past this one's): 16 bytes from there on inside the copy
    // cover every window.
    const uint8_t* dataEnd = std::max(values.nextInitial + (values.initCursor >> 3),
                                      values.intra + (values.intraCursor >> 3));
    const bool roomy = c.setEnd - dataEnd >= 16;
    __m256 prev[3], next[3];
    // A refill from the same set decodes only the ends that the kept keys do not hold.
    if (!c.sink || !KeptEnd8<cls, true>(*c.sink, channel, last, first, c.n, prev))
        p.DecodeKept<cls>(values.initial, roomy, c.setEnd, ends.prev, prev);
    if (!c.sink || !KeptEnd8<cls, false>(*c.sink, channel, last, first, c.n, next))
        p.DecodeKept<cls>(values.initial, roomy, c.setEnd, ends.next, next);
    if (c.sink) {
        PutKept8<cls>(*c.sink, channel, last, first, prev, next, p.omitted, ends.next);
        if (c.sink->keysOnly) return;
    }
    if constexpr (kClass[cls].rotation)
        c.rotations->AddLanes(prev, next, _mm256_castsi256_ps(p.omitted), u, list);
    else
        Finish8<cls>(c, prev, next, u, list);
}

#endif

// The constants of class k; the packing cursor moves past the class's constant word.
template <uint32_t k>
__attribute__((always_inline)) inline void
DecodeConstants(const DecodeContext& c, const AnimationSet& h, const uint8_t* constants,
                uint32_t& specCursor) {
    const uint32_t numConst = c.sink && c.sink->noConstants ? 0 : h.ChannelCount(k);
    const uint8_t* list = c.tables + 2u * h.IndexListStart(k);
    float value[4];
    if (!c.specs) {
        for (uint32_t i = 0; i < numConst; ++i) {
            DecodeFixedValue<k>(constants + size_t{i} * FixedValueBytes[k], value);
            Store<k>(value, LoadU16(list + 2u * i), c.joints, c.numJoints, c.user, c.numUser);
        }
        return;
    }
    const Components word(PackingSpec{LoadU32(c.specs + 4u * specCursor++)});
    for (uint32_t i = 0; i < numConst; ++i) {
        DecodePackedValue<k>(constants, uint64_t{i} * word.total, word, value);
        Store<k>(value, LoadU16(list + 2u * i), c.joints, c.numJoints, c.user, c.numUser);
    }
}

// Class k's animated channels from `first` on in the packed encoding, a channel at a time.
template <uint32_t k>
__attribute__((always_inline)) inline void
DecodePackedChannels(const DecodeContext& c, const KeySearch& keys, PackedValues& values,
                     const uint8_t* words, const uint8_t* list, uint32_t first, uint32_t numAnim,
                     uint64_t bitOffset, float at) {
    for (uint32_t i = first; i < numAnim; ++i, bitOffset += c.n) {
        const KeyPair kp = keys.Find(bitOffset);
        const Components word(PackingSpec{LoadU32(words + 4u * i)});
        const uint64_t stride = word.total;
        const PackedValues::At from = values.Prev(kp.keyBefore, stride);
        const PackedValues::At to = values.Next(kp.numKeys, kp.keyBefore, stride);
        float prev[3], next[3];
        // A refill from the same set decodes only the ends that the kept keys do not hold.
        const int32_t h = kp.lastBefore, f = static_cast<int32_t>(kp.firstFrom);
        if (!c.sink || !KeptEnd<k, true>(*c.sink, i, h, f, c.n, prev))
            DecodePackedKept<k>(from.base, from.bit, word, prev);
        if (!c.sink || !KeptEnd<k, false>(*c.sink, i, h, f, c.n, next))
            DecodePackedKept<k>(to.base, to.bit, word, next);
        const float u = Factor(kp, at);
        const uint32_t index = LoadU16(list + 2u * i);
        if (c.sink)
            PutKept<k>(*c.sink, i, h, f, prev, word.omitted, next, word.omitted,
                       static_cast<int32_t>(8 * (to.base - values.initial) + to.bit));
        if (!c.sink || !c.sink->keysOnly) {
            if constexpr (kClass[k].rotation)
                c.rotations->Add(prev, word.omitted, next, word.omitted, u, index);
            else
                Finish<k>(c, prev, next, u, index);
        }
        values.Advance(kp.numKeys, stride);
    }
}

// Class k's animated channels in the packed encoding: with `lanes` groups of eight whatever
// their packing words, then the rest a channel at a time.
template <uint32_t k, bool lanes>
__attribute__((always_inline)) inline void
DecodePackedAnimated(const DecodeContext& c, const KeySearch& keys, const uint8_t* words,
                     const uint8_t* list, uint32_t numAnim, uint64_t bitOffset, float at) {
    PackedValues values{c.set->initial[k], c.next->initial[k], c.set->intra[k]};
    uint32_t i = 0;
#if defined(__AVX2__)
    if constexpr (lanes) {
        const auto* blobPlans = static_cast<const BlobPlans8*>(c.plans);
        LanePlan8 plan8;
        for (; numAnim - i >= 8; i += 8, bitOffset += 8u * uint64_t{c.n})
            PackedGroup8<k>(c, keys, values, plan8,
                            blobPlans ? blobPlans->group[k][i / 8] : nullptr, words + 4u * i,
                            bitOffset, at, list + 2u * i, i);
    }
#endif
    DecodePackedChannels<k>(c, keys, values, words, list, i, numAnim, bitOffset, at);
}

// One animated channel of class k in the fixed encoding from its key counts and factor, with the
// batched forms: rotations as their codes, decoded when the batch is interpolated; vectors x, y
// and z at once, with Finish's operations.
template <uint32_t k>
__attribute__((always_inline)) inline void
FixedChannel(const DecodeContext& c, FixedValues<FixedValueBytes[k]>& values, uint32_t numKeys,
             uint32_t keyBefore, float u, uint32_t index, int32_t last, int32_t first,
             uint32_t channel) {
    const uint8_t* prevAt = values.Prev(keyBefore);
    const uint8_t* nextAt = values.Next(numKeys, keyBefore);
    if (c.sink) {
        float p[3] = {}, q[3] = {};
        uint32_t omittedP = 3, omittedQ = 3;
        if constexpr (kClass[k].rotation) {
            omittedP = Smallest3Kept(prevAt, p);
            omittedQ = Smallest3Kept(nextAt, q);
        } else {
            for (uint32_t e = 0; e < kClass[k].components; ++e) {
                p[e] = LoadF32(prevAt + 4 * e);
                q[e] = LoadF32(nextAt + 4 * e);
            }
        }
        PutKept<k>(*c.sink, channel, last, first, p, omittedP, q, omittedQ, 0);
        if (c.sink->keysOnly) {
            values.Advance(numKeys);
            return;
        }
    }
    if constexpr (kClass[k].rotation) {
        c.rotations->AddCodes(LoadBE32(prevAt), LoadBE16(prevAt + 4), LoadBE32(nextAt),
                              LoadBE16(nextAt + 4), u, index);
    } else if constexpr (kClass[k].user) {
        const float prev[1] = {LoadF32(prevAt)}, next[1] = {LoadF32(nextAt)};
        Finish<k>(c, prev, next, u, index);
    } else if (index < c.numJoints) {
        const __m128 p = LoadVector(prevAt, c.setEnd);
        const __m128 r = CanonicalNaN(
            _mm_add_ps(p, _mm_mul_ps(_mm_sub_ps(LoadVector(nextAt, c.setEnd), p), _mm_set1_ps(u))));
        StoreField<k>(c.joints, c.numJoints, c.user, c.numUser, index, r);
    }
    values.Advance(numKeys);
}

#if defined(__AVX2__)
// Eight smallest-3 codes (at[l], lane l) to the kept components' rows out[0..2] and the omitted
// slots, from channel i on, with Smallest3Kept's operations.
inline void Smallest3Kept8(const uint8_t* const* at, float* const* out, uint32_t* omitted,
                           uint32_t i) {
    // The code's bytes 0-3 and 4-5, most significant first.
    const __m256i high = _mm256_setr_epi32(
        static_cast<int32_t>(LoadBE32(at[0])), static_cast<int32_t>(LoadBE32(at[1])),
        static_cast<int32_t>(LoadBE32(at[2])), static_cast<int32_t>(LoadBE32(at[3])),
        static_cast<int32_t>(LoadBE32(at[4])), static_cast<int32_t>(LoadBE32(at[5])),
        static_cast<int32_t>(LoadBE32(at[6])), static_cast<int32_t>(LoadBE32(at[7])));
    const __m256i low = _mm256_setr_epi32(
        static_cast<int32_t>(LoadBE16(at[0] + 4)), static_cast<int32_t>(LoadBE16(at[1] + 4)),
        static_cast<int32_t>(LoadBE16(at[2] + 4)), static_cast<int32_t>(LoadBE16(at[3] + 4)),
        static_cast<int32_t>(LoadBE16(at[4] + 4)), static_cast<int32_t>(LoadBE16(at[5] + 4)),
        static_cast<int32_t>(LoadBE16(at[6] + 4)), static_cast<int32_t>(LoadBE16(at[7] + 4)));
    const __m256i mask = _mm256_set1_epi32(0x7FFF);
    const __m256i fields[3] = {
        _mm256_and_si256(_mm256_srli_epi32(high, 16), mask),
        _mm256_and_si256(_mm256_srli_epi32(high, 1), mask),
        _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi32(high, 14), _mm256_srli_epi32(low, 2)),
                         mask)};
    const __m256 half = _mm256_set1_ps(16383.5f), step = _mm256_set1_ps(1.0f / 23169.768f);
    for (uint32_t c = 0; c < 3; ++c)
        _mm256_storeu_ps(out[c] + i,
                         _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(fields[c]), half), step));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(omitted + i),
                        _mm256_and_si256(low, _mm256_set1_epi32(3)));
}

// FixedChannel's kept keys alone (KeptKeyArrays::keysOnly) for the eight joint channels of class
// k from `channel` on, from their key counts (lanes of Find8), as lanes.
template <uint32_t k>
__attribute__((always_inline)) inline void
FixedKeys8(const DecodeContext& c, FixedValues<FixedValueBytes[k]>& values, const uint32_t* numKeys,
           const uint32_t* keyBefore, const int32_t* last, const int32_t* first, uint32_t channel) {
    static_assert(!kClass[k].user);
    const uint8_t* prevAt[8];
    const uint8_t* nextAt[8];
    for (uint32_t l = 0; l < 8; ++l) {
        prevAt[l] = values.Prev(keyBefore[l]);
        nextAt[l] = values.Next(numKeys[l], keyBefore[l]);
        values.Advance(numKeys[l]);
    }
    const KeptKeyArrays& s = *c.sink;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.last[k] + channel),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(last)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.first[k] + channel),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(first)));
    if constexpr (kClass[k].rotation) {
        Smallest3Kept8(prevAt, s.prev[k], s.omittedPrev, channel);
        Smallest3Kept8(nextAt, s.next[k], s.omittedNext, channel);
        return;
    }
    const auto row = [](const uint8_t* const* at, uint32_t e) {
        return _mm256_setr_ps(LoadF32(at[0] + 4 * e), LoadF32(at[1] + 4 * e),
                              LoadF32(at[2] + 4 * e), LoadF32(at[3] + 4 * e),
                              LoadF32(at[4] + 4 * e), LoadF32(at[5] + 4 * e),
                              LoadF32(at[6] + 4 * e), LoadF32(at[7] + 4 * e));
    };
    for (uint32_t e = 0; e < 3; ++e) {
        _mm256_storeu_ps(s.prev[k][e] + channel, row(prevAt, e));
        _mm256_storeu_ps(s.next[k][e] + channel, row(nextAt, e));
    }
}
#endif

// The same by the reference: the codes a byte at a time, the components one by one.
template <uint32_t k>
__attribute__((always_inline)) inline void
FixedChannelReference(const DecodeContext& c, FixedValues<FixedValueBytes[k]>& values,
                      const KeyPair& kp, float u, uint32_t index) {
    const uint8_t* prevAt = values.Prev(kp.keyBefore);
    const uint8_t* nextAt = values.Next(kp.numKeys, kp.keyBefore);
    if constexpr (kClass[k].rotation) {
        float prev[3], next[3];
        const uint32_t omittedPrev = Smallest3Kept(prevAt, prev);
        const uint32_t omittedNext = Smallest3Kept(nextAt, next);
        c.rotations->Add(prev, omittedPrev, next, omittedNext, u, index);
    } else {
        constexpr bool user = kClass[k].user;
        const float prev[3] = {LoadF32(prevAt), user ? 0.0f : LoadF32(prevAt + 4),
                               user ? 0.0f : LoadF32(prevAt + 8)};
        const float next[3] = {LoadF32(nextAt), user ? 0.0f : LoadF32(nextAt + 4),
                               user ? 0.0f : LoadF32(nextAt + 8)};
        Finish<k>(c, prev, next, u, index);
    }
    values.Advance(kp.numKeys);
}

// Class k's animated channels in the fixed encoding: with `lanes` and AVX2 the key search eight
// channels at a time for up to 32 channels before their values (so that the values' loads do not
// wait on it), then the rest a channel at a time.
template <uint32_t k, bool lanes>
__attribute__((always_inline)) inline void
DecodeFixedAnimated(const DecodeContext& c, const KeySearch& keys, const uint8_t* list,
                    uint32_t numAnim, uint64_t bitOffset, float at) {
    FixedValues<FixedValueBytes[k]> values{c.set->initial[k], c.next->initial[k], c.set->intra[k]};
    uint32_t i = 0;
#if defined(__AVX2__)
    if constexpr (lanes) {
        alignas(32) uint32_t numKeys[32], keyBefore[32];
        alignas(32) int32_t last[32], first[32];
        alignas(32) float u[32];
        while (i + 8 <= numAnim) {
            const uint32_t run = std::min(32u, (numAnim - i) / 8 * 8);
            for (uint32_t g = 0; g < run; g += 8) {
                __m256i counts, before, h, f;
                __m256 factors;
                keys.Find8(bitOffset + g * uint64_t{c.n}, at, counts, before, factors, h, f);
                _mm256_store_si256(reinterpret_cast<__m256i*>(last + g), h);
                _mm256_store_si256(reinterpret_cast<__m256i*>(first + g), f);
                _mm256_store_si256(reinterpret_cast<__m256i*>(numKeys + g), counts);
                _mm256_store_si256(reinterpret_cast<__m256i*>(keyBefore + g), before);
                _mm256_store_ps(u + g, factors);
            }
            bool keysOnly = false;
            if constexpr (!kClass[k].user) keysOnly = c.sink && c.sink->keysOnly;
            for (uint32_t l = 0; l < run; l += keysOnly ? 8 : 1) {
                if constexpr (!kClass[k].user)
                    if (keysOnly) {
                        FixedKeys8<k>(c, values, numKeys + l, keyBefore + l, last + l, first + l,
                                      i + l);
                        continue;
                    }
                FixedChannel<k>(c, values, numKeys[l], keyBefore[l], u[l],
                                LoadU16(list + 2u * (i + l)), last[l], first[l], i + l);
            }
            i += run;
            bitOffset += run * uint64_t{c.n};
        }
    }
#endif
    for (; i < numAnim; ++i, bitOffset += c.n) {
        const KeyPair kp = keys.Find(bitOffset);
        const float u = Factor(kp, at);
        const uint32_t index = LoadU16(list + 2u * i);
        if constexpr (lanes)
            FixedChannel<k>(c, values, kp.numKeys, kp.keyBefore, u, index, kp.lastBefore,
                            static_cast<int32_t>(kp.firstFrom), i);
        else
            FixedChannelReference<k>(c, values, kp, u, index);
    }
}

// The constant and then the animated channels of class k (R, T, S, U); the packing cursor and the
// channel's first bit-stream run advance past the class. `lanes` selects the batched decoding
// (smallest-3 codes four at a time; packed values eight at a time whatever their words); the
// per-channel decoding gives the same bits.
template <uint32_t k, bool lanes>
__attribute__((always_inline)) inline void
DecodeClass(const DecodeContext& context, const AnimationSet& h, const uint8_t* constants,
            uint32_t& specCursor, uint32_t& firstChannel) {
    // Local copies: the pose stores (vector stores may alias anything) then leave them in
    // registers.
    const DecodeContext c = context;
    const KeySearch keys = *context.keys;
    DecodeConstants<k>(c, h, constants, specCursor);
    const uint32_t numAnim = h.ChannelCount(4 + k);
    const uint8_t* words = c.specs ? c.specs + 4u * specCursor : nullptr;
    specCursor += c.specs ? numAnim : 0;
    if (!c.animated) return;
    const uint8_t* list = c.tables + 2u * h.IndexListStart(4 + k);
    const float at = static_cast<float>(c.a) - 1.0f + c.t;
    const uint64_t bitOffset = uint64_t{firstChannel} * c.n;
    if (words)
        DecodePackedAnimated<k, lanes>(c, keys, words, list, numAnim, bitOffset, at);
    else
        DecodeFixedAnimated<k, lanes>(c, keys, list, numAnim, bitOffset, at);
    if constexpr (kClass[k].rotation) c.rotations->Flush();
    firstChannel += numAnim;
}

template <bool lanes>
void Decode(Joint* joints, uint32_t numJoints, float* userValues, uint32_t numUserChannels,
            const uint8_t* headerCopy, const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
            const void* plans = nullptr, const KeptKeyArrays* sink = nullptr) {
    const AnimationSet h = AnimationSet::ReadHeader(headerCopy);
    const bool packed = h.IsPacked();
    const uint8_t* specs = packed ? headerCopy + h.PackingSpecsPos() : nullptr;
    const uint8_t* tables = headerCopy + AnimationSet::ChannelIndexTablesOffset;
    const uint8_t* constants[4] = {headerCopy + h.ConstRDataPos(), headerCopy + h.ConstTDataPos(),
                                   headerCopy + h.ConstSDataPos(),
                                   headerCopy + h.ConstUserDataPos()};
    const bool animated = frameSetCopy && h.numFrameSets >= 2;

    FrameSetView set{}, next{};
    const uint8_t* setEnd = nullptr;
    if (animated) setEnd = ViewFrameSets(h, frameSetCopy, n, set, next);

    const KeySearch keys(set.stream, n, a);
    RotationBatch rotations(joints, numJoints, packed);
    const DecodeContext ctx{joints, numJoints, userValues, numUserChannels, tables, specs,
                            &set,   &next,     &keys,      &rotations,      setEnd, n,
                            a,      t,         animated,   plans,           sink};
    uint32_t specCursor = 0, firstChannel = 0;
    DecodeClass<0, lanes>(ctx, h, constants[0], specCursor, firstChannel);
    DecodeClass<1, lanes>(ctx, h, constants[1], specCursor, firstChannel);
    DecodeClass<2, lanes>(ctx, h, constants[2], specCursor, firstChannel);
    DecodeClass<3, lanes>(ctx, h, constants[3], specCursor, firstChannel);
}

} // namespace
} // namespace frame_set_kernels
} // namespace zorvo
