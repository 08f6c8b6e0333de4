/*
 * Computes the byte offsets and total size of a pose entry from its joint and user channel counts,
 * each section starting where the previous one's room ends.
 */
#include <zorvo/scene/anim/PoseBuffer.h>

namespace zorvo {

namespace {
uint32_t Round4(uint32_t n) { return (n + 3u) & ~3u; }
uint32_t Round16(uint32_t n) { return (n + 15u) & ~15u; }
// Rounds up to a multiple of 4 strictly above n, so at least one spare element remains: 3 gives 4,
// 4 gives 8.
uint32_t RoomAbove(uint32_t n) { return (n + 4u) & ~3u; }
} // namespace

PoseBuffer PoseBuffer::Layout(uint32_t numJoints, uint32_t numUserChannels) {
    PoseBuffer p;
    p.numJoints = numJoints;
    p.numUserChannels = numUserChannels;
    p.userOffset = 48u * RoomAbove(numJoints);
    p.flagsOffset = p.userOffset + 4u * RoomAbove(numUserChannels);
    p.jointWeightsOffset = p.flagsOffset + 16u;
    p.userWeightsOffset = p.jointWeightsOffset + Round4(numJoints);
    p.weightAreaBytes = WeightAreaBytes(numJoints, numUserChannels);
    // With 5 joints and 2 user channels: user values at 384, flags at 400, weights at 416 and 424,
    // size 432.
    p.size = p.jointWeightsOffset + p.weightAreaBytes;
    return p;
}

uint32_t PoseBuffer::Size(uint32_t numJoints, uint32_t numUserChannels) {
    return Layout(numJoints, numUserChannels).size;
}

uint32_t PoseBuffer::WeightAreaBytes(uint32_t numJoints, uint32_t numUserChannels) {
    return Round16(Round4(numJoints) + Round4(numUserChannels));
}

} // namespace zorvo
