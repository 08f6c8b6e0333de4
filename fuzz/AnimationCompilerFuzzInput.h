#pragma once

// Byte form of one animation-compiler input (skeleton, keyframed animation, configuration), read
// by the AnimationCompiler fuzz harness and written by the compiler tests for its seeds. Missing
// bytes read as zero, so every byte string decodes.
//
//   u8 mode: bit 0 all four kinds bit-packed, bit 1 reduce keys, bit 2 explicit types follow
//            (4 x u8: R, T, S, U), bit 3 one joint animation more than joints,
//            bit 4 frame count + 65536
//   f32 reduction tolerance, f32 packing tolerances R, T, S, U
//   u8 joints (mod 65), u8 skeleton user channels (mod 9), u8 user channel animations (mod 9)
//   u16 frame count, f32 frame period, f32 start time, f32 end time
//   per joint: 11 x f32 base pose (rotation x y z w, translation x y z, scale x y z w)
//   per joint animation: f32 weight, then for R, T, S: u8 key count, keys
//   per user channel animation: f32 weight, u8 key count, keys
//   key: f32 time, 4 x f32 value

#include <cstdint>
#include <cstring>
#include <string>

#include <zorvo/authoring/detail/AnimCompressionConfig.h>
#include <zorvo/authoring/Animation.h>
#include <zorvo/authoring/Skeleton.h>

namespace zorvo::fuzzinput {

struct CompilerInput {
    Skeleton skeleton;
    Animation animation;
    AnimCompressionConfig config;
    bool reduceKeys = true;
    float reductionTolerance = 0.0003f;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint8_t U8() { return at < size ? data[at++] : 0; }
    uint16_t U16() {
        const uint16_t lo = U8();
        return uint16_t(lo | uint16_t(U8()) << 8);
    }
    float F32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(U8()) << (8 * i);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    bool Done() const { return at >= size; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

inline void ReadKeys(Reader& r, std::vector<AnimationKey>& keys) {
    const uint32_t n = r.U8();
    for (uint32_t k = 0; k < n && !r.Done(); ++k) {
        AnimationKey key;
        key.time = r.F32();
        for (int c = 0; c < 4; ++c) key.value[c] = r.F32();
        keys.push_back(key);
    }
}

inline CompilerInput Decode(const uint8_t* data, size_t size) {
    Reader r(data, size);
    CompilerInput in;
    const uint8_t mode = r.U8();
    AnimCompressionConfig& c = in.config;
    if (mode & 1)
        c.compressionTypeR = c.compressionTypeT = c.compressionTypeS = c.compressionTypeUser =
            COMPRESSION_TYPE_BITPACKED;
    if (mode & 4) {
        c.compressionTypeR = r.U8();
        c.compressionTypeT = r.U8();
        c.compressionTypeS = r.U8();
        c.compressionTypeUser = r.U8();
    }
    in.reduceKeys = (mode & 2) != 0;
    in.reductionTolerance = r.F32();
    c.toleranceR = r.F32();
    c.toleranceT = r.F32();
    c.toleranceS = r.F32();
    c.toleranceUser = r.F32();
    const uint32_t joints = r.U8() % 65;
    const uint32_t skeletonUsers = r.U8() % 9;
    const uint32_t users = r.U8() % 9;
    Animation& a = in.animation;
    a.frameCount = r.U16() + ((mode & 16) ? 65536u : 0u);
    a.framePeriod = r.F32();
    a.startTime = r.F32();
    a.endTime = r.F32();
    Skeleton& s = in.skeleton;
    s.numJoints = joints;
    s.numUserChannels = skeletonUsers;
    s.parents.assign(joints, -1);
    s.basePose.resize(joints);
    s.userChannels.resize(skeletonUsers);
    for (Joint& j : s.basePose) {
        float f[11];
        for (float& v : f) v = r.F32(); // in order: arguments would be read in any order
        j.rotation = Quat(f[0], f[1], f[2], f[3]);
        j.position = Vec<3>(f[4], f[5], f[6]);
        j.position.w = 0.0f;
        j.scale = Vec<4>(f[7], f[8], f[9], f[10]);
    }
    a.jointAnimations.resize(joints + ((mode & 8) ? 1 : 0));
    for (size_t j = 0; j < a.jointAnimations.size(); ++j) {
        JointAnimation& ja = a.jointAnimations[j];
        ja.jointIndex = int32_t(j);
        ja.weight = r.F32();
        ReadKeys(r, ja.rotationKeys);
        ReadKeys(r, ja.translationKeys);
        ReadKeys(r, ja.scaleKeys);
    }
    a.userChannelAnimations.resize(users);
    for (UserChannelAnimation& u : a.userChannelAnimations) {
        u.weight = r.F32();
        ReadKeys(r, u.keys);
    }
    return in;
}

// The inverse for inputs within the form's ranges (at most 64 joints, 8 user channels, 255 keys
// per channel, the configuration's types all packed or explicit).
inline std::string Encode(const CompilerInput& in) {
    std::string out;
    auto u8 = [&](uint32_t v) { out.push_back(char(uint8_t(v))); };
    auto u16 = [&](uint32_t v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    };
    auto f32 = [&](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        for (int i = 0; i < 4; ++i) u8((v >> (8 * i)) & 0xFF);
    };
    auto keys = [&](const std::vector<AnimationKey>& list) {
        u8(uint32_t(list.size()));
        for (const AnimationKey& k : list) {
            f32(k.time);
            for (int c = 0; c < 4; ++c) f32(k.value[c]);
        }
    };
    const AnimCompressionConfig& c = in.config;
    const Animation& a = in.animation;
    const Skeleton& s = in.skeleton;
    const bool extraJoint = a.jointAnimations.size() == s.numJoints + 1;
    u8(4u | (in.reduceKeys ? 2u : 0u) | (extraJoint ? 8u : 0u) |
       (a.frameCount > 0xFFFF ? 16u : 0u));
    u8(c.compressionTypeR);
    u8(c.compressionTypeT);
    u8(c.compressionTypeS);
    u8(c.compressionTypeUser);
    f32(in.reductionTolerance);
    f32(c.toleranceR);
    f32(c.toleranceT);
    f32(c.toleranceS);
    f32(c.toleranceUser);
    u8(s.numJoints);
    u8(s.numUserChannels);
    u8(uint32_t(a.userChannelAnimations.size()));
    u16(a.frameCount & 0xFFFF);
    f32(a.framePeriod);
    f32(a.startTime);
    f32(a.endTime);
    for (const Joint& j : s.basePose) {
        f32(j.rotation.x);
        f32(j.rotation.y);
        f32(j.rotation.z);
        f32(j.rotation.w);
        f32(j.position.x);
        f32(j.position.y);
        f32(j.position.z);
        for (int i = 0; i < 4; ++i) f32(j.scale[i]);
    }
    for (const JointAnimation& ja : a.jointAnimations) {
        f32(ja.weight);
        keys(ja.rotationKeys);
        keys(ja.translationKeys);
        keys(ja.scaleKeys);
    }
    for (const UserChannelAnimation& u : a.userChannelAnimations) {
        f32(u.weight);
        keys(u.keys);
    }
    return out;
}

} // namespace zorvo::fuzzinput
