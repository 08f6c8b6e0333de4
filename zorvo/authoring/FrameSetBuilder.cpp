#include <zorvo/authoring/detail/FrameSetBuilder.h>

#include <cmath>

#include <zorvo/authoring/detail/AnimInterpolation.h>
#include <zorvo/core/zorvoLog.h>

namespace zorvo {

namespace {

uint64_t Align4(uint64_t x) { return (x + 3) & ~uint64_t(3); }
uint64_t Align16(uint64_t x) { return (x + 15) & ~uint64_t(15); }
uint64_t Ceil8(uint64_t bits) { return (bits + 7) / 8; }

bool Packed(uint32_t type) { return type == COMPRESSION_TYPE_BITPACKED; }

// The value of an animated channel at time m, consuming key k when it lies on this frame.
Vec<4> SampleInitial(const std::vector<AnimationKey>& keys, uint32_t& k, float m, float half,
                     bool rotation, bool normalise = false) {
    const size_t n = keys.size();
    if (k < n && std::fabs(keys[k].time - m) < half) return keys[k++].value;
    if (k == 0) return keys[0].value;
    if (k >= n) return keys[n - 1].value;
    const AnimationKey& a = keys[k - 1];
    const AnimationKey& b = keys[k];
    const float u = (m - a.time) / (b.time - a.time);
    if (!rotation) return LerpValue(a.value, b.value, u);
    Vec<4> q = SlerpValue(a.value, b.value, u);
    // The short-arc interpolation is not unit length (down to cos(theta / 2) at dot 0.999).
    // A packed rotation rebuilds its omitted component from the other three, which turns the
    // shortfall into an error of up to 1.25e-4 / |omitted component|; smallest-3 omits the
    // largest component, so only packed rotations are made unit here.
    if (normalise) {
        const float lengthSqr = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
        if (lengthSqr > 0.0f && std::isfinite(lengthSqr)) q.Normalize();
    }
    return q;
}

// Flag of an animated channel for the intra frame at time tau.
uint8_t KeyFlag(const std::vector<AnimationKey>& keys, uint32_t& cursor, uint32_t& numKeys,
                float tau, float half) {
    if (keys.size() < 2 || cursor >= keys.size() || !(std::fabs(keys[cursor].time - tau) < half))
        return 0;
    ++cursor;
    ++numKeys;
    return 1;
}

void TakeBack(std::vector<uint8_t>& flags, uint32_t& cursor, uint32_t& numKeys) {
    if (flags.empty()) return;
    if (flags.back()) {
        --cursor;
        --numKeys;
    }
    flags.pop_back();
}

struct Cursors {
    uint32_t r = 0, t = 0, s = 0;
};

} // namespace

AnimChannelCounts AnimChannelCounts::Of(const Animation& animation) {
    AnimChannelCounts c;
    auto count = [](size_t keys, uint32_t& constant, uint32_t& animated) {
        if (keys == 1) ++constant;
        if (keys >= 2) ++animated;
    };
    for (const JointAnimation& joint : animation.jointAnimations) {
        count(joint.rotationKeys.size(), c.constantR, c.animatedR);
        count(joint.translationKeys.size(), c.constantT, c.animatedT);
        count(joint.scaleKeys.size(), c.constantS, c.animatedS);
    }
    for (const UserChannelAnimation& channel : animation.userChannelAnimations)
        count(channel.keys.size(), c.constantU, c.animatedU);
    return c;
}

uint32_t EstimateFrameSetSize(const Animation& animation, const AnimFrameSet& set,
                              const AnimChannelCounts& counts, const AnimCompressionConfig& config,
                              const AnimChannelSpecs& specs) {
    const bool pR = Packed(config.compressionTypeR), pT = Packed(config.compressionTypeT);
    const bool pS = Packed(config.compressionTypeS), pU = Packed(config.compressionTypeUser);

    const uint64_t CR = Ceil8(uint64_t(counts.constantR) * (pR ? specs.constantR.Total() : 48));
    const uint64_t CT = Ceil8(uint64_t(counts.constantT) * (pT ? specs.constantT.Total() : 96));
    const uint64_t CS = Ceil8(uint64_t(counts.constantS) * (pS ? specs.constantS.Total() : 96));
    const uint64_t CU = Ceil8(uint64_t(counts.constantU) * (pU ? specs.constantU.Total() : 32));

    uint64_t iR = 0, iT = 0, iS = 0, iU = 0, xR = 0, xT = 0, xS = 0, xU = 0;
    const size_t joints = animation.jointAnimations.size();
    for (size_t j = 0; j < joints; ++j) {
        const JointAnimation& joint = animation.jointAnimations[j];
        const JointFrameSetData* data = j < set.jointData.size() ? &set.jointData[j] : nullptr;
        if (joint.rotationKeys.size() >= 2) {
            const uint64_t bits = pR ? specs.jointR[j].Total() : 48;
            iR += bits;
            if (data) xR += bits * data->numKeysR;
        }
        if (joint.translationKeys.size() >= 2) {
            const uint64_t bits = pT ? specs.jointT[j].Total() : 96;
            iT += bits;
            if (data) xT += bits * data->numKeysT;
        }
        if (joint.scaleKeys.size() >= 2) {
            const uint64_t bits = pS ? specs.jointS[j].Total() : 96;
            iS += bits;
            if (data) xS += bits * data->numKeysS;
        }
    }
    for (size_t u = 0; u < animation.userChannelAnimations.size(); ++u) {
        if (animation.userChannelAnimations[u].keys.size() < 2) continue;
        const uint64_t bits = pU ? specs.user[u].Total() : 32;
        iU += bits;
        if (u < set.userData.size()) xU += bits * set.userData[u].numKeys;
    }
    const uint64_t IR = Ceil8(iR), IT = Ceil8(iT), IS = Ceil8(iS), IU = Ceil8(iU);
    const uint64_t XR = Ceil8(xR), XT = Ceil8(xT), XS = Ceil8(xS), XU = Ceil8(xU);
    const uint64_t animated =
        uint64_t(counts.animatedR) + counts.animatedT + counts.animatedS + counts.animatedU;
    const uint64_t BS = Ceil8(animated * set.numIntraFrames);
    auto round4 = [](uint64_t n) { return (n + 3) & ~uint64_t(3); };
    const uint64_t E =
        ((uint64_t(counts.constantR) + 7) & ~uint64_t(7)) + round4(counts.constantT) +
        round4(counts.constantS) + round4(counts.constantU) + round4(counts.animatedR) +
        round4(counts.animatedT) + round4(counts.animatedS) + round4(counts.animatedU);

    uint64_t s = Align16(96 + 2 * E);
    s = Align16(s + CR);
    s = Align16(s + CT);
    s = Align16(s + CS);
    s = Align4(s + CU);
    if (pR) s += 4 * uint64_t(counts.animatedR) + 4;
    if (pT) s += 4 * uint64_t(counts.animatedT) + 4;
    if (pS) s += 4 * uint64_t(counts.animatedS) + 4;
    if (pU) s += 4 * uint64_t(counts.animatedU) + 4;
    s = Align16(s);
    s = Align4(s + 144 + IS + IT + IR);
    s = Align4(s + XS + BS + XT + XR + IU);
    s = Align16(s + XU);
    s = Align4(s + 16 + IS + IT + IR);
    s = Align16(s + IU);
    return s > UINT32_MAX ? UINT32_MAX : uint32_t(s);
}

bool BuildFrameSets(std::vector<AnimFrameSet>& sets, const Animation& animation, uint32_t budget,
                    const AnimCompressionConfig& config, const AnimChannelSpecs& specs) {
    sets.clear();
    const uint32_t frames = animation.frameCount;
    if (frames == 0) return true;
    const float period = animation.framePeriod;
    const float half = period * 0.5f;
    const bool packedR = Packed(config.compressionTypeR);
    const AnimChannelCounts counts = AnimChannelCounts::Of(animation);
    const size_t joints = animation.jointAnimations.size();
    const size_t users = animation.userChannelAnimations.size();
    std::vector<Cursors> jointCursors(joints);
    std::vector<uint32_t> userCursors(users, 0);

    uint32_t start = 0;
    for (;;) {
        AnimFrameSet set;
        set.startFrame = start;
        set.numIntraFrames = 0;
        set.jointData.resize(joints);
        set.userData.resize(users);

        const float m = float(start) * period;
        for (size_t j = 0; j < joints; ++j) {
            const JointAnimation& joint = animation.jointAnimations[j];
            JointFrameSetData& data = set.jointData[j];
            Cursors& c = jointCursors[j];
            if (joint.rotationKeys.size() >= 2)
                data.initialR = SampleInitial(joint.rotationKeys, c.r, m, half, true, packedR);
            if (joint.translationKeys.size() >= 2)
                data.initialT = SampleInitial(joint.translationKeys, c.t, m, half, false);
            if (joint.scaleKeys.size() >= 2)
                data.initialS = SampleInitial(joint.scaleKeys, c.s, m, half, false);
            data.firstKeyR = c.r;
            data.firstKeyT = c.t;
            data.firstKeyS = c.s;
        }
        for (size_t u = 0; u < users; ++u) {
            const UserChannelAnimation& channel = animation.userChannelAnimations[u];
            UserFrameSetData& data = set.userData[u];
            if (channel.keys.size() >= 2)
                data.initialValue = SampleInitial(channel.keys, userCursors[u], m, half, false).x;
            data.firstKey = userCursors[u];
        }

        uint32_t estimate = EstimateFrameSetSize(animation, set, counts, config, specs);
        while (set.numIntraFrames < 128 && uint64_t(start) + 1 + set.numIntraFrames < frames - 1 &&
               estimate < budget) {
            const uint32_t g = start + 1 + set.numIntraFrames;
            const float tau = float(g) * period;
            for (size_t j = 0; j < joints; ++j) {
                const JointAnimation& joint = animation.jointAnimations[j];
                JointFrameSetData& data = set.jointData[j];
                Cursors& c = jointCursors[j];
                if (joint.rotationKeys.size() >= 2)
                    data.keyFlagsR.push_back(
                        KeyFlag(joint.rotationKeys, c.r, data.numKeysR, tau, half));
                if (joint.translationKeys.size() >= 2)
                    data.keyFlagsT.push_back(
                        KeyFlag(joint.translationKeys, c.t, data.numKeysT, tau, half));
                if (joint.scaleKeys.size() >= 2)
                    data.keyFlagsS.push_back(
                        KeyFlag(joint.scaleKeys, c.s, data.numKeysS, tau, half));
            }
            for (size_t u = 0; u < users; ++u) {
                const UserChannelAnimation& channel = animation.userChannelAnimations[u];
                UserFrameSetData& data = set.userData[u];
                if (channel.keys.size() >= 2)
                    data.keyFlags.push_back(
                        KeyFlag(channel.keys, userCursors[u], data.numKeys, tau, half));
            }
            ++set.numIntraFrames;
            estimate = EstimateFrameSetSize(animation, set, counts, config, specs);
        }
        if (estimate > budget) {
            if (set.numIntraFrames == 0) {
                zorvo_printf("\n");
                zorvo_printf("Error: cannot compile animation: the initial pose of the frame set "
                             "at frame %u needs %u bytes, over the %u-byte budget\n",
                             start, estimate, budget);
                return false;
            }
            for (size_t j = 0; j < joints; ++j) {
                JointFrameSetData& data = set.jointData[j];
                Cursors& c = jointCursors[j];
                TakeBack(data.keyFlagsR, c.r, data.numKeysR);
                TakeBack(data.keyFlagsT, c.t, data.numKeysT);
                TakeBack(data.keyFlagsS, c.s, data.numKeysS);
            }
            for (size_t u = 0; u < users; ++u)
                TakeBack(set.userData[u].keyFlags, userCursors[u], set.userData[u].numKeys);
            --set.numIntraFrames;
        }
        sets.push_back(std::move(set));
        start += 1 + sets.back().numIntraFrames;
        if (start >= frames) return true;
    }
}

} // namespace zorvo
