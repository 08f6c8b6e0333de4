#pragma once

#include <cstdint>
#include <vector>

#include <zorvo/core/Vec.h>

namespace zorvo {

// Frame-set working records of one compilation.

// One joint in one frame set: its pose at the set's first frame (zero for channels that are not
// animated), the index of the first key the set's intra frames store, how many they store, and
// per intra frame a flag byte (1: a key is stored there). Flags are kept for animated channels
// only; the others never store a key.
struct JointFrameSetData {
    Vec<4> initialR, initialT, initialS;
    uint32_t firstKeyR = 0, firstKeyT = 0, firstKeyS = 0;
    uint32_t numKeysR = 0, numKeysT = 0, numKeysS = 0;
    std::vector<uint8_t> keyFlagsR, keyFlagsT, keyFlagsS;
};

struct UserFrameSetData {
    float initialValue = 0.0f;
    uint32_t firstKey = 0;
    uint32_t numKeys = 0;
    std::vector<uint8_t> keyFlags;
};

struct AnimFrameSet {
    uint32_t startFrame = 0;
    uint32_t numIntraFrames = 0;
    std::vector<JointFrameSetData> jointData; // one per joint animation
    std::vector<UserFrameSetData> userData;   // one per user channel animation
};

} // namespace zorvo
