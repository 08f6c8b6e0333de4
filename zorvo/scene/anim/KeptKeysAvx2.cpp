// The kept pose's AVX2 build, eight channels at a time: compiled with AVX2, BMI, BMI2 and POPCNT
// enabled; taken only where the processor has them. Nothing here reaches another file through
// the linker but kKeptPoseAvx2.
#include <zorvo/scene/anim/KeptKeys.h>

#include <algorithm>

#include <zorvo/scene/anim/detail/FrameSetKernels.h>
#include <zorvo/scene/anim/detail/SlerpLanes.h>

namespace zorvo {

using namespace frame_set_kernels;

namespace {

// Channel l's row of rows transposed by TransposeHalves.
inline __m128 Row(const __m256* r, uint32_t l) {
    return l < 4 ? _mm256_castps256_ps128(r[l]) : _mm256_extractf128_ps(r[l - 4], 1);
}

// Channel indices list[0..7] of class k, and whether all of them lie in the pose.
template <uint32_t k>
inline bool Indices8(const KeptPose& p, const uint8_t* list, uint32_t* index) {
    const __m256i i =
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(list)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), i);
    const uint32_t limit = std::min<uint32_t>(kClass[k].user ? p.numUser : p.numJoints, 65536u);
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(limit)), i);
    return _mm256_movemask_ps(_mm256_castsi256_ps(inside)) == 0xFF;
}

// A row of class k to the field of channel `index`, which lies in the pose: StoreField's stores
// without its check; a translation with the base pose's fourth float where the kept pose has one
// (KeptPose::base), in one store.
template <uint32_t k>
inline void StoreInside(const KeptPose& p, uint32_t index, __m128 row) {
    if constexpr (kClass[k].user) {
        _mm_store_ss(p.user + index, row);
    } else {
        Joint& j = p.joints[index];
        if constexpr (kClass[k].rotation) {
            _mm_storeu_ps(&j.rotation.x, row);
        } else if constexpr (kClass[k].position) {
            if (p.base) {
                const __m128 base = _mm_loadu_ps(&p.base[index].position.x);
                _mm_storeu_ps(&j.position.x, _mm_blend_ps(row, base, 0x8));
                return;
            }
            _mm_storel_pi(reinterpret_cast<__m64*>(&j.position.x), row);
            _mm_store_ss(&j.position.z, _mm_movehl_ps(row, row));
        } else {
            _mm_storeu_ps(&j.scale.x, row); // w is 1 already
        }
    }
}

// StoreInside where channel `index` lies in the pose (StoreField's check).
template <uint32_t k>
inline void StoreChecked(const KeptPose& p, uint32_t index, __m128 row) {
    if (index < (kClass[k].user ? p.numUser : p.numJoints)) StoreInside<k>(p, index, row);
}

// Eight channels' transposed rows (a scale's w 1) to the channels named at list[0..7].
template <uint32_t k>
inline void Store8(const KeptPose& p, const uint8_t* list, const __m256* r) {
    alignas(32) uint32_t index[8];
    if (Indices8<k>(p, list, index)) {
        for (uint32_t l = 0; l < 8; ++l) StoreInside<k>(p, index[l], Row(r, l));
    } else {
        for (uint32_t l = 0; l < 8; ++l) StoreChecked<k>(p, index[l], Row(r, l));
    }
}

// Eight user values to the channels named at list[0..7].
inline void StoreUser8(const KeptPose& p, const uint8_t* list, __m256 x) {
    alignas(32) uint32_t index[8];
    alignas(32) float value[8];
    _mm256_store_ps(value, x);
    const bool inside = Indices8<3>(p, list, index);
    for (uint32_t l = 0; l < 8; ++l)
        if (inside || index[l] < p.numUser) p.user[index[l]] = value[l];
}

// Eight channels' interpolation factors at p.at from `i` on.
template <uint32_t k>
inline __m256 Factors8(const KeptPose& p, uint32_t i) {
    const KeptKeyArrays& a = *p.arrays;
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.last[k] + i));
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.first[k] + i));
    return FactorLanes(p.at, last, first);
}

