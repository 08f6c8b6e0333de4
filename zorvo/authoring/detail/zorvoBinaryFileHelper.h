#pragma once

#include <cstdint>

namespace zorvo {

// Growable output buffer a whole figure file is assembled in. Sections are placed at aligned
// offsets with zeroed gaps; `data` may move with every placement, so callers keep offsets, never
// addresses. Sizes are computed in 64 bits and the buffer never grows past UINT32_MAX bytes.
struct zorvoBinaryFileHelper {
    uint8_t* data = nullptr;
    uint32_t position = 0; // bytes used
    uint32_t capacity = 0; // bytes allocated
    bool failed = false;

    // A zeroed buffer of `capacity` bytes of which the first `used` count as written.
    zorvoBinaryFileHelper(uint32_t capacity, uint32_t used);
    ~zorvoBinaryFileHelper();
    zorvoBinaryFileHelper(const zorvoBinaryFileHelper&) = delete;
    zorvoBinaryFileHelper& operator=(const zorvoBinaryFileHelper&) = delete;

    // Places `size` bytes (null: zeros) at `position` rounded up to `alignment` (a power of two)
    // and returns that offset in *offset. When p + size >= capacity the capacity grows by
    // size + 64 KiB, or doubles when that is more. False, with the buffer unchanged and `failed` set, when the allocation fails
    // or the file would pass UINT32_MAX bytes.
    bool Place(const void* bytes, uint32_t size, uint32_t alignment, uint32_t* offset);
};

} // namespace zorvo
