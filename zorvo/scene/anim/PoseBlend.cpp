#include <zorvo/scene/anim/detail/PoseBlend.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/detail/PoseBlendLanes.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>

namespace zorvo {

namespace {

BlendMode ModeOf(uint32_t op) {
    switch (op) {
    case 0: return BlendMode::CrossFade;
    case 1:
    case 2: return BlendMode::AddWeighted;
    case 3:
    case 4: return BlendMode::Add;
    default: return BlendMode::Subtract;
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

// Joints are blended in groups of eight.
constexpr uint32_t kLanes = 8;

// The run of lane blends of a build (BlendRunAvx2's contract).
using BlendRunFunction = void (*)(BlendMode, const Joint*, const Joint*, const float*, bool, Joint*,
                                  uint32_t);

void BlendRunBaseline(BlendMode mode, const Joint* a, const Joint* b, const float* u,
                      bool oneFactor, Joint* out, uint32_t count) {
    pose_blend_lanes::BlendRun<4>(mode, a, b, u, oneFactor, out, count);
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

JointCase CaseOf(BlendMode mode, uint32_t a, uint32_t b, float w) {
    if (a > 0 && b > 0) {
        switch (mode) {
        case BlendMode::CrossFade: {
            const float fa = kUnitWeights[a], fb = kUnitWeights[b];
            const float f = CrossFadeFactor(fa, fb, w);
            return {Take::Blend, CrossFadeWeight(fa, fb, f), f};
        }
        case BlendMode::AddWeighted: return {Take::Blend, SumWeight(a, b), kUnitWeights[b] * w};
        default: return {Take::Blend, SumWeight(a, b), 1.0f};
        }
    }
    if (a > 0)
        return mode == BlendMode::Subtract ? JointCase{Take::Keep, 0, 0.0f}
                                           : JointCase{Take::A, uint8_t(a), 0.0f};
    if (b > 0 && (mode == BlendMode::CrossFade || mode == BlendMode::Add))
        return {Take::B, uint8_t(b), 0.0f};
    return {Take::Keep, 0, 0.0f};
}

// The joints of a blend: A's and B's (either may be the result's), their weights (null for
// none), the result's, and the build's lane blends.
struct JointBlend {
    BlendMode mode;
    float weight;
    const Joint* a;
    const Joint* b;
    const uint8_t* wa;
    const uint8_t* wb;
    Joint* out;
    uint8_t* wout;
    uint32_t numJoints;
    JointCase full; // the case of joints of full weight in both poses
    BlendRunFunction run;
};

bool RangeFree(BlendMode mode) { return mode == BlendMode::Add || mode == BlendMode::Subtract; }

// Room for a group's padded copies and blends, made once a blend and left unfilled (the joints'
// constructor would write every one at every blend).
struct GroupScratch {
    GroupScratch() {}
    union {
        Joint joints[3][kLanes];
    };
};

// The cases of the group of kLanes joints from j (fewer at the end) and their factors; true
// where the group is whole and every joint blends with a factor in 0 to 1 (the lanes' blends
// then go straight into the result).
bool GroupCases(const JointBlend& x, uint32_t j, JointCase* cases, float* factor) {
    using namespace slerp_lanes;
    using F = Pair<LaneF<4>>;
    using I = Pair<LaneI<4>>;
    const BlendMode mode = x.mode;
    const uint32_t count = std::min(kLanes, x.numJoints - j);
    // The weights as lanes (bytes past the last joint full).
    const auto lanes = [&](const uint8_t* w) {
        typedef uint8_t Bytes4 __attribute__((vector_size(4)));
        if (!w) return I{} + 255;
        Bytes4 bytes[2];
        if (count == kLanes) {
            std::memcpy(bytes, w + j, sizeof bytes);
        } else {
            for (uint32_t l = 0; l < kLanes; ++l) bytes[l / 4][l % 4] = l < count ? w[j + l] : 255;
        }
        return I{__builtin_convertvector(bytes[0], LaneI<4>),
                 __builtin_convertvector(bytes[1], LaneI<4>)};
    };
    // CaseOf's factors and weights of joints that blend, in lanes, with its operations.
    const I a = lanes(x.wa), b = lanes(x.wb);
    const auto unit = [](const uint8_t* w, I v) { // kUnitWeights' (255 / 255.0f is 1)
        return w ? ToFloat<F>(v) / 255.0f : Splat<F>(1.0f);
    };
    const F fa = unit(x.wa, a), fb = unit(x.wb, b);
    F f = Splat<F>(1.0f);
    I weight = Select(a + b < 255, a + b, I{} + 255);
    if (mode == BlendMode::CrossFade) {
        // CrossFadeFactor's two quotients as one.
        const auto up = fb > fa;
        f = Select(up, fb - fa + fa * x.weight, fb * x.weight) / Select(up, fb, fa);
        const F v = ((1.0f - f) * fa + f * fb) * 255.0f + 0.5f; // WeightToByte's
        const F clamped = Select(v >= 255.0f, Splat<F>(255.0f), Select(v > 0.0f, v, F{}));
        weight = I{__builtin_convertvector(clamped.lo, LaneI<4>),
                   __builtin_convertvector(clamped.hi, LaneI<4>)};
    } else if (mode == BlendMode::AddWeighted) {
        f = fb * x.weight;
    }
    float fl[kLanes];
    int32_t weights[kLanes], wa[kLanes], wb[kLanes];
    Store(fl, f);
    Store(weights, weight);
    Store(wa, a);
    Store(wb, b);
    bool allBlendInRange = count == kLanes;
    for (uint32_t l = 0; l < kLanes; ++l) {
        cases[l] = wa[l] > 0 && wb[l] > 0
                       ? JointCase{Take::Blend, static_cast<uint8_t>(weights[l]), fl[l]}
                       : CaseOf(mode, wa[l], wb[l], x.weight);
        factor[l] = cases[l].factor;
        allBlendInRange &= cases[l].take == Take::Blend &&
                           (RangeFree(mode) || (factor[l] >= 0.0f && factor[l] <= 1.0f));
    }
    return allBlendInRange;
}

// The group from j case by case, its cases made (GroupCases false): the lanes' blends where the
// table blends with a factor in 0 to 1, the scalar slerp for factors outside, copies of A's or
// B's joints, or nothing.
void BlendJointGroup(const JointBlend& x, uint32_t j, const JointCase* cases, const float* factor,
                     GroupScratch& scratch) {
    const BlendMode mode = x.mode;
    const bool rangeFree = RangeFree(mode);
    const uint32_t count = std::min(kLanes, x.numJoints - j);
    const bool blends = std::any_of(cases, cases + kLanes,
                                    [](const JointCase& c) { return c.take == Take::Blend; });
    // The last joints through copies padded with identity joints.
    Joint* const blended = scratch.joints[2];
    const Joint* a = x.a + j;
    const Joint* b = x.b + j;
    if (count < kLanes) {
        Joint* const paddedA = scratch.joints[0];
        Joint* const paddedB = scratch.joints[1];
        std::copy(a, a + count, paddedA);
        std::copy(b, b + count, paddedB);
        std::fill(paddedA + count, paddedA + kLanes, Joint());
        std::fill(paddedB + count, paddedB + kLanes, Joint());
        a = paddedA;
        b = paddedB;
    }
    if (blends) x.run(mode, a, b, factor, false, blended, kLanes);
    for (uint32_t l = 0; l < count; ++l) {
        Joint& o = x.out[j + l];
        switch (cases[l].take) {
        case Take::Blend:
            if (!rangeFree && !(factor[l] >= 0.0f && factor[l] <= 1.0f)) {
                if (mode == BlendMode::CrossFade)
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

// Groups blended by their own factors, taken a span at a time: one run of lanes for the span.
constexpr uint32_t kSpanGroups = 8;

// The weight of joint j in a pose's weights w (null for none: full).
uint32_t WeightAt(const uint8_t* w, uint32_t j) { return w ? w[j] : 255u; }

// Whether every joint of the group from j has weight v in w (where w is null, v is full).
bool AllOf(const uint8_t* w, uint32_t j, uint32_t v) {
    if (!w) return true;
    uint64_t bytes;
    std::memcpy(&bytes, w + j, sizeof bytes);
    return bytes == v * uint64_t{0x0101010101010101};
}

// Every joint: runs of whole groups straight into the result by one factor where all their
// joints have the weights of the run's first in both poses (every joint where neither pose has
// weights) and their case blends with a factor in 0 to 1; spans of groups that blend straight in
// by their joints' factors; the others case by case.
void BlendJoints(const JointBlend& x) {
    const uint32_t n = x.numJoints;
    const auto oneCase = [&](uint32_t j) {
        return j + kLanes <= n && AllOf(x.wa, j, WeightAt(x.wa, j)) &&
               AllOf(x.wb, j, WeightAt(x.wb, j));
    };
    GroupScratch scratch;
    JointCase cases[kSpanGroups * kLanes];
    float factor[kSpanGroups * kLanes];
    for (uint32_t j = 0; j < n;) {
        uint32_t end = j;
        if (oneCase(j)) {
            const uint32_t a = WeightAt(x.wa, j), b = WeightAt(x.wb, j);
            const JointCase c = a == 255u && b == 255u ? x.full : CaseOf(x.mode, a, b, x.weight);
            const auto same = [&](uint32_t k) {
                return k + kLanes <= n && AllOf(x.wa, k, a) && AllOf(x.wb, k, b);
            };
            if (c.take == Take::Blend &&
                (RangeFree(x.mode) || (c.factor >= 0.0f && c.factor <= 1.0f))) {
                while (end < n && same(end)) end += kLanes;
                x.run(x.mode, x.a + j, x.b + j, &c.factor, true, x.out + j, end - j);
                std::memset(x.wout + j, c.weight, end - j);
                j = end;
                continue;
            }
        }
        bool direct = true;
        do {
            direct = GroupCases(x, end, cases + (end - j), factor + (end - j));
            if (direct) end += kLanes;
        } while (direct && end < n && end - j < kSpanGroups * kLanes && !oneCase(end));
        if (end > j) x.run(x.mode, x.a + j, x.b + j, factor, false, x.out + j, end - j);
        for (uint32_t l = j; l < end; ++l) x.wout[l] = cases[l - j].weight;
        if (!direct) {
            BlendJointGroup(x, end, cases + (end - j), factor + (end - j), scratch);
            end += kLanes;
        }
        j = end;
    }
}

// The user channels of a blend, A's and B's values and weights (null for none), the channels'
// flags (null for none).
void BlendUserChannels(BlendMode mode, float weight, const float* ua, const float* ub,
                       const uint8_t* uwa, const uint8_t* uwb, const uint8_t* userFlags,
                       float* uout, uint8_t* uwout, uint32_t numUserChannels) {
    const float sign = mode == BlendMode::Subtract ? -1.0f : 1.0f;
    for (uint32_t c = 0; c < numUserChannels; ++c) {
        const uint32_t a = uwa ? uwa[c] : 255u;
        const uint32_t b = uwb ? uwb[c] : 255u;
        const uint8_t flags = userFlags ? userFlags[c] : 0;
        const float va = ua[c], vb = ub[c];
        float value = 0.0f;
        uint8_t result = 0;
        if (a > 0 && b > 0) {
            if (mode == BlendMode::CrossFade) {
                const float fa = a / 255.0f, fb = b / 255.0f;
                const float f = CrossFadeFactor(fa, fb, weight);
                value = va + (vb - va) * f;
                result = CrossFadeWeight(fa, fb, f);
            } else {
                if (flags & 2u) {
                    value = mode == BlendMode::Subtract ? std::min(va, vb) : std::max(va, vb);
                } else {
                    const float l = mode == BlendMode::AddWeighted ? b / 255.0f * weight : 1.0f;
                    value = va + sign * vb * l;
                }
                result = SumWeight(a, b);
            }
        } else if (a > 0) {
            if (mode != BlendMode::Subtract) {
                value = va;
                result = static_cast<uint8_t>(a);
            }
        } else if (b > 0) {
            if (mode == BlendMode::CrossFade || mode == BlendMode::Add) {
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

void BlendPoseBuffersWith(PoseBlendBuild build, uint32_t operation, float weight,
                          const PoseBuffer& layout, void* below, const void* top,
                          const uint8_t* userFlags) {
    if (operation > 6) return;
    if (build == PoseBlendBuild::Auto)
        build = ProcessorHasAvx2() ? PoseBlendBuild::Avx2 : PoseBlendBuild::Baseline;
    const bool swapped = operation == 2 || operation == 4 || operation == 6;
    const void* poseA = swapped ? top : below;
    const void* poseB = swapped ? below : top;
    const BlendMode mode = ModeOf(operation);
    const uint32_t flagsA = layout.FlagsWord(poseA);
    const uint32_t flagsB = layout.FlagsWord(poseB);

    BlendJoints({mode, weight, layout.Joints(poseA), layout.Joints(poseB),
                 (flagsA & PoseBuffer::HasJointWeights) ? layout.JointWeights(poseA) : nullptr,
                 (flagsB & PoseBuffer::HasJointWeights) ? layout.JointWeights(poseB) : nullptr,
                 layout.Joints(below), layout.JointWeights(below), layout.numJoints,
                 CaseOf(mode, 255, 255, weight),
                 build == PoseBlendBuild::Avx2 ? BlendRunAvx2 : BlendRunBaseline});
    BlendUserChannels(mode, weight, layout.User(poseA), layout.User(poseB),
                      (flagsA & PoseBuffer::HasUserWeights) ? layout.UserWeights(poseA) : nullptr,
                      (flagsB & PoseBuffer::HasUserWeights) ? layout.UserWeights(poseB) : nullptr,
                      userFlags, layout.User(below), layout.UserWeights(below),
                      layout.numUserChannels);

    layout.FlagsWord(below) = PoseBuffer::HasJointWeights | PoseBuffer::HasUserWeights |
                              ((flagsA | flagsB) & PoseBuffer::CarriedFlag);
}

void BlendPoseBuffers(uint32_t operation, float weight, const PoseBuffer& layout, void* below,
                      const void* top, const uint8_t* userFlags) {
    BlendPoseBuffersWith(PoseBlendBuild::Auto, operation, weight, layout, below, top, userFlags);
}

} // namespace zorvo
