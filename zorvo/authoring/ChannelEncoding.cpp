/*
 * Finds narrow bit widths that store animation keys within a tolerance, and packs values with
 * given widths. The channel and constant searches collect keys and hand them to SearchPackingSpec,
 * which shrinks widths while SpecFits accepts them. SpecFits sends each key through the same
 * component packing that PackRotation and PackVector write, so the error it measures is that of
 * the stored value. A rotation stores three components, and UnpackRotation rebuilds the fourth
 * from unit length. EncodeSmallest3 stands apart, with a fixed format that needs no search.
 */
#include <zorvo/authoring/detail/ChannelEncoding.h>

#include <cmath>

#include <zorvo/authoring/detail/AnimChannelClass.h>
#include <zorvo/authoring/detail/BitStreamWriter.h>
#include <zorvo/authoring/detail/KeyReduction.h>
#include <zorvo/authoring/detail/SaturatingConvert.h>
#include <zorvo/core/zorvoLog.h>

namespace zorvo {

namespace {

// The quaternion the rotation packer stores: negated when the omitted component is not >= 0.
Vec<4> PackedRotationSource(const Vec<4>& q, uint32_t omitted) {
    // q and -q are the same rotation. UnpackRotation rebuilds the omitted component as a
    // nonnegative root, so without the flip a negative one would come back with the wrong sign.
    if (q[int(omitted & 3)] >= 0.0f) return q;
    return Vec<4>(-q.x, -q.y, -q.z, -q.w);
}

void StoredComponents(const Vec<4>& q, uint32_t omitted, float out[3]) {
    int n = 0;
    // The kept components stay in x, y, z, w order, which UnpackRotation relies on: omitting 1
    // gives x, z, w.
    for (int i = 0; i < 4; ++i)
        if (uint32_t(i) != (omitted & 3)) out[n++] = q[i];
}

Vec<4> RoundTripRotation(const Vec<4>& q, const AnimPackingLayout& packing) {
    float c[3];
    StoredComponents(PackedRotationSource(q, packing.omittedIndex), packing.omittedIndex, c);
    uint32_t codes[3];
    for (int i = 0; i < 3; ++i) codes[i] = PackComponent(packing.component[i], c[i]);
    return UnpackRotation(codes, packing);
}

float RoundTripComponent(const PackingComponent& widths, float x) {
    return UnpackComponent(widths, PackComponent(widths, x));
}

// Lowers one width while the whole packing keeps fitting.
void Narrow(uint32_t& width, const std::vector<AnimationKey>& keys, const AnimPackingLayout& work,
            float tolerance, bool rotation) {
    // width refers to a field inside work, so each decrement is what SpecFits then tests. The
    // first width that fails is undone, and a width may reach 0.
    while (width > 0) {
        --width;
        if (!SpecFits(keys, work, tolerance, rotation)) {
            ++width;
            return;
        }
    }
}

// One packing per channel of class k, searched from the start packing with its tolerance.
bool SearchChannelSpecs(const Animation& animation, int k, const std::vector<float>& tolerances,
                        std::vector<AnimPackingLayout>& specs) {
    const AnimChannelClass& cls = kChannelClasses[k];
    const size_t n = ChannelCount(animation, k);
    specs.clear();
    specs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        AnimPackingLayout packing = AnimPackingLayout::Start(cls.user);
        // A channel without its own tolerance gets 0 and must round-trip with no measured error.
        // If a search fails, specs keeps the packings of the channels before it.
        const float tolerance = i < tolerances.size() ? tolerances[i] : 0.0f;
        if (!SearchPackingSpec(ChannelKeys(animation, k, i), packing, tolerance, cls.rotation))
            return false;
        specs.push_back(packing);
    }
    return true;
}

// One packing for the single keys of all constant channels of class k.
bool SearchConstantSpec(const Animation& animation, int k, float tolerance,
                        AnimPackingLayout& packing) {
    std::vector<AnimationKey> keys;
    for (size_t i = 0; i < ChannelCount(animation, k); ++i) {
        const std::vector<AnimationKey>& channel = ChannelKeys(animation, k, i);
        // Channels with no key or several keys are left out. If none has a single key, SpecFits
        // passes on the empty list and the widths narrow to 0.
        if (channel.size() == 1) keys.push_back(channel[0]);
    }
    packing = AnimPackingLayout::Start(kChannelClasses[k].user);
    return SearchPackingSpec(keys, packing, tolerance, kChannelClasses[k].rotation);
}

} // namespace

