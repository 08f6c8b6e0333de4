#pragma once

#include <cstdint>
#include <vector>

#include <zorvo/authoring/detail/AnimCompressionConfig.h>
#include <zorvo/authoring/detail/AnimFrameSet.h>
#include <zorvo/authoring/Animation.h>
#include <zorvo/authoring/detail/ChannelEncoding.h>

namespace zorvo {

// Constant (one key) and animated (two or more keys) channels per channel class (R, T, S, U:
// AnimChannelClass.h).
struct AnimChannelCounts {
    uint32_t constant[4] = {};
    uint32_t animated[4] = {};

    static AnimChannelCounts Of(const Animation& animation);
};

// Bytes the runtime copies for a frame set: the header part, the set and the next set's initial
// pose (the frame-set DMA and info entries of the header are left out).
uint32_t EstimateFrameSetSize(const Animation& animation, const AnimFrameSet& set,
                              const AnimChannelCounts& counts, const AnimCompressionConfig& config,
                              const AnimChannelSpecs& specs);

// Cuts frames 0 .. frameCount - 1 into frame sets of at most 128 intra frames whose estimate
// stays within `budget`; the last set starts at the last frame with no intra frames. False (after
// logging) when a set's initial pose alone exceeds the budget.
bool BuildFrameSets(std::vector<AnimFrameSet>& sets, const Animation& animation, uint32_t budget,
                    const AnimCompressionConfig& config, const AnimChannelSpecs& specs);

} // namespace zorvo
