#include <zorvo/scene/anim/PoseBlend.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zorvo/scene/anim/FrameSetDecoder.h>
#include <zorvo/scene/anim/RotationLanes.h>
#include <zorvo/scene/anim/SlerpLanes.h>

namespace zorvo {

namespace {

enum class Mode { CrossFade, AddWeighted, Add, Subtract };

Mode ModeOf(uint32_t op) {
    switch (op) {
    case 0: return Mode::CrossFade;
    case 1:
    case 2: return Mode::AddWeighted;
    case 3:
    case 4: return Mode::Add;
    default: return Mode::Subtract;
    }
}

// Copies rotation, the three position floats and the scale; the fourth position float stays.
void CopyJoint(Joint& out, const Joint& in) {
    out.rotation = in.rotation;
    out.position.x = in.position.x;
    out.position.y = in.position.y;
    out.position.z = in.position.z;
    out.scale = in.scale;
}

void CrossFadeJoint(Joint& out, const Joint& a, const Joint& b, float f) {
    const Quat r = SlerpRuntime(a.rotation, b.rotation, f);
    const float px = a.position.x + (b.position.x - a.position.x) * f;
    const float py = a.position.y + (b.position.y - a.position.y) * f;
    const float pz = a.position.z + (b.position.z - a.position.z) * f;
    Vec<4> s;
    for (int k = 0; k < 4; ++k) s[k] = a.scale[k] + (b.scale[k] - a.scale[k]) * f;
    out.rotation = r;
    out.position.x = px;
    out.position.y = py;
    out.position.z = pz;
    out.scale = s;
}

void AddJoint(Joint& out, const Joint& a, const Joint& b, float l) {
    const Quat r = SlerpRuntime(a.rotation, a.rotation * b.rotation, l);
    const float px = a.position.x + l * b.position.x;
    const float py = a.position.y + l * b.position.y;
    const float pz = a.position.z + l * b.position.z;
    Vec<4> s;
    for (int k = 0; k < 4; ++k) s[k] = a.scale[k] + (a.scale[k] * b.scale[k] - a.scale[k]) * l;
    out.rotation = r;
    out.position.x = px;
    out.position.y = py;
    out.position.z = pz;
    out.scale = s;
}

// Cross-fade factor for weights a, b (> 0) in 0..1 units.
float CrossFadeFactor(float a, float b, float w) { return b > a ? (b - a + a * w) / b : b * w / a; }

uint8_t CrossFadeWeight(float a, float b, float f) {
    return WeightToByte(((1.0f - f) * a + f * b) * 255.0f + 0.5f);
}

uint8_t SumWeight(uint32_t a, uint32_t b) { return static_cast<uint8_t>(std::min(255u, a + b)); }

using namespace slerp_lanes;

static_assert(sizeof(Joint) == 12 * sizeof(float) && offsetof(Joint, position) == 16 &&
              offsetof(Joint, scale) == 32);

// The lanes the blends work in: eight joints, as two vectors of four (two chains in flight).
using Lanes = Pair<LaneF<4>>;
constexpr uint32_t kLanes = 8;

// The rotations of four joints (or eight, for a pair of vectors) as lanes of components, and back.
template <class F>
[[gnu::always_inline]] inline void LoadRotations(const Joint* j, F* c) {
    if constexpr (IsPair<F>::value) {
        decltype(F{}.lo) lo[4], hi[4];
        LoadRotations(j, lo);
        LoadRotations(j + 4, hi);
        for (int k = 0; k < 4; ++k) c[k] = {lo[k], hi[k]};
    } else {
        __m128 r[4] = {_mm_loadu_ps(&j[0].rotation.x), _mm_loadu_ps(&j[1].rotation.x),
                       _mm_loadu_ps(&j[2].rotation.x), _mm_loadu_ps(&j[3].rotation.x)};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        for (int k = 0; k < 4; ++k) c[k] = r[k];
    }
}

template <class F>
[[gnu::always_inline]] inline void StoreRotations(Joint* j, const F* c) {
    if constexpr (IsPair<F>::value) {
        const decltype(F{}.lo) lo[4] = {c[0].lo, c[1].lo, c[2].lo, c[3].lo};
        const decltype(F{}.lo) hi[4] = {c[0].hi, c[1].hi, c[2].hi, c[3].hi};
        StoreRotations(j, lo);
        StoreRotations(j + 4, hi);
    } else {
        __m128 r[4] = {c[0], c[1], c[2], c[3]};
        _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
        for (int k = 0; k < 4; ++k) _mm_storeu_ps(&j[k].rotation.x, r[k]);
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

// The blends of the joints of one lane vector F of a and b (four, or eight for a pair), by the
// lanes' factors u for cross-fades and weighted
// additions, into out (which may be a or b; its fourth position floats stay): the operations of
// the scalar joint blends lane by lane, with the lanes' slerp. Lanes whose factor lies outside 0
// to 1 get finite garbage, for the caller to replace.
template <Mode mode, class F>
[[gnu::always_inline]] inline void BlendLanesOf(const Joint* a, const Joint* b, const float* u,
                                                Joint* out) {
    using Lanes = F;
    constexpr uint32_t kLanes = sizeof(F) / sizeof(float);
    Lanes p[4], q[4], r[4];
    LoadRotations(a, p);
    LoadRotations(b, q);
    const Lanes f = Load<Lanes>(u);
    const auto inRange = (f >= 0.0f) & (f <= 1.0f);
    if constexpr (mode == Mode::CrossFade) {
        Slerp(p, q, f, inRange, r);
    } else if constexpr (mode == Mode::AddWeighted) {
        Lanes c[4];
        Multiply(p, q, c);
        Slerp(p, c, f, inRange, r);
    } else if constexpr (mode == Mode::Add) {
        Multiply(p, q, r);
    } else {
        // Negation as a sign flip, as the scalar conjugate makes it.
        const auto negate = [](Lanes v) {
            return FromBits<Lanes>(Bits(v) ^ static_cast<int32_t>(0x80000000u));
        };
        const Lanes conjugate[4] = {negate(q[0]), negate(q[1]), negate(q[2]), q[3]};
        Multiply(conjugate, p, r);
    }
    StoreRotations(out, r);
    // Positions and scales a joint at a time: four floats each, the joint's factor in every lane.
    for (uint32_t l = 0; l < kLanes; ++l) {
        const __m128 pa = _mm_loadu_ps(&a[l].position.x), pb = _mm_loadu_ps(&b[l].position.x);
        const __m128 sa = _mm_loadu_ps(&a[l].scale.x), sb = _mm_loadu_ps(&b[l].scale.x);
        const __m128 k = _mm_set1_ps(u[l]);
        __m128 position, scale;
        if constexpr (mode == Mode::CrossFade) {
            position = _mm_add_ps(pa, _mm_mul_ps(_mm_sub_ps(pb, pa), k));
            scale = _mm_add_ps(sa, _mm_mul_ps(_mm_sub_ps(sb, sa), k));
        } else if constexpr (mode == Mode::AddWeighted) {
            position = _mm_add_ps(pa, _mm_mul_ps(k, pb));
            scale = _mm_add_ps(sa, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(sa, sb), sa), k));
        } else if constexpr (mode == Mode::Add) {
            position = _mm_add_ps(pa, pb);
            scale = _mm_add_ps(sa, _mm_sub_ps(_mm_mul_ps(sa, sb), sa));
        } else {
            position = _mm_sub_ps(pa, pb);
            scale = _mm_div_ps(sa, sb);
        }
        _mm_storel_pi(reinterpret_cast<__m64*>(&out[l].position.x), position);
        _mm_store_ss(&out[l].position.z, _mm_movehl_ps(position, position));
        _mm_storeu_ps(&out[l].scale.x, scale);
    }
}

// Slerps in pairs of vectors (two chains in flight); the products alone, four joints at a time,
// keep their operands in registers.
template <Mode mode>
void BlendLanes(const Joint* a, const Joint* b, const float* u, Joint* out) {
    if constexpr (mode == Mode::CrossFade || mode == Mode::AddWeighted) {
        BlendLanesOf<mode, Lanes>(a, b, u, out);
    } else {
        BlendLanesOf<mode, LaneF<4>>(a, b, u, out);
        BlendLanesOf<mode, LaneF<4>>(a + 4, b + 4, u + 4, out + 4);
    }
}

// BlendLanes in a mode known at run time.
void BlendLanes(Mode mode, const Joint* a, const Joint* b, const float* u, Joint* out) {
    switch (mode) {
    case Mode::CrossFade: return BlendLanes<Mode::CrossFade>(a, b, u, out);
    case Mode::AddWeighted: return BlendLanes<Mode::AddWeighted>(a, b, u, out);
    case Mode::Add: return BlendLanes<Mode::Add>(a, b, u, out);
    case Mode::Subtract: return BlendLanes<Mode::Subtract>(a, b, u, out);
    }
}

// Which value a joint takes, by the table of cases: the blend, A's, B's or the one it holds.
enum class Take : uint8_t { Blend, A, B, Keep };

// A joint's case for weights a and b (0 to 255) in a mode: what it takes, its blend factor (for
// cross-fades and weighted additions) and its new weight.
struct JointCase {
    Take take;
    uint8_t weight;
    float factor;
};

// Weight bytes in 0 to 1 units: byte / 255.0f, made once.
constexpr std::array<float, 256> kUnitWeights = [] {
    std::array<float, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
}();

JointCase CaseOf(Mode mode, uint32_t a, uint32_t b, float w) {
    if (a > 0 && b > 0) {
        switch (mode) {
        case Mode::CrossFade: {
            const float fa = kUnitWeights[a], fb = kUnitWeights[b];
            const float f = CrossFadeFactor(fa, fb, w);
            return {Take::Blend, CrossFadeWeight(fa, fb, f), f};
        }
        case Mode::AddWeighted: return {Take::Blend, SumWeight(a, b), kUnitWeights[b] * w};
        default: return {Take::Blend, SumWeight(a, b), 1.0f};
        }
    }
    if (a > 0)
        return mode == Mode::Subtract ? JointCase{Take::Keep, 0, 0.0f}
                                      : JointCase{Take::A, uint8_t(a), 0.0f};
    if (b > 0 && (mode == Mode::CrossFade || mode == Mode::Add)) return {Take::B, uint8_t(b), 0.0f};
    return {Take::Keep, 0, 0.0f};
}

// The joints of a blend: A's and B's (either may be the result's), their weights (null for
// none), the result's.
struct JointBlend {
    Mode mode;
    float weight;
    const Joint* a;
    const Joint* b;
    const uint8_t* wa;
    const uint8_t* wb;
    Joint* out;
    uint8_t* wout;
    uint32_t numJoints;
    JointCase full; // the case of joints of full weight in both poses
};

// Cross-fades of sixteen joints of full weight in both poses, where the processor has AVX2: one
// factor for all, the bits of the eight-lane blends. Returns the first joint left.
uint32_t CrossFadeFullGroupsAvx2(const JointBlend& x) {
    if (x.mode != Mode::CrossFade || RotationLaneWidth() != 16) return 0;
    if (!(x.full.factor >= 0.0f && x.full.factor <= 1.0f)) return 0;
    const auto allFull = [](const uint8_t* w, uint32_t j) {
        if (!w) return true;
        uint32_t all = 255;
        for (uint32_t l = 0; l < 16; ++l) all &= w[j + l];
        return all == 255u;
    };
    uint32_t first = 0;
    for (; first + 16 <= x.numJoints && allFull(x.wa, first) && allFull(x.wb, first); first += 16) {
        CrossFadeJointsAvx2(&x.out[first].rotation.x, &x.a[first].rotation.x,
                            &x.b[first].rotation.x, x.full.factor);
        std::memset(x.wout + first, x.full.weight, 16);
    }
    return first;
}

// The group of kLanes joints from j (fewer at the end) case by case: the lanes' blends where the
// table blends with a factor in 0 to 1 (straight into the result when all do), the scalar slerp
// for factors outside, copies of A's or B's joints, or nothing.
// Room for a group's padded copies and blends, made once a blend.
struct GroupScratch {
    Joint paddedA[kLanes], paddedB[kLanes], blended[kLanes];
};

void BlendJointGroup(const JointBlend& x, uint32_t j, GroupScratch& scratch) {
    const Mode mode = x.mode;
    const bool rangeFree = mode == Mode::Add || mode == Mode::Subtract;
    const uint32_t count = std::min(kLanes, x.numJoints - j);
    JointCase cases[kLanes];
    float factor[kLanes];
    bool blends = false, allBlendInRange = true;
    for (uint32_t l = 0; l < kLanes; ++l) {
        const uint32_t a = l < count && x.wa ? x.wa[j + l] : 255u;
        const uint32_t b = l < count && x.wb ? x.wb[j + l] : 255u;
        cases[l] = a == 255u && b == 255u ? x.full : CaseOf(mode, a, b, x.weight);
        factor[l] = cases[l].factor;
        blends |= cases[l].take == Take::Blend;
        allBlendInRange &=
            cases[l].take == Take::Blend && (rangeFree || (factor[l] >= 0.0f && factor[l] <= 1.0f));
    }
    // The last joints through copies padded with identity joints.
    Joint* const blended = scratch.blended;
    const Joint* a = x.a + j;
    const Joint* b = x.b + j;
    if (count < kLanes) {
        std::copy(a, a + count, scratch.paddedA);
        std::copy(b, b + count, scratch.paddedB);
        a = scratch.paddedA;
        b = scratch.paddedB;
    }
    if (count == kLanes && allBlendInRange) {
        BlendLanes(mode, a, b, factor, x.out + j);
        for (uint32_t l = 0; l < kLanes; ++l) x.wout[j + l] = cases[l].weight;
        return;
    }
    if (blends) BlendLanes(mode, a, b, factor, blended);
    for (uint32_t l = 0; l < count; ++l) {
        Joint& o = x.out[j + l];
        switch (cases[l].take) {
        case Take::Blend:
            if (!rangeFree && !(factor[l] >= 0.0f && factor[l] <= 1.0f)) {
                if (mode == Mode::CrossFade)
                    CrossFadeJoint(o, a[l], b[l], factor[l]);
                else
                    AddJoint(o, a[l], b[l], factor[l]);
            } else
                CopyJoint(o, blended[l]);
            break;
        case Take::A: CopyJoint(o, a[l]); break;
        case Take::B: CopyJoint(o, b[l]); break;
        case Take::Keep: break;
        }
        x.wout[j + l] = cases[l].weight;
    }
}

// Every joint: kLanes at a time, straight into the result where all have full weights in both
// poses (every joint where neither pose has weights) and their one factor lies in 0 to 1,
// otherwise group by group case by case.
void BlendJoints(const JointBlend& x) {
    const bool rangeFree = x.mode == Mode::Add || x.mode == Mode::Subtract;
    const bool uniform = rangeFree || (x.full.factor >= 0.0f && x.full.factor <= 1.0f);
    float fullFactor[kLanes];
    std::fill(fullFactor, fullFactor + kLanes, x.full.factor);
    const auto allFull = [](const uint8_t* w, uint32_t j) {
        if (!w) return true;
        uint64_t bytes;
        std::memcpy(&bytes, w + j, sizeof bytes);
        return bytes == ~uint64_t{0};
    };
    GroupScratch scratch;
    for (uint32_t j = CrossFadeFullGroupsAvx2(x); j < x.numJoints; j += kLanes) {
        if (uniform && j + kLanes <= x.numJoints && allFull(x.wa, j) && allFull(x.wb, j)) {
            BlendLanes(x.mode, x.a + j, x.b + j, fullFactor, x.out + j);
            std::memset(x.wout + j, x.full.weight, kLanes);
        } else {
            BlendJointGroup(x, j, scratch);
        }
    }
}

// The user channels of a blend, A's and B's values and weights (null for none), the channels'
// flags (null for none).
void BlendUserChannels(Mode mode, float weight, const float* ua, const float* ub,
                       const uint8_t* uwa, const uint8_t* uwb, const uint8_t* userFlags,
                       float* uout, uint8_t* uwout, uint32_t numUserChannels) {
    const float sign = mode == Mode::Subtract ? -1.0f : 1.0f;
    for (uint32_t c = 0; c < numUserChannels; ++c) {
        const uint32_t a = uwa ? uwa[c] : 255u;
        const uint32_t b = uwb ? uwb[c] : 255u;
        const uint8_t flags = userFlags ? userFlags[c] : 0;
        const float va = ua[c], vb = ub[c];
        float value = 0.0f;
        uint8_t result = 0;
        if (a > 0 && b > 0) {
            if (mode == Mode::CrossFade) {
                const float fa = a / 255.0f, fb = b / 255.0f;
                const float f = CrossFadeFactor(fa, fb, weight);
                value = va + (vb - va) * f;
                result = CrossFadeWeight(fa, fb, f);
            } else {
                if (flags & 2u) {
                    value = mode == Mode::Subtract ? std::min(va, vb) : std::max(va, vb);
                } else {
                    const float l = mode == Mode::AddWeighted ? b / 255.0f * weight : 1.0f;
                    value = va + sign * vb * l;
                }
                result = SumWeight(a, b);
            }
        } else if (a > 0) {
            if (mode != Mode::Subtract) {
                value = va;
                result = static_cast<uint8_t>(a);
            }
        } else if (b > 0) {
            if (mode == Mode::CrossFade || mode == Mode::Add) {
                value = vb;
                result = static_cast<uint8_t>(b);
            }
        }
        if (flags & 1u) value = std::clamp(value, 0.0f, 1.0f);
        uout[c] = value;
        uwout[c] = result;
    }
}

} // namespace

void BlendPoseBuffers(uint32_t operation, float weight, const PoseBuffer& layout, void* below,
                      const void* top, const uint8_t* userFlags) {
    if (operation > 6) return;
    const bool swapped = operation == 2 || operation == 4 || operation == 6;
    const void* poseA = swapped ? top : below;
    const void* poseB = swapped ? below : top;
    const Mode mode = ModeOf(operation);
    const uint32_t flagsA = layout.FlagsWord(poseA);
    const uint32_t flagsB = layout.FlagsWord(poseB);

    BlendJoints({mode, weight, layout.Joints(poseA), layout.Joints(poseB),
                 (flagsA & PoseBuffer::HasJointWeights) ? layout.JointWeights(poseA) : nullptr,
                 (flagsB & PoseBuffer::HasJointWeights) ? layout.JointWeights(poseB) : nullptr,
                 layout.Joints(below), layout.JointWeights(below), layout.numJoints,
                 CaseOf(mode, 255, 255, weight)});
    BlendUserChannels(mode, weight, layout.User(poseA), layout.User(poseB),
                      (flagsA & PoseBuffer::HasUserWeights) ? layout.UserWeights(poseA) : nullptr,
                      (flagsB & PoseBuffer::HasUserWeights) ? layout.UserWeights(poseB) : nullptr,
                      userFlags, layout.User(below), layout.UserWeights(below),
                      layout.numUserChannels);

    layout.FlagsWord(below) = PoseBuffer::HasJointWeights | PoseBuffer::HasUserWeights |
                              ((flagsA | flagsB) & PoseBuffer::CarriedFlag);
}

} // namespace zorvo
