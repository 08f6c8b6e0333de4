#pragma once

#include <cstdint>

#include <zorvo/platform/zorvoPlatformMemory.h>

namespace zorvo {

// A figure's whole file image: one 16-byte-aligned block read by zorvoResourceManager::ReadFile
// and used in place. Shared (as SharedPayload<FigureImage>) by the figure that read it, its
// clones and the animators that play blobs lying in it; the last holder frees the block.
struct FigureImage {
    FigureImage() = default;
    FigureImage(uint8_t* bytes, uint64_t bytesSize) : block(bytes), size(bytesSize) {}
    FigureImage(const FigureImage&) = delete;
    FigureImage& operator=(const FigureImage&) = delete;
    ~FigureImage() {
        if (block) AlignedFree(block);
    }

    uint8_t* block = nullptr;
    uint64_t size = 0;
};

} // namespace zorvo