uint64_t EncodeSmallest3(const Vec<4>& q) {
    int index = 0;
    float largest = std::fabs(q.x);
    for (int i = 1; i < 4; ++i) {
        const float m = std::fabs(q[i]);
        if (m > largest) {
            largest = m;
            index = i;
        }
    }
    Vec<4> v = q;
    if (v[index] < 0.0f) v = Vec<4>(-v.x, -v.y, -v.z, -v.w);
    uint64_t raw[3];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == index) continue;
        // For a unit quaternion the components other than the largest lie within -0.7071 to
        // 0.7071, which scale and bias map to 0..32767 (0.7071 * 23169.768 is about 16383.5). A
        // component of 0 gives 16383.5, stored as 16383.
        const float scaled = v[i] * 23169.768f;
        const float biased = scaled + 16383.5f;
        raw[n++] = uint64_t(SaturatingTruncate(biased, 0, 32767));
    }
    // 47 bits in all: three 15-bit codes, then the index in the low two bits.
    return (((raw[0] << 30) | (raw[1] << 15) | raw[2]) << 2) | uint64_t(index);
}

void PackRotation(BitStreamWriter& writer, const Vec<4>& q, const AnimPackingLayout& packing) {
    float c[3];
    StoredComponents(PackedRotationSource(q, packing.omittedIndex), packing.omittedIndex, c);
    for (int i = 0; i < 3; ++i)
        writer.WriteBits(PackComponent(packing.component[i], c[i]), packing.component[i].Total());
}

void PackVector(BitStreamWriter& writer, const Vec<4>& v, const AnimPackingLayout& packing) {
    for (int i = 0; i < 3; ++i)
        writer.WriteBits(PackComponent(packing.component[i], v[i]), packing.component[i].Total());
}

void PackScalar(BitStreamWriter& writer, float x, const AnimPackingLayout& packing) {
    writer.WriteBits(PackComponent(packing.component[0], x), packing.component[0].Total());
}

Vec<4> UnpackRotation(const uint32_t codes[3], const AnimPackingLayout& packing) {
    float c[3];
    for (int i = 0; i < 3; ++i) c[i] = UnpackComponent(packing.component[i], codes[i]);
    float sum = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    // Rounded components can exceed unit length: three of 0.6 sum to 1.08, and the root of a
    // negative number would be NaN. The clamp makes the omitted component 0.
    if (sum > 1.0f) sum = 1.0f;
    const float omitted = std::sqrt(1.0f - sum);
    Vec<4> q;
    int n = 0;
    for (int i = 0; i < 4; ++i) q[i] = uint32_t(i) == (packing.omittedIndex & 3) ? omitted : c[n++];
    return q;
}

bool SpecFits(const std::vector<AnimationKey>& keys, const AnimPackingLayout& packing,
              float tolerance, bool rotation) {
    for (const AnimationKey& key : keys) {
        float error;
        if (rotation) {
            error = RotationError(key.value, RoundTripRotation(key.value, packing));
        } else {
            // w is passed through unchanged because only three components are packed.
            const Vec<4> result(RoundTripComponent(packing.component[0], key.value.x),
                                RoundTripComponent(packing.component[1], key.value.y),
                                RoundTripComponent(packing.component[2], key.value.z), key.value.w);
            error = VectorError(key.value, result);
        }
        // Written as a negated test so that a NaN error also counts as a miss.
        if (!(error <= tolerance)) return false;
    }
    return true;
}

