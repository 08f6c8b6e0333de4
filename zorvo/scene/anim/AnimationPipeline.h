#pragma once

#include <cstdint>

#include <zorvo/core/Joint.h>
#include <zorvo/render/AnimScratchContext.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/Export.h>

namespace zorvo {

class KeptKeys;

// One animation of a blend tree.
struct BlendTreeLeaf {
    const void* animation; // AnimationSet blob; for a pose leaf, a ready PoseBuffer
    uint16_t headerSize;   // bytes of the header part to fetch: the blob's sizeHeader
    uint16_t flags;        // bit 0: mirror step after the leaf; bit 1 or 2: pose leaf
    float evalTime;        // seconds
    // The keys kept between poses by what owns the time (its animator's GetKeptKeys()), which
    // carry the blob's decoding plans; null decodes afresh. Keys made for another blob are not
    // used. Keys made for this very blob as immutable (KeptKeys::ImmutableBlob) have it read in
    // place, copying neither its header part nor its frame set: its validation keeps every read
    // inside it.
    KeptKeys* keys;

    static constexpr uint16_t FlagMirror = 0x1;
    static constexpr uint16_t FlagPoseLeaves = 0x6;
};
static_assert(sizeof(BlendTreeLeaf) == 24);

// One blend of two children. A child is 0x8000 + leaf index or 0x4000 + branch index; any other
// value stands for nothing.
struct BlendTreeBranch {
    uint16_t operation; // 0-6; larger values only pop
    uint16_t left;
    uint16_t right;
    uint16_t flags; // bit 0: mirror step after the branch
    float weight;
    uint32_t reserved;

    static constexpr uint16_t ChildLeaf = 0x8000;
    static constexpr uint16_t ChildBranch = 0x4000;
    static constexpr uint16_t FlagMirror = 0x1;
};
static_assert(sizeof(BlendTreeBranch) == 16);

// A tree shape of the figures' 64-entry table, indexed by the mask of bound slots 1 to 6.
struct BlendTreeTemplate {
    uint32_t numLeaves;
    uint32_t numBranches;
    int32_t weightBranch[3];         // branch driven by blending weight 0, 1, 2 (-1: none)
    const BlendTreeBranch* branches; // null without branches
};

ZORVO_API extern const BlendTreeTemplate BlendTreeTemplates[64];

enum BlendCommandType : uint16_t {
    BlendCommandEnd = 0,
    BlendCommandSample = 2,
    BlendCommandBlend = 3,
    BlendCommandMirror = 4,
    BlendCommandCopyPose = 5,
};

struct BlendCommand {
    uint16_t type;
    uint16_t inputs;  // Blend: child poses the branch's children leave (0 to 2)
    const void* node; // leaf or branch; null for End and Mirror
};

// Real capacity of the command list.
inline constexpr uint32_t MaxBlendCommands = 21;

// Flattens the tree from its root (branch 0 when numBranches > 0, else leaf 0) into post-order
// commands, at most `capacity` of them; the end command is written only when room remains.
// Recursion is bounded by numBranches; children outside the counts are ignored. Returns the
// number of commands written before the end command.
ZORVO_API uint32_t FlattenBlendTree(const BlendTreeBranch* branches, uint32_t numBranches,
                                    const BlendTreeLeaf* leaves, uint32_t numLeaves,
                                    BlendCommand* commands, uint32_t capacity);

// Bytes of the three DMA buffers at the start of the work buffer.
inline constexpr uint32_t AnimDmaBufferSize = 16384 + 256;
inline constexpr uint32_t AnimDmaBuffersSize = 3 * AnimDmaBufferSize;
// Fewest ring slots an evaluation runs with.
inline constexpr uint32_t AnimMinRingSlots = 5;

// Ring slots a work buffer of `workBufferSize` bytes gives a skeleton of J joints and U user
// channels: (size - 3 DMA buffers) / PoseBuffer size, 0 when the buffer is smaller.
ZORVO_API uint32_t AnimRingSlots(uint64_t workBufferSize, uint32_t numJoints,
                                 uint32_t numUserChannels);

// The evaluation pipeline behind zorvoDrawable::processBlendTree, with its arguments in order:
// evaluates the tree into world 3 x 4 matrices (12 floats per joint) under `root`, and, when
// given, the user-channel values and the local joints of the result. The work buffer must be
// 16-byte aligned. A ring of fewer than AnimMinRingSlots slots evaluates nothing and poses the
// skeleton's base pose.
ZORVO_API void ProcessBlendTree(float* worldMatrices, AnimScratchContext* context,
                                uint32_t contextIndex, const AnimSkeleton* skeleton,
                                const BlendTreeBranch* branches, uint32_t numBranches,
                                const BlendTreeLeaf* leaves, uint32_t numLeaves, const Joint& root,
                                void* workBuffer, uint64_t workBufferSize, float* userChannelsOut,
                                Joint* localJointsOut);

} // namespace zorvo