// Eight channels' interpolation by the factors u from `i` on, with Finish's operations: rows of
// x, y and z (user values: x).
template <uint32_t k>
inline void Lerp8(const KeptPose& p, uint32_t i, __m256 u, __m256* r) {
    const KeptKeyArrays& a = *p.arrays;
    for (uint32_t e = 0; e < kClass[k].components; ++e) {
        const __m256 p0 = _mm256_loadu_ps(a.prev[k][e] + i);
        const __m256 p1 = _mm256_loadu_ps(a.next[k][e] + i);
        r[e] = CanonicalNaN(_mm256_add_ps(p0, _mm256_mul_ps(_mm256_sub_ps(p1, p0), u)));
    }
}

// Eight translations' or scales' rows, transposed (a scale's w 1).
template <uint32_t k>
inline void Rows8(const KeptPose& p, uint32_t i, __m256 u, __m256* r) {
    Lerp8<k>(p, i, u, r);
    r[3] = _mm256_set1_ps(1.0f);
    slerp_lanes::TransposeHalves(r);
}

// Rotations r (transposed rows) of channels c..c + 7 where translations and scales name the same
// joints (KeptPose::fused): with the translations (the base pose's fourth floats) and scales
// interpolated here, each joint's fields in two stores, its rotation and position one register.
inline void StoreJoints8(const KeptPose& p, uint32_t c, const __m256* r, __m256 u) {
    alignas(32) uint32_t index[8];
    Indices8<0>(p, p.lists[0] + 2u * c, index);
    Joint* const joints = p.joints;
    const Joint* const base = p.base;
    __m256 t[4], s[4];
    Rows8<1>(p, c, p.sameFactors ? u : Factors8<1>(p, c), t);
    Rows8<2>(p, c, p.sameFactors ? u : Factors8<2>(p, c), s);
    const auto store = [&](uint32_t l, __m256 rotationPosition) {
        const __m256 w = _mm256_broadcast_ss(&base[index[l]].position.w);
        _mm256_storeu_ps(&joints[index[l]].rotation.x, _mm256_blend_ps(rotationPosition, w, 0x80));
        _mm_storeu_ps(&joints[index[l]].scale.x, Row(s, l));
    };
    // Channel l's rows lie in half l / 4 of rows l % 4.
    for (uint32_t l = 0; l < 4; ++l)
        store(l, _mm256_insertf128_ps(r[l], _mm256_castps256_ps128(t[l]), 1));
    for (uint32_t l = 4; l < 8; ++l) store(l, _mm256_permute2f128_ps(r[l - 4], t[l - 4], 0x31));
}

// Eight lanes at a time; lanes past a class's count take its first channel's.
void Avx2Bound(const KeptKeyArrays& a, const uint32_t* counts, int32_t& lastMax,
               int32_t& firstMin) {
    __m256i high = _mm256_set1_epi32(INT32_MIN), low = _mm256_set1_epi32(INT32_MAX);
    for (uint32_t k = 0; k < 4; ++k) {
        if (counts[k] == 0) continue;
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (uint32_t i = 0; i < counts[k]; i += 8) {
            const __m256i in =
                _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(counts[k] - i)), lane);
            const __m256i last =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.last[k] + i));
            const __m256i first =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.first[k] + i));
            const __m256i last0 = _mm256_set1_epi32(a.last[k][0]),
                          first0 = _mm256_set1_epi32(a.first[k][0]);
            high = _mm256_max_epi32(high, _mm256_blendv_epi8(last0, last, in));
            low = _mm256_min_epi32(low, _mm256_blendv_epi8(first0, first, in));
        }
    }
    alignas(32) int32_t highs[8], lows[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
    lastMax = *std::max_element(highs, highs + 8);
    firstMin = *std::min_element(lows, lows + 8);
}

