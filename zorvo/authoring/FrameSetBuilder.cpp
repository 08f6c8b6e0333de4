/*
 * Cuts an animation into consecutive frame sets, each holding a sampled initial pose and up to 128
 * intra frames, so that the estimated size of each stays within a byte budget. BuildFrameSets
 * grows a set one frame at a time, prices it again with EstimateFrameSetSize after every step and
 * withdraws the last frame if that went over. Per-channel key cursors run through the whole build:
 * sampling and flagging advance them, TakeBack rewinds them, and the next set continues from where
 * they stand. Frames must therefore be visited in ascending order.
 */
#include <zorvo/authoring/detail/FrameSetBuilder.h>

#include <cmath>

#include <zorvo/authoring/detail/AnimChannelClass.h>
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
    // The cursor moves only when a key is matched here. An interpolated pose leaves k on the later
    // key, so an intra frame can still claim it.
    if (k < n && std::fabs(keys[k].time - m) < half) return keys[k++].value;
    // Before the first key the channel holds its first value, and after the last key its last one,
    // so nothing is extrapolated. Past these two tests both keys[k - 1] and keys[k] exist.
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
    // The bounds test has to precede the keys[cursor] read, since a channel whose keys are all
    // consumed still gets a 0 flag for each later frame.
    if (keys.size() < 2 || cursor >= keys.size() || !(std::fabs(keys[cursor].time - tau) < half))
        return 0;
    ++cursor;
    ++numKeys;
    return 1;
}

// Undoes the latest KeyFlag call of one channel. The stored flag tells whether that call moved the
// cursor and the count, so only a 1 is rolled back.
void TakeBack(std::vector<uint8_t>& flags, uint32_t& cursor, uint32_t& numKeys) {
    if (flags.empty()) return;
    if (flags.back()) {
        --cursor;
        --numKeys;
    }
    flags.pop_back();
}

} // namespace

// A channel without keys is counted as neither constant nor animated and so adds nothing to the
// size estimate.
AnimChannelCounts AnimChannelCounts::Of(const Animation& animation) {
    AnimChannelCounts c;
    for (int k = 0; k < kNumChannelClasses; ++k)
        for (size_t i = 0; i < ChannelCount(animation, k); ++i) {
            const size_t keys = ChannelKeys(animation, k, i).size();
            if (keys == 1) ++c.constant[k];
            if (keys >= 2) ++c.animated[k];
        }
    return c;
}

// Prices a set without encoding it, from channel counts, bit widths and the number of keys flagged
// so far. NumKeys and numIntraFrames must be up to date before the call.
uint32_t EstimateFrameSetSize(const Animation& animation, const AnimFrameSet& set,
                              const AnimChannelCounts& counts, const AnimCompressionConfig& config,
                              const AnimChannelSpecs& specs) {
    // Bytes per class of the constant values (C), an initial pose (I) and the intra frames'
    // keys (X); index entries, animated channels and packing words of all classes.
    uint64_t C[kNumChannelClasses], I[kNumChannelClasses], X[kNumChannelClasses];
    uint64_t entries = 0, animated = 0, packingWords = 0;
    for (int k = 0; k < kNumChannelClasses; ++k) {
        const AnimChannelClass& cls = kChannelClasses[k];
        const bool packed = Packed(config.*cls.compressionType);
        const uint32_t constantCount = counts.constant[k];
        const uint32_t animatedCount = counts.animated[k];
        const uint64_t constantBits = packed ? specs.constant[k].Total() : cls.fixedBits;
        // Bits are summed over the class and rounded up to bytes once, not per channel.
        C[k] = Ceil8(uint64_t(constantCount) * constantBits);
        uint64_t initial = 0, intra = 0;
        for (size_t i = 0; i < ChannelCount(animation, k); ++i) {
            if (ChannelKeys(animation, k, i).size() < 2) continue;
            const uint64_t bits = packed ? specs.channel[k][i].Total() : cls.fixedBits;
            initial += bits;
            if (i < ChannelCount(set, k)) intra += bits * NumKeys(set, k, i);
        }
        I[k] = Ceil8(initial);
        X[k] = Ceil8(intra);
        const uint64_t run = cls.constantRun;
        // Constant entries are padded to a whole number of runs and animated ones to a multiple of
        // 4. With a run of 4, 5 constants and 5 animated channels take 8 + 8 = 16 entries.
        entries += (constantCount + run - 1) / run * run + Align4(animatedCount);
        animated += animatedCount;
        if (packed) packingWords += uint64_t(animatedCount) + 1;
    }
    // One flag bit per animated channel and intra frame: 10 channels over 3 frames are 30 bits,
    // hence 4 bytes.
    const uint64_t BS = Ceil8(animated * set.numIntraFrames);

    // From here s is a running offset. Each alignment depends on the sum before it, so reordering
    // the sections can change the result.
    uint64_t s = Align16(96 + 2 * entries);
    s = Align16(s + C[ClassR]);
    s = Align16(s + C[ClassT]);
    s = Align16(s + C[ClassS]);
    s = Align4(s + C[ClassU]);
    s = Align16(s + 4 * packingWords);
    s = Align4(s + 144 + I[ClassS] + I[ClassT] + I[ClassR]);
    s = Align4(s + X[ClassS] + BS + X[ClassT] + X[ClassR] + I[ClassU]);
    s = Align16(s + X[ClassU]);
    s = Align4(s + 16 + I[ClassS] + I[ClassT] + I[ClassR]);
    s = Align16(s + I[ClassU]);
    // Saturates because a plain cast would wrap a huge size to a small one that seems to fit the
    // budget.
    return s > UINT32_MAX ? UINT32_MAX : uint32_t(s);
}

