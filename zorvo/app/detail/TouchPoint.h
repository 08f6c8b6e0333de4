#pragma once

#include <cstdint>

namespace zorvo {

// One point of a recognizer frame, in game units.
struct TouchPoint {
    int32_t sequence;
    // The touch manager always writes 0x80.
    uint8_t pointFlags;
    int16_t x, y;
    int64_t touchId;
};

} // namespace zorvo