// Eight channels' rotations from c on (rows x, y, z, w of slerps by u), stored; fewer than eight
// each through StoreField.
[[gnu::always_inline]] inline void StoreRotations8(const KeptPose& p, uint32_t c, const __m256* out,
                                                   __m256 u) {
    const uint32_t count = p.counts[0];
    __m256 r[4];
    for (uint32_t e = 0; e < 4; ++e) r[e] = CanonicalNaN(out[e]);
    slerp_lanes::TransposeHalves(r);
    if (c + 8 > count) {
        for (uint32_t l = 0; c + l < count; ++l)
            StoreField<0>(p.joints, p.numJoints, nullptr, 0, LoadU16(p.lists[0] + 2u * (c + l)),
                          Row(r, l));
    } else if (p.fused) {
        StoreJoints8(p, c, r, u);
    } else {
        Store8<0>(p, p.lists[0] + 2u * c, r);
    }
}

// Sixteen lanes at a time, slerped and stored straight from the lanes, eight channels at a time.
void Avx2Rotations(const KeptPose& p, const RotationEnds& ends) {
    using F = slerp_lanes::Pair<slerp_lanes::LaneF<8>>;
    const uint32_t count = p.counts[0];
    for (uint32_t i = 0; i < count; i += 16) {
        const F u{Factors8<0>(p, i), Factors8<0>(p, i + 8)};
        F out[4];
        // Factors strictly between 0 and 1 (as nearly every pose's are) need no selections of
        // the ends.
        if (slerp_lanes::AllLanes((u > 0.0f) & (u < 1.0f)))
            slerp_lanes::SlerpEndsBy<true>(ends, i, u, out);
        else
            slerp_lanes::SlerpEndsBy(ends, i, u, out);
        const __m256 lo[4] = {out[0].lo, out[1].lo, out[2].lo, out[3].lo};
        StoreRotations8(p, i, lo, u.lo);
        if (i + 8 >= count) break;
        const __m256 hi[4] = {out[0].hi, out[1].hi, out[2].hi, out[3].hi};
        StoreRotations8(p, i + 8, hi, u.hi);
    }
}

// Translations, scales and user values from channel `from` on, eight channels at a time; the
// last fewer than eight each through StoreChecked.
template <uint32_t k>
void InterpolateKept8(const KeptPose& p, uint32_t from) {
    const uint32_t count = p.counts[k];
    for (uint32_t i = from; i < count; i += 8) {
        const uint8_t* list = p.lists[k] + 2u * i;
        __m256 r[4];
        if constexpr (kClass[k].user) {
            Lerp8<3>(p, i, Factors8<3>(p, i), r);
            if (i + 8 <= count) {
                StoreUser8(p, list, r[0]);
                continue;
            }
            alignas(32) float value[8];
            _mm256_store_ps(value, r[0]);
            for (uint32_t l = 0; i + l < count; ++l)
                StoreChecked<3>(p, LoadU16(list + 2u * l), _mm_set_ss(value[l]));
        } else {
            Rows8<k>(p, i, Factors8<k>(p, i), r);
            if (i + 8 <= count) {
                Store8<k>(p, list, r);
                continue;
            }
            for (uint32_t l = 0; i + l < count; ++l)
                StoreChecked<k>(p, LoadU16(list + 2u * l), Row(r, l));
        }
    }
}

void Avx2Linear(const KeptPose& p) {
    // Joint-wise stores took the translations' and scales' groups of eight.
    const uint32_t done = p.fused ? p.counts[1] & ~7u : 0u;
    InterpolateKept8<1>(p, done);
    InterpolateKept8<2>(p, done);
    InterpolateKept8<3>(p, 0);
}

// An immutable blob's kept constants of class k (four floats each, a user value one) to the
// pose, eight at a time where their indices lie in it.
template <uint32_t k>
void StoreConstants8(const KeptPose& p, const float*& from) {
    const uint32_t count = p.constCounts[k];
    const uint8_t* list = p.constLists[k];
    uint32_t i = 0;
    if constexpr (!kClass[k].user) {
        alignas(32) uint32_t index[8];
        for (; i + 8 <= count; i += 8, from += 32) {
            if (!Indices8<k>(p, list + 2u * i, index)) break;
            // A scale's w is 1 already: it was kept from the field StoreField wrote.
            for (uint32_t l = 0; l < 8; ++l)
                StoreInside<k>(p, index[l], _mm_loadu_ps(from + 4u * l));
        }
    }
    for (; i < count; ++i) {
        const __m128 row = kClass[k].user ? _mm_load_ss(from) : _mm_loadu_ps(from);
        StoreChecked<k>(p, LoadU16(list + 2u * i), row);
        from += kClass[k].user ? 1 : 4;
    }
}