bool SearchPackingSpec(const std::vector<AnimationKey>& keys, AnimPackingLayout& packing,
                       float tolerance, bool rotation) {
    const AnimPackingLayout given = packing;
    AnimPackingLayout best = given;
    bool bestFits = SpecFits(keys, best, tolerance, rotation);
    // A vector has no omitted component to choose, so it gets one pass, with omittedIndex 3.
    const uint32_t firstCandidate = rotation ? 0 : 3;
    for (uint32_t candidate = firstCandidate; candidate < 4; ++candidate) {
        AnimPackingLayout work = given;
        work.omittedIndex = candidate;
        // Components are narrowed in turn while later ones keep the given widths, so earlier ones
        // use up the tolerance first.
        for (int i = 0; i < 3; ++i) {
            PackingComponent& c = work.component[i];
            Narrow(c.exponentBits, keys, work, tolerance, rotation);
            Narrow(c.mantissaBits, keys, work, tolerance, rotation);
            Narrow(c.signBits, keys, work, tolerance, rotation);
            const PackingComponent kept = c;
            // Tries the component without an exponent, its bits lent to the mantissa. From
            // exponent 4, mantissa 7 and sign 1, the mantissa starts at 11; narrowed to 9 it needs
            // 10 bits instead of 12 and is kept, while a result of 11 saves nothing and is undone.
            c.mantissaBits = c.exponentBits + c.mantissaBits;
            c.exponentBits = 0;
            Narrow(c.mantissaBits, keys, work, tolerance, rotation);
            if (!(c.signBits + c.mantissaBits < kept.Total())) c = kept;
        }
        // The start packing may miss a tiny tolerance (cancellation in the rebuilt component): any
        // candidate that fits replaces a best that does not.
        const bool workFits = SpecFits(keys, work, tolerance, rotation);
        if (workFits && (!bestFits || work.Total() < best.Total())) {
            best = work;
            bestFits = true;
        }
    }
    if (!bestFits) {
        zorvo_printf("Error: unable to compress channel, tolerance is too low\n");
        return false;
    }
    // packing is written only on success; on failure the caller keeps the widths it passed in.
    packing = best;
    return true;
}

bool SearchJointSpecsR(const Animation& animation, const std::vector<float>& tolerances,
                       std::vector<AnimPackingLayout>& specs) {
    return SearchChannelSpecs(animation, ClassR, tolerances, specs);
}

bool SearchJointSpecsT(const Animation& animation, const std::vector<float>& tolerances,
                       std::vector<AnimPackingLayout>& specs) {
    return SearchChannelSpecs(animation, ClassT, tolerances, specs);
}

bool SearchJointSpecsS(const Animation& animation, const std::vector<float>& tolerances,
                       std::vector<AnimPackingLayout>& specs) {
    return SearchChannelSpecs(animation, ClassS, tolerances, specs);
}

bool SearchUserSpecs(const Animation& animation, const std::vector<float>& tolerances,
                     std::vector<AnimPackingLayout>& specs) {
    return SearchChannelSpecs(animation, ClassU, tolerances, specs);
}

bool SearchConstantSpecR(const Animation& animation, float tolerance, AnimPackingLayout& packing) {
    return SearchConstantSpec(animation, ClassR, tolerance, packing);
}

bool SearchConstantSpecT(const Animation& animation, float tolerance, AnimPackingLayout& packing) {
    return SearchConstantSpec(animation, ClassT, tolerance, packing);
}

bool SearchConstantSpecS(const Animation& animation, float tolerance, AnimPackingLayout& packing) {
    return SearchConstantSpec(animation, ClassS, tolerance, packing);
}

bool SearchConstantSpecUser(const Animation& animation, float tolerance,
                            AnimPackingLayout& packing) {
    return SearchConstantSpec(animation, ClassU, tolerance, packing);
}

} // namespace zorvo
