#include <zorvo/scene/anim/PoseBlend.h>

#include <algorithm>
#include <cstddef>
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

// AddJoint by 1: the interpolation ends at the product, without trigonometry.
inline void AddJointFully(Joint& out, const Joint& a, const Joint& b) {
    const Quat r = a.rotation * b.rotation;
    const float px = a.position.x + b.position.x;
    const float py = a.position.y + b.position.y;
    const float pz = a.position.z + b.position.z;
    Vec<4> s;
    for (int k = 0; k < 4; ++k) s[k] = a.scale[k] + (a.scale[k] * b.scale[k] - a.scale[k]);
    out.rotation = r;
    out.position.x = px;
    out.position.y = py;
    out.position.z = pz;
    out.scale = s;
}

void SubtractJoint(Joint& out, const Joint& a, const Joint& b) {
    const Quat conj(-b.rotation.x, -b.rotation.y, -b.rotation.z, b.rotation.w);
    const Quat r = conj * a.rotation;
    const float px = a.position.x - b.position.x;
    const float py = a.position.y - b.position.y;
    const float pz = a.position.z - b.position.z;
    Vec<4> s;
    for (int k = 0; k < 4; ++k) s[k] = a.scale[k] / b.scale[k];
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

#if defined(__SSE2__)

using namespace slerp_lanes;

static_assert(sizeof(Joint) == 12 * sizeof(float) && offsetof(Joint, position) == 16 &&
              offsetof(Joint, scale) == 32);

// The rotations of four joints (or eight, for a pair of vectors) as lanes of components, and back.
template <class F>
inline void LoadRotations(const Joint* j, F* c) {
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
inline void StoreRotations(Joint* j, const F* c) {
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

// Cross-fades the joints of one lane vector F (four, or eight for a pair) of a and b by f (0 to 1)
// into out (which may be a or b).
template <class F>
void CrossFadeJoints(Joint* out, const Joint* a, const Joint* b, float f) {
    constexpr uint32_t kJoints = sizeof(F) / sizeof(float);
    F p[4], q[4], r[4];
    LoadRotations(a, p);
    LoadRotations(b, q);
    Slerp(p, q, Splat<F>(f), ~IntLanes<F>{}, r);
    Vec<3> position[kJoints];
    Vec<4> scale[kJoints];
    for (uint32_t l = 0; l < kJoints; ++l) {
        const Joint& ja = a[l];
        const Joint& jb = b[l];
        position[l] = Vec<3>(ja.position.x + (jb.position.x - ja.position.x) * f,
                             ja.position.y + (jb.position.y - ja.position.y) * f,
                             ja.position.z + (jb.position.z - ja.position.z) * f);
        for (int k = 0; k < 4; ++k) scale[l][k] = ja.scale[k] + (jb.scale[k] - ja.scale[k]) * f;
    }
    StoreRotations(out, r);
    for (uint32_t l = 0; l < kJoints; ++l) {
        out[l].position.x = position[l].x;
        out[l].position.y = position[l].y;
        out[l].position.z = position[l].z;
        out[l].scale = scale[l];
    }
}

// AddJointFully for four joints at a time, with its operations lane by lane.
void AddJointsFully4(Joint* out, const Joint* a, const Joint* b) {
    __m128 p[4], q[4];
    LoadRotations(a, p);
    LoadRotations(b, q);
    const auto mul = [](__m128 u, __m128 v) { return _mm_mul_ps(u, v); };
    const auto add = [](__m128 u, __m128 v) { return _mm_add_ps(u, v); };
    const auto sub = [](__m128 u, __m128 v) { return _mm_sub_ps(u, v); };
    const __m128 x = p[0], y = p[1], z = p[2], w = p[3];
    const __m128 r[4] = {sub(add(add(mul(w, q[0]), mul(x, q[3])), mul(y, q[2])), mul(z, q[1])),
                         sub(add(add(mul(w, q[1]), mul(y, q[3])), mul(z, q[0])), mul(x, q[2])),
                         sub(add(add(mul(w, q[2]), mul(z, q[3])), mul(x, q[1])), mul(y, q[0])),
                         sub(sub(sub(mul(w, q[3]), mul(x, q[0])), mul(y, q[1])), mul(z, q[2]))};
    __m128 position[4], scale[4];
    for (int l = 0; l < 4; ++l) {
        position[l] = add(_mm_loadu_ps(&a[l].position.x), _mm_loadu_ps(&b[l].position.x));
        const __m128 sa = _mm_loadu_ps(&a[l].scale.x);
        scale[l] = add(sa, sub(mul(sa, _mm_loadu_ps(&b[l].scale.x)), sa));
    }
    StoreRotations(out, r);
    for (int l = 0; l < 4; ++l) {
        // x, y and z: the fourth position float stays.
        _mm_storel_pi(reinterpret_cast<__m64*>(&out[l].position.x), position[l]);
        _mm_store_ss(&out[l].position.z, _mm_movehl_ps(position[l], position[l]));
        _mm_storeu_ps(&out[l].scale.x, scale[l]);
    }
}

#endif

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

    const Joint* ja = layout.Joints(poseA);
    const Joint* jb = layout.Joints(poseB);
    Joint* out = layout.Joints(below);
    const uint8_t* wa =
        (flagsA & PoseBuffer::HasJointWeights) ? layout.JointWeights(poseA) : nullptr;
    const uint8_t* wb =
        (flagsB & PoseBuffer::HasJointWeights) ? layout.JointWeights(poseB) : nullptr;
    uint8_t* wout = layout.JointWeights(below);

    const auto blendJoint = [&](uint32_t j) {
        const uint32_t a = wa ? wa[j] : 255u;
        const uint32_t b = wb ? wb[j] : 255u;
        uint8_t result = 0;
        if (a > 0 && b > 0) {
            switch (mode) {
            case Mode::CrossFade: {
                const float fa = a / 255.0f, fb = b / 255.0f;
                const float f = CrossFadeFactor(fa, fb, weight);
                CrossFadeJoint(out[j], ja[j], jb[j], f);
                result = CrossFadeWeight(fa, fb, f);
                break;
            }
            case Mode::AddWeighted:
                AddJoint(out[j], ja[j], jb[j], b / 255.0f * weight);
                result = SumWeight(a, b);
                break;
            case Mode::Add:
                AddJointFully(out[j], ja[j], jb[j]);
                result = SumWeight(a, b);
                break;
            case Mode::Subtract:
                SubtractJoint(out[j], ja[j], jb[j]);
                result = SumWeight(a, b);
                break;
            }
        } else if (a > 0) {
            if (mode != Mode::Subtract) {
                if (swapped) CopyJoint(out[j], ja[j]);
                result = static_cast<uint8_t>(a);
            }
        } else if (b > 0) {
            if (mode == Mode::CrossFade || mode == Mode::Add) {
                if (!swapped) CopyJoint(out[j], jb[j]);
                result = static_cast<uint8_t>(b);
            }
        }
        wout[j] = result;
    };

    uint32_t first = 0;
#if defined(__SSE2__)
    // Joints of full weight in both poses (every joint where neither has joint weights, as after
    // an earlier blend of such poses) cross-fade by one factor, in lanes.
    if (mode == Mode::CrossFade) {
        const float f = CrossFadeFactor(1.0f, 1.0f, weight);
        if (f >= 0.0f && f <= 1.0f) {
            const uint8_t result = CrossFadeWeight(1.0f, 1.0f, f);
            const auto full = [](const uint8_t* w, uint32_t j, uint32_t n) {
                if (!w) return true;
                uint32_t all = 255;
                for (uint32_t l = 0; l < n; ++l) all &= w[j + l];
                return all == 255u;
            };
            // Sixteen joints at a time where the processor has AVX2, then eight (two chains in
            // flight) and four.
            for (uint32_t group : {16u, 8u, 4u}) {
                if (group == 16 && RotationLaneWidth() != 16) continue;
                for (; first + group <= layout.numJoints; first += group) {
                    if (!full(wa, first, group) || !full(wb, first, group)) {
                        for (uint32_t l = 0; l < group; ++l) blendJoint(first + l);
                        continue;
                    }
                    if (group == 16)
                        CrossFadeJointsAvx2(&out[first].rotation.x, &ja[first].rotation.x,
                                            &jb[first].rotation.x, f);
                    else if (group == 8)
                        CrossFadeJoints<Pair<LaneF<4>>>(out + first, ja + first, jb + first, f);
                    else
                        CrossFadeJoints<LaneF<4>>(out + first, ja + first, jb + first, f);
                    for (uint32_t l = 0; l < group; ++l) wout[first + l] = result;
                }
            }
        }
    }
#endif
    // A full addition adds joints of full weight in both poses directly, four at a time where it
    // can.
    if (mode == Mode::Add) {
#if defined(__SSE2__)
        const auto full = [](const uint8_t* w, uint32_t j) {
            return !w || (w[j] & w[j + 1] & w[j + 2] & w[j + 3]) == 255u;
        };
        for (; first + 4 <= layout.numJoints; first += 4) {
            if (!full(wa, first) || !full(wb, first)) break;
            AddJointsFully4(out + first, ja + first, jb + first);
            std::memset(wout + first, 255, 4);
        }
#endif
        for (; first < layout.numJoints; ++first) {
            if ((wa && wa[first] != 255u) || (wb && wb[first] != 255u)) {
                blendJoint(first);
                continue;
            }
            AddJointFully(out[first], ja[first], jb[first]);
            wout[first] = 255;
        }
    }
    for (uint32_t j = first; j < layout.numJoints; ++j) blendJoint(j);

    const float* ua = layout.User(poseA);
    const float* ub = layout.User(poseB);
    float* uout = layout.User(below);
    const uint8_t* uwa =
        (flagsA & PoseBuffer::HasUserWeights) ? layout.UserWeights(poseA) : nullptr;
    const uint8_t* uwb =
        (flagsB & PoseBuffer::HasUserWeights) ? layout.UserWeights(poseB) : nullptr;
    uint8_t* uwout = layout.UserWeights(below);
    const float sign = mode == Mode::Subtract ? -1.0f : 1.0f;

    for (uint32_t c = 0; c < layout.numUserChannels; ++c) {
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

    layout.FlagsWord(below) = PoseBuffer::HasJointWeights | PoseBuffer::HasUserWeights |
                              ((flagsA | flagsB) & PoseBuffer::CarriedFlag);
}

} // namespace zorvo
