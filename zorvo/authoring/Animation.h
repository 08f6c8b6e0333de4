#pragma once

#include <cstdint>
#include <vector>

#include <zorvo/core/Vec.h>

namespace zorvo {

// One key: seconds from frame 0 and four floats (a quaternion x, y, z, w for rotations; x, y, z
// and a fourth component for translations and scales; the value in x for user channels). Every
// component takes part in tolerance tests, so hosts keep the unused ones steady.
struct AnimationKey {
    float time = 0.0f;
    Vec<4> value;
};

// The keys of one joint. The compiler takes the joint from the record's position in
// Animation::jointAnimations; only GenerateAdditiveAnimation reads jointIndex.
struct JointAnimation {
    int32_t jointIndex = 0;
    float weight = 1.0f; // 0 .. 1; below 1/255 the joint's keys are dropped when keys are reduced
    std::vector<AnimationKey> rotationKeys;
    std::vector<AnimationKey> translationKeys;
    std::vector<AnimationKey> scaleKeys;
};

// The keys of one user channel; nodeId and channelId are only compared for equality.
struct UserChannelAnimation {
    uint32_t nodeId = 0;
    uint32_t channelId = 0;
    float weight = 1.0f; // never cleared for a small weight
    std::vector<AnimationKey> keys;
};

// A keyframed animation of one skeleton, filled in by a host authoring tool. Frame f lies at
// f * framePeriod seconds; key times count from frame 0, not from startTime, which only enters
// the duration endTime - startTime. Keys of one list are in ascending time order.
// The record crosses the library boundary with its std containers, so host and library must be
// built against the same C++ standard library ABI.
struct Animation {
    float startTime = 0.0f;
    float endTime = 0.0f;
    float framePeriod = 0.0f;
    uint32_t frameCount = 0;
    std::vector<JointAnimation> jointAnimations; // one per skeleton joint, in joint order
    std::vector<UserChannelAnimation> userChannelAnimations;
    uint32_t extraValue = 0; // carried along, never interpreted
};

} // namespace zorvo
