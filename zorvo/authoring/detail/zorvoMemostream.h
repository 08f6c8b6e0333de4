#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvo {

// Growable byte stream the authoring writers build blobs in. Positions are offsets from the
// buffer's start, so they stay valid when the buffer moves. The content is [0, highWater);
// `current` is where the next write goes. The buffer grows zero-filled by as many 1 MiB steps as
// a write needs, or doubles when that is more, and never beyond INT32_MAX bytes (label and patch offsets are int32). A failed growth writes
// nothing and sets `failed`; the stream keeps its content.
struct zorvoMemostream {
    static constexpr size_t GrowthStep = 0x100000;
    static constexpr size_t MaxCapacity = 0x7FFFFFFF;

    uint8_t* start = nullptr;
    size_t current = 0;
    size_t highWater = 0;
    size_t end = 0; // bytes allocated
    bool failed = false;

    // Allocates `capacity` zeroed bytes.
    explicit zorvoMemostream(size_t capacity = GrowthStep);
    ~zorvoMemostream();
    zorvoMemostream(const zorvoMemostream&) = delete;
    zorvoMemostream& operator=(const zorvoMemostream&) = delete;

    // Appends `length` bytes at `current` (null data writes zeros); returns the new `current`.
    // A write always leaves at least one byte spare, growing the buffer first when it would not.
    size_t Write(const void* data, size_t length);

    size_t Size() const { return highWater; }
    const uint8_t* Data() const { return start; }

    // Empties the stream for the next blob: current = highWater = 0, content zeroed.
    void Reset();
    // Drops everything from `size` on (content zeroed) and puts current and highWater there.
    void Truncate(size_t size);
};

} // namespace zorvo