void Avx2Constants(const KeptPose& p) {
    const float* from = p.constants;
    StoreConstants8<0>(p, from);
    StoreConstants8<1>(p, from);
    StoreConstants8<2>(p, from);
    StoreConstants8<3>(p, from);
}

// What the step-on of one class reads: its channels' key bits from bit `bit` of the set's stream
// on (n a channel), its values' bits from `origin` (the class's initial values), those of the
// next set's initial values from bit nextInitial on; the copy's bytes end before `end`.
struct StepClass {
    const KeptKeyArrays* arrays;
    const uint8_t* stream;
    uint64_t bit;
    const uint8_t* origin;
    const uint8_t* end;
    int32_t nextInitial;
    uint32_t n, a;
    KeySearch keys; // of the set's stream
};

// The key after each first key of channels i to i + 7 (n where none, -1 where the first 25 bits
// after it hold none and more follow): up to 24 intra frames, each channel's bits shifted past
// its first key; else the 32-bit window of each channel's bits from the one after its first key,
// masked to the channel's bits.
inline __m256i KeysAfter8(const StepClass& c, uint32_t i, __m256i first) {
    const __m256i n = _mm256_set1_epi32(static_cast<int32_t>(c.n));
    if (c.n <= 24) {
        const __m256i from = _mm256_add_epi32(first, _mm256_set1_epi32(1));
        const __m256i keys = _mm256_sllv_epi32(c.keys.Bits8(c.bit + uint64_t{i} * c.n), from);
        return _mm256_blendv_epi8(_mm256_add_epi32(from, KeySearch::LeadingZeros8(keys)), n,
                                  _mm256_cmpeq_epi32(keys, _mm256_setzero_si256()));
    }
    const __m256i lane = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), n);
    const __m256i bit = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(c.bit + uint64_t{i} * c.n + 1)),
                         lane),
        first);
    const __m256i window =
        _mm256_shuffle_epi8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(c.stream),
                                                   _mm256_srli_epi32(bit, 3), 1),
                            _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                             3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    // Bits left after the first key, n - 1 - first, of which the window holds 25 (a shift of 32 or
    // more leaves none).
    const __m256i left = _mm256_sub_epi32(_mm256_sub_epi32(n, _mm256_set1_epi32(1)), first);
    const __m256i k25 = _mm256_set1_epi32(25);
    const __m256i keys = _mm256_and_si256(
        _mm256_sllv_epi32(window, _mm256_and_si256(bit, _mm256_set1_epi32(7))),
        _mm256_sllv_epi32(_mm256_set1_epi32(-1),
                          _mm256_sub_epi32(_mm256_set1_epi32(32), _mm256_min_epi32(left, k25))));
    const __m256i after = _mm256_add_epi32(_mm256_add_epi32(first, _mm256_set1_epi32(1)),
                                           KeySearch::LeadingZeros8(keys));
    const __m256i none = _mm256_or_si256(n, _mm256_cmpgt_epi32(left, k25)); // -1 past the window
    return _mm256_blendv_epi8(after, none, _mm256_cmpeq_epi32(keys, _mm256_setzero_si256()));
}