// Returns true with no sets for zero frames. On false, sets still holds the frame sets completed
// before the one that failed.
bool BuildFrameSets(std::vector<AnimFrameSet>& sets, const Animation& animation, uint32_t budget,
                    const AnimCompressionConfig& config, const AnimChannelSpecs& specs) {
    sets.clear();
    const uint32_t frames = animation.frameCount;
    if (frames == 0) return true;
    const float period = animation.framePeriod;
    const float half = period * 0.5f;
    const AnimChannelCounts counts = AnimChannelCounts::Of(animation);
    // Per class and channel, the next key the frame sets have not consumed.
    std::vector<uint32_t> cursors[kNumChannelClasses];
    for (int k = 0; k < kNumChannelClasses; ++k) cursors[k].assign(ChannelCount(animation, k), 0);
    // Calls step(k, i, keys) for every animated channel.
    auto animatedChannels = [&](auto step) {
        for (int k = 0; k < kNumChannelClasses; ++k)
            for (size_t i = 0; i < cursors[k].size(); ++i) {
                const std::vector<AnimationKey>& keys = ChannelKeys(animation, k, i);
                if (keys.size() >= 2) step(k, i, keys);
            }
    };

    uint32_t start = 0;
    for (;;) {
        AnimFrameSet set;
        set.startFrame = start;
        set.numIntraFrames = 0;
        set.jointData.resize(animation.jointAnimations.size());
        set.userData.resize(animation.userChannelAnimations.size());

        // Multiplying the frame number, instead of adding up periods, keeps rounding errors from
        // accumulating over a long animation.
        const float m = float(start) * period;
        animatedChannels([&](int k, size_t i, const std::vector<AnimationKey>& keys) {
            const AnimChannelClass& cls = kChannelClasses[k];
            const bool normalise = cls.rotation && Packed(config.*cls.compressionType);
            SetInitialValue(set, k, i,
                            SampleInitial(keys, cursors[k][i], m, half, cls.rotation, normalise));
        });
        // Must follow the sampling above: a key lying on the start frame is consumed by the pose,
        // so the first key left for the intra frames is the one after it.
        for (int k = 0; k < kNumChannelClasses; ++k)
            for (size_t i = 0; i < cursors[k].size(); ++i) FirstKey(set, k, i) = cursors[k][i];

        uint32_t estimate = EstimateFrameSetSize(animation, set, counts, config, specs);
        // The last frame is never an intra frame and always opens its own set. With 5 frames and
        // ample budget, the first set covers 0 to 3 and the second only frame 4. The 64-bit sum
        // avoids wrapping.
        while (set.numIntraFrames < 128 && uint64_t(start) + 1 + set.numIntraFrames < frames - 1 &&
               estimate < budget) {
            const uint32_t g = start + 1 + set.numIntraFrames;
            const float tau = float(g) * period;
            animatedChannels([&](int k, size_t i, const std::vector<AnimationKey>& keys) {
                // Every animated channel gets a flag for every frame, 0 included, which keeps each
                // flag list as long as numIntraFrames.
                KeyFlags(set, k, i).push_back(
                    KeyFlag(keys, cursors[k][i], NumKeys(set, k, i), tau, half));
            });
            ++set.numIntraFrames;
            estimate = EstimateFrameSetSize(animation, set, counts, config, specs);
        }
        // The loop adds a frame only while the estimate is below budget, so at most the last frame
        // is too much and one step back is enough. Exactly meeting the budget is accepted.
        if (estimate > budget) {
            // With no intra frame to give up, the set cannot shrink any further.
            if (set.numIntraFrames == 0) {
                zorvo_printf("\n");
                zorvo_printf("Error: cannot compile animation: the initial pose of the frame set "
                             "at frame %u needs %u bytes, over the %u-byte budget\n",
                             start, estimate, budget);
                return false;
            }
            // Rewinding the cursors lets the next set's initial pose, which falls on the withdrawn
            // frame, find its keys again.
            animatedChannels([&](int k, size_t i, const std::vector<AnimationKey>&) {
                TakeBack(KeyFlags(set, k, i), cursors[k][i], NumKeys(set, k, i));
            });
            --set.numIntraFrames;
        }
        sets.push_back(std::move(set));
        // The count is read from the stored element because set has been moved from.
        start += 1 + sets.back().numIntraFrames;
        if (start >= frames) return true;
    }
}

} // namespace zorvo
