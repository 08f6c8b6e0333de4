#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zorvo/core/Joint.h>

namespace zorvo {

// One user channel of the editing skeleton. The skeleton blob stores the two flag fields in one
// byte.
struct UserChannel {
    uint32_t nodeNameHash = 0;
    uint32_t channelNameHash = 0;
    uint8_t flags0 = 0;
    uint8_t flags1 = 0;
};

// The editing skeleton a host authoring tool fills in: plain lists, copied member by member.
// The record crosses the library boundary with its std containers, so host and library must be
// built against the same C++ standard library ABI.
struct Skeleton {
    uint32_t numJoints = 0;
    uint32_t numUserChannels = 0;          // entries of userChannels
    std::vector<int32_t> parents;          // parent joint per joint, -1 for a root
    std::vector<Joint> basePose;           // local pose per joint, relative to its parent
    std::vector<bool> jointFlags;          // set: do not compensate the parent's scale
    std::vector<uint32_t> jointNameHashes; // GenerateNameHash of each joint's name
    std::vector<UserChannel> userChannels;
    std::vector<std::string> jointNames;
};

} // namespace zorvo