// The keys of channels i to i + 7 of class k stepped on (KeptPoseBuild::stepOn) by their plan:
// their last and first keys and next ends' places; `initial`, the bits of the class's initial
// values before channel i, moves past theirs. The lanes stepped on as a mask, -1 where some
// channel passed two keys or more, or its time lies before its keys.
template <uint32_t k>
int StepKeys8(const StepClass& c, uint32_t i, const LanePlan8& plan, int32_t& initial) {
    const KeptKeyArrays& s = *c.arrays;
    const auto load = [](const int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    };
    const auto store = [](int32_t* p, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    };
    const __m256i valuesTo = PrefixSum8(plan.strides);
    const __m256i initialAt = _mm256_add_epi32(_mm256_set1_epi32(initial + c.nextInitial),
                                               _mm256_sub_epi32(valuesTo, plan.strides));
    initial += _mm256_extract_epi32(valuesTo, 7);
    const __m256i a = _mm256_set1_epi32(static_cast<int32_t>(c.a)), first = load(s.first[k] + i);
    const __m256i last = load(s.last[k] + i), stepped = _mm256_cmpgt_epi32(a, first);
    // A time before a channel's keys takes them afresh.
    if (!_mm256_testz_si256(_mm256_cmpgt_epi32(last, _mm256_sub_epi32(a, _mm256_set1_epi32(1))),
                            _mm256_set1_epi32(-1)))
        return -1;
    if (_mm256_testz_si256(stepped, stepped)) return 0;
    const __m256i after = KeysAfter8(c, i, first);
    if (!_mm256_testz_si256(stepped, _mm256_cmpgt_epi32(a, after))) return -1;
    // A channel's keys lie one after another: the key after an intra key follows it.
    const __m256i nextAt = load(s.nextAt[k] + i);
    const __m256i none = _mm256_cmpeq_epi32(after, _mm256_set1_epi32(static_cast<int32_t>(c.n)));
    store(s.nextAt[k] + i,
          _mm256_blendv_epi8(
              nextAt, _mm256_blendv_epi8(_mm256_add_epi32(nextAt, plan.strides), initialAt, none),
              stepped));
    store(s.last[k] + i, _mm256_blendv_epi8(last, first, stepped));
    store(s.first[k] + i, _mm256_blendv_epi8(first, after, stepped));
    return _mm256_movemask_ps(_mm256_castsi256_ps(stepped));
}

// The values of channels i to i + 7 of class k whose keys StepKeys8 stepped on (the lanes of
// `mask`): their next ends become their prev ends, the values at their next ends' new places
// their next ends.
template <uint32_t k>
void StepValues8(const StepClass& c, uint32_t i, const LanePlan8& plan, int mask) {
    const KeptKeyArrays& s = *c.arrays;
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.nextAt[k] + i));
    // 16 bytes from the byte of the farthest value inside the copy cover every value's.
    __m256i far = _mm256_max_epi32(at, _mm256_permute2x128_si256(at, at, 1));
    far = _mm256_max_epi32(far, _mm256_shuffle_epi32(far, _MM_SHUFFLE(1, 0, 3, 2)));
    far = _mm256_max_epi32(far, _mm256_shuffle_epi32(far, _MM_SHUFFLE(2, 3, 0, 1)));
    const bool roomy = c.end - c.origin - (_mm256_cvtsi256_si32(far) >> 3) >= 16;
    __m256 next[3];
    plan.DecodeKept<k>(c.origin, roomy, c.end, at, next);
    const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256 on = _mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(mask), lane), lane));
    for (uint32_t e = 0; e < kClass[k].components; ++e) {
        const __m256 kept = _mm256_loadu_ps(s.next[k][e] + i);
        _mm256_storeu_ps(s.prev[k][e] + i,
                         _mm256_blendv_ps(_mm256_loadu_ps(s.prev[k][e] + i), kept, on));
        _mm256_storeu_ps(s.next[k][e] + i, _mm256_blendv_ps(kept, next[e], on));
    }
}

