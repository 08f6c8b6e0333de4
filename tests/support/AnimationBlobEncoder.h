#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zorvo::test {

// Test-side writer of "40AE" animation blobs, written from the blob layout alone (independent of
// the authoring compiler): explicit keys per channel at chosen frames, fixed or packed encoding.
// It is the oracle of the decoder tests.

enum class AnimClass : uint32_t { R = 0, T = 1, S = 2, U = 3 };

struct AnimKey {
    uint32_t frame;
    float value[4]; // R: x, y, z, w; T and S: x, y, z; U: value[0]
};

// A channel with one key is constant, with two or more animated (keys in ascending frames).
struct AnimChannel {
    AnimClass cls;
    uint16_t index; // joint (R, T, S) or user channel (U)
    std::vector<AnimKey> keys;
    uint32_t packingSpec = 0; // packed encoding, animated channels: the channel's packing
};

struct AnimationBlobInput {
    float sampleFrequency = 30.0f;
    uint32_t numFrames = 1;
    uint16_t numJoints = 1;
    uint16_t numUserChannels = 0;
    std::vector<AnimChannel> channels;
    bool packed = false;
    uint32_t constSpec[4] = {}; // packed encoding: packing of all constant values of R, T, S, U
    uint32_t maxIntraFrames = 128;
    std::vector<uint8_t> jointWeights; // empty: no weight array; else one byte per joint
    std::vector<uint8_t> userWeights;  // one byte per user channel when jointWeights is given
    uint32_t nameHash = 0;
};

struct StoredKey {
    uint32_t frame;
    float value[4];
};

struct FrameSetLayout {
    uint32_t startFrame;
    uint32_t numIntraFrames;
    uint32_t offset;
    uint32_t copySize;
};

struct EncodedAnimation {
    std::vector<uint8_t> bytes; // whole blob, length a multiple of 16
    // Per input channel, the values as the decoder reads them back, at every frame they are
    // stored (a constant: one entry at frame 0; animated: set starts, keyed intra frames, final).
    std::vector<std::vector<StoredKey>> stored;
    std::vector<AnimClass> classes; // per input channel
    std::vector<FrameSetLayout> sets;
    // Positions of sections, from the blob start.
    uint32_t dmaArrayPos = 0;
    uint32_t infoArrayPos = 0;
    uint32_t weightsPos = 0;

    // The value of channel c at fractional frame x by the decoder's rule: linear (or spherical for
    // R) interpolation between the bracketing stored keys, held at the ends.
    void Expected(size_t channel, double x, float out[4]) const;
};

EncodedAnimation EncodeAnimationBlob(const AnimationBlobInput& input);

// A small animation used across the tests: 4 joints, 2 user channels, 20 frames at 30 fps in
// sets of at most 8 intra frames (4 sets); constant and animated channels of every class, keys
// at uneven frames, a channel without intra keys, and a weight array.
AnimationBlobInput SampleAnimationInput(bool packed);

// The bytes of an animation of `joints` joints whose joint-0 translation moves from 0 to
// (frames - 1) along x over its frames; every other channel holds the identity.
std::string MovingAnimation(uint16_t joints, uint32_t nameHash, uint32_t frames = 31);

// A rotation about a unit axis.
AnimKey RotationKey(uint32_t frame, float ax, float ay, float az, float angle);
AnimKey VectorKey(uint32_t frame, float x, float y, float z);
AnimKey ScalarKey(uint32_t frame, float v);
// A random key of class k at `frame`, components drawn from [-1, 1): a rotation's axis with
// `axisZ` added to its z (so that it is never near zero) and its angle scaled by `angleScale`, a
// translation's or scale's y doubled.
AnimKey RandomKey(AnimClass k, uint32_t frame, std::mt19937& rng, float axisZ, float angleScale);

// Packing layout word from its fields (component c: sign bit, exponent bits, mantissa bits).
uint32_t MakePackingSpec(uint32_t s0, uint32_t e0, uint32_t m0, uint32_t s1, uint32_t e1,
                         uint32_t m1, uint32_t s2, uint32_t e2, uint32_t m2, uint32_t omitted = 0);

// A packing word drawn from every word the validator accepts: per component a sign bit or none,
// zero width, fixed point of any width, or a float of any exponent (1 to 10) and mantissa width,
// up to 32 bits a component; with `omitted`, any omitted index (a rotation's), else index 0.
uint32_t RandomAcceptedPacking(std::mt19937& rng, bool omitted);

// The rules of the blob layout, written independently of the runtime:
// smallest-3 code of a rotation (largest magnitude omitted, ties to the lower index, quaternion
// negated when it is negative, raw = trunc(c * 23169.768 + 16383.5)).
void EncodeSmallest3(const float q[4], uint8_t out[6]);
void DecodeSmallest3Reference(const uint8_t code[6], float q[4]);
// One packed component: the s + e + m bit field of `value`, and its exact decoding in double
// arithmetic (ldexp).
uint32_t EncodePackedComponent(float value, uint32_t s, uint32_t e, uint32_t m);
float DecodePackedComponentReference(uint32_t field, uint32_t s, uint32_t e, uint32_t m);
// The runtime's interpolation of two rotations (negation on a negative dot, linear at >= 0.999).
void SlerpReference(const float p[4], const float q[4], double u, float out[4]);

} // namespace zorvo::test
