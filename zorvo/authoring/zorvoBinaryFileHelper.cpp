/*
 * Builds an output file in one zeroed heap block that grows by reallocation. The constructor sets
 * up the block, and each Place call pads to the requested alignment, copies or zeroes one section
 * and hands back its offset. A failed call leaves the bytes and the position as they were; the
 * failed flag it sets is not cleared here, so one test after many placements is enough.
 */
#include <zorvo/authoring/detail/zorvoBinaryFileHelper.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zorvo {

zorvoBinaryFileHelper::zorvoBinaryFileHelper(uint32_t cap, uint32_t used) {
    if (used > cap) used = cap;
    if (cap) data = static_cast<uint8_t*>(std::calloc(cap, 1));
    if (data || cap == 0) {
        capacity = cap;
        position = used;
    } else {
        failed = true;
    }
}

zorvoBinaryFileHelper::~zorvoBinaryFileHelper() { std::free(data); }

bool zorvoBinaryFileHelper::Place(const void* bytes, uint32_t size, uint32_t alignment,
                                  uint32_t* offset) {
    const uint64_t a = alignment ? alignment : 1;
    // Rounds up in 64 bits: position 13 with alignment 8 gives (13 + 7) & ~7 = 16, and the sum
    // cannot wrap near UINT32_MAX.
    const uint64_t p = (uint64_t(position) + a - 1) & ~(a - 1);
    const uint64_t endOfSection = p + size;
    if (endOfSection > UINT32_MAX) {
        failed = true;
        return false;
    }
    uint64_t stepped = capacity;
    while (endOfSection >= stepped) stepped += uint64_t(size) + 0x10000;
    if (stepped != capacity) {
        if (stepped > UINT32_MAX) stepped = UINT32_MAX;
        if (endOfSection > stepped) {
            failed = true;
            return false;
        }
        // Doubling when that is more than the steps keeps the reallocations of a file of many
        // sections logarithmic; a doubling that cannot be had falls back to the steps.
        uint64_t grown = std::max(stepped, std::min(2 * uint64_t(capacity), uint64_t(UINT32_MAX)));
        uint8_t* moved = static_cast<uint8_t*>(std::realloc(data, size_t(grown)));
        if (!moved && grown != stepped) {
            grown = stepped;
            moved = static_cast<uint8_t*>(std::realloc(data, size_t(grown)));
        }
        if (!moved) {
            failed = true;
            return false;
        }
        // realloc leaves the added tail undefined; zeroing it keeps the unused part of the buffer
        // zero.
        std::memset(moved + capacity, 0, size_t(grown - capacity));
        data = moved;
        capacity = uint32_t(grown);
    }
    std::memset(data + position, 0, size_t(p - position));
    if (size) {
        if (bytes)
            std::memcpy(data + p, bytes, size);
        else
            std::memset(data + p, 0, size);
    }
    position = uint32_t(endOfSection);
    if (offset) *offset = uint32_t(p);
    return true;
}

} // namespace zorvo