// Channel i of class k, of packing word `word`, stepped on a channel at a time.
template <uint32_t k>
bool StepOne(const StepClass& c, uint32_t i, uint32_t word, int32_t& initial) {
    const KeptKeyArrays& s = *c.arrays;
    const Components w{PackingSpec{word}};
    const int32_t initialAt = initial + c.nextInitial;
    initial += static_cast<int32_t>(w.total);
    const int32_t first = s.first[k][i], n = static_cast<int32_t>(c.n);
    if (s.last[k][i] >= static_cast<int32_t>(c.a)) return false;
    if (static_cast<int32_t>(c.a) <= first) return true;
    const uint64_t bit = c.bit + uint64_t{i} * c.n + static_cast<uint32_t>(first) + 1u;
    // The window holds 57 of the bits left after the first key.
    const int32_t left = n - 1 - first;
    const uint64_t keys = (LoadWindow(c.stream + (bit >> 3), c.end) << (bit & 7)) &
                          TopBits64(static_cast<uint32_t>(std::min(left, 57)));
    const int32_t after = keys ? first + 1 + __builtin_clzll(keys) : left > 57 ? -1 : n;
    if (after < static_cast<int32_t>(c.a)) return false;
    const int32_t at = after < n ? s.nextAt[k][i] + static_cast<int32_t>(w.total) : initialAt;
    float next[3];
    DecodePackedKept<k>(c.origin, static_cast<uint32_t>(at), w, next);
    s.last[k][i] = first;
    s.first[k][i] = after;
    s.nextAt[k][i] = at;
    for (uint32_t e = 0; e < kClass[k].components; ++e) {
        s.prev[k][e][i] = s.next[k][e][i];
        s.next[k][e][i] = next[e];
    }
    return true;
}

// Class k's channels stepped on, eight at a time by their plans, the rest one at a time.
template <uint32_t k>
bool StepOnClass(const KeptStep& step, const FrameSetView& set, const FrameSetView& next,
                 const uint8_t* end, uint64_t& bit, const uint32_t*& words) {
    const uint32_t count = step.counts[k];
    const StepClass c{
        step.arrays,    set.stream, bit,
        set.initial[k], end,        static_cast<int32_t>(8 * (next.initial[k] - set.initial[k])),
        step.n,         step.a,     KeySearch(set.stream, step.n, step.a)};
    const auto* plans = static_cast<const LanePlan8* const*>(step.plans->groups[k]);
    int32_t initial = 0;
    // The keys of up to kRun groups, then their values: each group's values then start from
    // places in the arrays, not at the end of its keys' search.
    constexpr uint32_t kRun = 16;
    const uint32_t groups = count / 8;
    for (uint32_t g0 = 0; g0 < groups; g0 += kRun) {
        const uint32_t run = std::min(kRun, groups - g0);
        int mask[kRun];
        for (uint32_t g = 0; g < run; ++g) {
            mask[g] = StepKeys8<k>(c, 8 * (g0 + g), *plans[g0 + g], initial);
            if (mask[g] < 0) return false;
        }
        for (uint32_t g = 0; g < run; ++g)
            if (mask[g]) StepValues8<k>(c, 8 * (g0 + g), *plans[g0 + g], mask[g]);
    }
    for (uint32_t i = 8 * groups; i < count; ++i)
        if (!StepOne<k>(c, i, words[i], initial)) return false;
    bit += uint64_t{count} * step.n;
    words += count;
    return true;
}

bool Avx2StepOn(const KeptStep& step) {
    const AnimationSet h = AnimationSet::ReadHeader(step.headerCopy);
    FrameSetView set, next;
    const uint8_t* end = ViewFrameSets(h, step.frameSetCopy, step.n, set, next);
    // Every channel's window of 16 bytes lies inside the copy.
    const uint64_t streamBytes = (uint64_t{step.n} * h.NumAnimatedChannels() + 7) / 8;
    if (static_cast<uint64_t>(end - set.stream) < streamBytes + 16) return false;
    uint64_t bit = 0;
    const uint32_t* words = step.words;
    return StepOnClass<0>(step, set, next, end, bit, words) &&
           StepOnClass<1>(step, set, next, end, bit, words) &&
           StepOnClass<2>(step, set, next, end, bit, words) &&
           StepOnClass<3>(step, set, next, end, bit, words);
}

} // namespace

const KeptPoseBuild kKeptPoseAvx2{Avx2Bound, Avx2Constants, Avx2Rotations, Avx2Linear, Avx2StepOn};

} // namespace zorvo
