#pragma once

#include <cstdint>

#include <zorvo/core/Joint.h>
#include <zorvo/Export.h>

namespace zorvo {

// Layout of one evaluation-stack entry (also the memory a pose leaf points to), for a skeleton
// of J joints and U user channels, in order: local joints (room for J' = (J + 4) & ~3), user
// values (room for U' = (U + 4) & ~3 floats), a 16-byte block holding the flags word, then the
// weight area: one byte per joint (room round4(J)), one byte per user channel (room round4(U)),
// rounded up to 16 bytes. A weight byte w means w / 255.
struct ZORVO_API PoseBuffer {
    enum Flags : uint32_t {
        HasJointWeights = 0x1,
        HasUserWeights = 0x2,
        CarriedFlag = 0x4, // OR of both inputs of a blend; not otherwise read
    };

    uint32_t numJoints = 0;
    uint32_t numUserChannels = 0;
    uint32_t userOffset = 0; // bytes from the pose start
    uint32_t flagsOffset = 0;
    uint32_t jointWeightsOffset = 0;
    uint32_t userWeightsOffset = 0;
    uint32_t weightAreaBytes = 0;
    uint32_t size = 0; // bytes of one entry (a multiple of 16)

    static PoseBuffer Layout(uint32_t numJoints, uint32_t numUserChannels);
    // Bytes of one entry: 48 J' + 4 U' + 16 + round16(round4(J) + round4(U)).
    static uint32_t Size(uint32_t numJoints, uint32_t numUserChannels);
    static uint32_t WeightAreaBytes(uint32_t numJoints, uint32_t numUserChannels);

    Joint* Joints(void* pose) const { return static_cast<Joint*>(pose); }
    const Joint* Joints(const void* pose) const { return static_cast<const Joint*>(pose); }
    float* User(void* pose) const {
        return reinterpret_cast<float*>(static_cast<uint8_t*>(pose) + userOffset);
    }
    const float* User(const void* pose) const {
        return reinterpret_cast<const float*>(static_cast<const uint8_t*>(pose) + userOffset);
    }
    uint32_t& FlagsWord(void* pose) const {
        return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pose) + flagsOffset);
    }
    uint32_t FlagsWord(const void* pose) const {
        return *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(pose) + flagsOffset);
    }
    uint8_t* JointWeights(void* pose) const {
        return static_cast<uint8_t*>(pose) + jointWeightsOffset;
    }
    const uint8_t* JointWeights(const void* pose) const {
        return static_cast<const uint8_t*>(pose) + jointWeightsOffset;
    }
    uint8_t* UserWeights(void* pose) const {
        return static_cast<uint8_t*>(pose) + userWeightsOffset;
    }
    const uint8_t* UserWeights(const void* pose) const {
        return static_cast<const uint8_t*>(pose) + userWeightsOffset;
    }
};

} // namespace zorvo
