#include <zorvo/authoring/detail/zorvoMemostream.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zorvo {

zorvoMemostream::zorvoMemostream(size_t capacity) {
    if (capacity > MaxCapacity) capacity = MaxCapacity;
    if (capacity == 0) return;
    start = static_cast<uint8_t*>(std::calloc(capacity, 1));
    if (start)
        end = capacity;
    else
        failed = true;
}

zorvoMemostream::~zorvoMemostream() { std::free(start); }

size_t zorvoMemostream::Write(const void* data, size_t length) {
    if (length == 0) return current;
    // The write must leave one byte spare: grow while current + length >= end.
    if (length >= MaxCapacity || current >= MaxCapacity - length) {
        failed = true;
        return current;
    }
    const size_t needed = current + length;
    if (needed >= end) {
        const size_t steps = (needed - end) / GrowthStep + 1;
        const size_t stepped = end + steps * GrowthStep;
        if (stepped > MaxCapacity) {
            failed = true;
            return current;
        }
        // Large streams double, so that a long run of small writes reallocates a logarithmic
        // number of times; a doubling that cannot be had falls back to the steps.
        size_t capacity = std::max(stepped, std::min(2 * end, MaxCapacity));
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(start, capacity));
        if (!grown && capacity != stepped) {
            capacity = stepped;
            grown = static_cast<uint8_t*>(std::realloc(start, capacity));
        }
        if (!grown) {
            failed = true;
            return current;
        }
        std::memset(grown + end, 0, capacity - end);
        start = grown;
        end = capacity;
    }
    if (data)
        std::memcpy(start + current, data, length);
    else
        std::memset(start + current, 0, length);
    current += length;
    if (current > highWater) highWater = current;
    return current;
}

void zorvoMemostream::Reset() { Truncate(0); }

void zorvoMemostream::Truncate(size_t size) {
    if (size > highWater) size = highWater;
    if (start) std::memset(start + size, 0, highWater - size);
    current = size;
    highWater = size;
}

} // namespace zorvo
