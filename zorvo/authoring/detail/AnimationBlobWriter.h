#pragma once

#include <cstdint>
#include <vector>

#include <zorvo/authoring/detail/AnimCompressionConfig.h>
#include <zorvo/authoring/detail/AnimFrameSet.h>
#include <zorvo/authoring/Animation.h>
#include <zorvo/authoring/detail/ChannelEncoding.h>
#include <zorvo/authoring/detail/zorvoMemoryWriter.h>

namespace zorvo {

// Writes custom data into the blob being compiled.
using AnimCustomDataCallback = void (*)(zorvoMemoryWriter& writer, void* context);

// Where the written blob put what the runtime's copy budget depends on (blob offsets).
struct AnimBlobLayout {
    uint64_t size = 0;
    uint64_t sizeHeader = 0; // end of the header part
    uint64_t frameSetDmaEntries = 0;
    uint64_t largestCopy = 0; // largest frame-set copy size
    uint32_t largestCopySet = 0;
    bool patchOverflow = false; // a size or offset did not fit its field
};

// Writes the animation blob of a prepared animation (channels classified by key count: none
// absent, one constant, two or more animated) and its frame sets at the stream's end, in one
// forward pass, and resolves the patches. Alignments count from the stream's start. False when
// a growth of the stream failed or a patched size or offset does not fit its field; the caller
// then drops what was written.
bool WriteAnimationBlob(zorvoMemostream& stream, const Animation& animation,
                        const std::vector<AnimFrameSet>& sets, const AnimCompressionConfig& config,
                        const AnimChannelSpecs& specs, AnimCustomDataCallback customDataCallback,
                        void* customDataContext, AnimBlobLayout* layout);

} // namespace zorvo
