#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/FigureBuilder.h"

namespace zorvo::test {

// Small crafted files whose records name one piece many times: the worst cases of the
// validators' cost, each valid as built.

// A fixed-encoding "40AE" blob of `channels` animated rotation channels (joints 0 to
// channels - 1) and `numSets` frame sets of `intraFrames` intra frames each, whose searchable
// sets' DMA entries all name one copy. The copy holds the initial pose, a key bit stream in which
// only channel 0 has keys (every eighth intra frame), those keys and the last set's initial pose.
struct RepeatedFrameSetBlob {
    std::string bytes;
    uint32_t dmaPos = 0;    // DMA entry j at dmaPos + 8 j: u16 0, u16 copy size, u32 offset
    uint32_t infoPos = 0;   // info entry j at infoPos + 4 j: u16 start frame, u16 intra frames
    uint32_t setOffset = 0; // the one searchable set
    uint32_t copySize = 0;  // what its copy needs, exactly
};
RepeatedFrameSetBlob MakeRepeatedFrameSetBlob(uint32_t channels = 800, uint32_t numSets = 1200,
                                              uint32_t intraFrames = 48);

// A bit-packed blob of `channels` animated rotation channels whose packings all take no bits, and
// `numSets` frame sets of `intraFrames` intra frames each, all zero bytes (empty poses, no keys):
// a set's own bytes are its size header and key bit stream, `setBytes` rounded to 16. Searchable
// set j lies at firstSet + j * stride; a stride below setBytes makes the sets overlap, each still
// sound on its own. Every set costs a pass over the channels to count its keys.
struct StackedFrameSetBlob {
    std::string bytes;
    uint32_t dmaPos = 0;
    uint32_t firstSet = 0;
    uint32_t setBytes = 0; // one set's own bytes
    uint32_t copySize = 0; // a copy: its set and the next set's (empty) initial pose
};
StackedFrameSetBlob MakeStackedFrameSetBlob(uint32_t channels, uint32_t numSets,
                                            uint32_t intraFrames, uint32_t stride);

// A figure on a flat skeleton of `joints` joints whose animation table has `entries` entries,
// all naming one copy of `blob` (its base animation).
std::string FigureNamingOneBlob(const std::string& blob, uint32_t joints, uint32_t entries);

// A figure on a flat skeleton of `joints` joints holding `blobs` in table order; `offsets`
// receives each blob's offset in the image.
std::string FigureOfBlobs(const std::vector<std::string>& blobs, uint32_t joints,
                          std::vector<uint64_t>* offsets);

// A figure of `meshes` one-triangle meshes and `materials` materials without parameters (hashes
// scattered over the 32-bit range); mesh i names material (i * 7919) % materials by hash.
FigureBuilder ManyMaterialsFigure(uint32_t meshes, uint32_t materials);
// The name hash ManyMaterialsFigure gives material m.
uint32_t ManyMaterialsHash(uint32_t material);

} // namespace zorvo::test
