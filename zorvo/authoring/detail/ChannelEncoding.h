#pragma once

#include <cstdint>
#include <vector>

#include <zorvo/authoring/Animation.h>
#include <zorvo/authoring/detail/AnimPackingLayout.h>

namespace zorvo {

class BitStreamWriter;

// The packing specs of one compilation, per channel class (R, T, S, U: AnimChannelClass.h): one
// per bit-packed class for all its constant channels, and one per joint (user channel) of which
// only the animated channels' reach the blob.
struct AnimChannelSpecs {
    AnimPackingLayout constant[4];
    std::vector<AnimPackingLayout> channel[4];
};

// 47-bit smallest-3 code of a quaternion, written with WriteBits(code, 48): the largest
// component's index (ties keep the lower) in bits 0-1, the other three as 15-bit values
// truncate(c * 23169.768 + 16383.5), saturated to [0, 32767], after negating the quaternion when
// that component is negative.
uint64_t EncodeSmallest3(const Vec<4>& q);

// One packed value: a rotation's three components other than the omitted one (the quaternion
// negated first when that one is not >= 0), a vector's x, y, z, a scalar's value x.
void PackRotation(BitStreamWriter& writer, const Vec<4>& q, const AnimPackingLayout& packing);
void PackVector(BitStreamWriter& writer, const Vec<4>& v, const AnimPackingLayout& packing);
void PackScalar(BitStreamWriter& writer, float x, const AnimPackingLayout& packing);
// Decodes three component codes; the omitted component is sqrt(1 - min(1, sum of squares)).
Vec<4> UnpackRotation(const uint32_t codes[3], const AnimPackingLayout& packing);

// Every key survives packing within the tolerance (RotationError or VectorError).
bool SpecFits(const std::vector<AnimationKey>& keys, const AnimPackingLayout& packing,
              float tolerance, bool rotation);
// Narrows packing (the start packing) to the smallest widths that fit every key; logs and returns
// false when not even the start packing fits.
bool SearchPackingSpec(const std::vector<AnimationKey>& keys, AnimPackingLayout& packing,
                       float tolerance, bool rotation);

// One packing per joint (user channel) from the start packing, with that channel's tolerance; false as
// soon as one search fails.
bool SearchJointSpecsR(const Animation& animation, const std::vector<float>& tolerances,
                       std::vector<AnimPackingLayout>& specs);
bool SearchJointSpecsT(const Animation& animation, const std::vector<float>& tolerances,
                       std::vector<AnimPackingLayout>& specs);
bool SearchJointSpecsS(const Animation& animation, const std::vector<float>& tolerances,
                       std::vector<AnimPackingLayout>& specs);
bool SearchUserSpecs(const Animation& animation, const std::vector<float>& tolerances,
                     std::vector<AnimPackingLayout>& specs);
// One packing per kind over the single key of every constant (one-key) channel of the kind.
bool SearchConstantSpecR(const Animation& animation, float tolerance, AnimPackingLayout& packing);
bool SearchConstantSpecT(const Animation& animation, float tolerance, AnimPackingLayout& packing);
bool SearchConstantSpecS(const Animation& animation, float tolerance, AnimPackingLayout& packing);
bool SearchConstantSpecUser(const Animation& animation, float tolerance,
                            AnimPackingLayout& packing);

} // namespace zorvo
