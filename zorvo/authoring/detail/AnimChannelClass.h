#pragma once

#include <cstdint>
#include <vector>

#include <zorvo/authoring/detail/AnimCompressionConfig.h>
#include <zorvo/authoring/detail/AnimFrameSet.h>
#include <zorvo/authoring/detail/AnimInterpolation.h>
#include <zorvo/authoring/Animation.h>
#include <zorvo/authoring/detail/ChannelEncoding.h>
#include <zorvo/authoring/detail/KeyReduction.h>
#include <zorvo/core/Joint.h>

namespace zorvo {

// The compiler's channel classes in blob order, as the runtime's decoder numbers them: the
// rotations, translations and scales of the joints, then the user channels.
enum AnimChannelClassIndex : int { ClassR, ClassT, ClassS, ClassU };
constexpr int kNumChannelClasses = 4;
constexpr int kNumJointClasses = 3; // R, T, S: the classes a JointAnimation holds

// What the compiler's loops take from a channel class: how its values are checked, reduced,
// searched and stored, and where its keys, settings and frame-set records live.
// The joint members stay null for the user class, whose channels are records of their own.
struct AnimChannelClass {
    const char* name;            // "rotation" ... "user": tolerance-list messages
    const char* owner;           // "joint" or "user channel": key messages
    const char* keyNoun;         // "rotation", "translation", "scale", "value": key messages
    uint32_t components;         // floats stored per value
    bool rotation;               // slerp, RotationError, smallest-3 when not packed
    bool user;                   // in Animation::userChannelAnimations
    uint32_t fixedBits;          // bits of one value when not packed
    uint32_t constantRun;        // the constant index list is padded to a multiple of this
    KeyInterpolator interpolate; // key reduction's interpolation and error
    KeyMetric metric;
    // Where the class's settings live, and the searches of its packing layouts.
    uint32_t AnimCompressionConfig::*compressionType;
    float AnimCompressionConfig::*tolerance;
    std::vector<float> AnimCompressionConfig::*tolerances;
    bool (*searchChannelSpecs)(const Animation&, const std::vector<float>&,
                               std::vector<AnimPackingLayout>&);
    bool (*searchConstantSpec)(const Animation&, float, AnimPackingLayout&);
    // A joint's key list of the class and its frame-set record's members.
    std::vector<AnimationKey> JointAnimation::*jointKeys;
    Vec<4> JointFrameSetData::*initial;
    uint32_t JointFrameSetData::*firstKey;
    uint32_t JointFrameSetData::*numKeys;
    std::vector<uint8_t> JointFrameSetData::*keyFlags;
};

// One row per class, in the member order above.
inline constexpr AnimChannelClass kChannelClasses[kNumChannelClasses] = {
    {"rotation",
     "joint",
     "rotation",
     3,
     true,
     false,
     48,
     8,
     &SlerpValue,
     &RotationError,
     &AnimCompressionConfig::compressionTypeR,
     &AnimCompressionConfig::toleranceR,
     &AnimCompressionConfig::jointTolerancesR,
     &SearchJointSpecsR,
     &SearchConstantSpecR,
     &JointAnimation::rotationKeys,
     &JointFrameSetData::initialR,
     &JointFrameSetData::firstKeyR,
     &JointFrameSetData::numKeysR,
     &JointFrameSetData::keyFlagsR},
    {"translation",
     "joint",
     "translation",
     3,
     false,
     false,
     96,
     4,
     &LerpValue,
     &VectorError,
     &AnimCompressionConfig::compressionTypeT,
     &AnimCompressionConfig::toleranceT,
     &AnimCompressionConfig::jointTolerancesT,
     &SearchJointSpecsT,
     &SearchConstantSpecT,
     &JointAnimation::translationKeys,
     &JointFrameSetData::initialT,
     &JointFrameSetData::firstKeyT,
     &JointFrameSetData::numKeysT,
     &JointFrameSetData::keyFlagsT},
    {"scale",
     "joint",
     "scale",
     3,
     false,
     false,
     96,
     4,
     &LerpValue,
     &VectorError,
     &AnimCompressionConfig::compressionTypeS,
     &AnimCompressionConfig::toleranceS,
     &AnimCompressionConfig::jointTolerancesS,
     &SearchJointSpecsS,
     &SearchConstantSpecS,
     &JointAnimation::scaleKeys,
     &JointFrameSetData::initialS,
     &JointFrameSetData::firstKeyS,
     &JointFrameSetData::numKeysS,
     &JointFrameSetData::keyFlagsS},
    {"user",
     "user channel",
     "value",
     1,
     false,
     true,
     32,
     4,
     &LerpValue,
     &VectorError,
     &AnimCompressionConfig::compressionTypeUser,
     &AnimCompressionConfig::toleranceUser,
     &AnimCompressionConfig::userChannelTolerances,
     &SearchUserSpecs,
     &SearchConstantSpecUser,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     nullptr},
};

// Channels of class k in an animation, and channel i's keys (const or not with the animation).
inline size_t ChannelCount(const Animation& animation, int k) {
    return kChannelClasses[k].user ? animation.userChannelAnimations.size()
                                   : animation.jointAnimations.size();
}
template <class A>
auto& ChannelKeys(A& animation, int k, size_t i) {
    const AnimChannelClass& c = kChannelClasses[k];
    return c.user ? animation.userChannelAnimations[i].keys
                  : animation.jointAnimations[i].*c.jointKeys;
}

// Joint class k's value in a base pose (a position's fourth component 0).
inline Vec<4> BasePoseValue(const Joint& joint, int k) {
    if (k == ClassR)
        return Vec<4>(joint.rotation.x, joint.rotation.y, joint.rotation.z, joint.rotation.w);
    return k == ClassT ? Vec<4>(joint.position, 0.0f) : joint.scale;
}

// Channel i of class k in a frame set's working records (const or not with the set).
inline size_t ChannelCount(const AnimFrameSet& set, int k) {
    return kChannelClasses[k].user ? set.userData.size() : set.jointData.size();
}
template <class Set>
auto& FirstKey(Set& set, int k, size_t i) {
    const AnimChannelClass& c = kChannelClasses[k];
    return c.user ? set.userData[i].firstKey : set.jointData[i].*c.firstKey;
}
template <class Set>
auto& NumKeys(Set& set, int k, size_t i) {
    const AnimChannelClass& c = kChannelClasses[k];
    return c.user ? set.userData[i].numKeys : set.jointData[i].*c.numKeys;
}
template <class Set>
auto& KeyFlags(Set& set, int k, size_t i) {
    const AnimChannelClass& c = kChannelClasses[k];
    return c.user ? set.userData[i].keyFlags : set.jointData[i].*c.keyFlags;
}
// A user channel's initial value is x of the four floats.
inline Vec<4> InitialValue(const AnimFrameSet& set, int k, size_t i) {
    if (kChannelClasses[k].user) return Vec<4>(set.userData[i].initialValue, 0, 0, 0);
    return set.jointData[i].*kChannelClasses[k].initial;
}
inline void SetInitialValue(AnimFrameSet& set, int k, size_t i, const Vec<4>& value) {
    if (kChannelClasses[k].user)
        set.userData[i].initialValue = value.x;
    else
        set.jointData[i].*kChannelClasses[k].initial = value;
}

} // namespace zorvo
