#pragma once

#include <cstdint>

#include <zorvo/app/detail/TouchPoint.h>

namespace zorvo {

// The recognizer's input for one update.
struct TouchFrame {
    static constexpr uint32_t MaxPoints = 10;

    // Microseconds.
    uint64_t timestamp;
    // The first pointCount points are used; values above MaxPoints count as MaxPoints.
    uint32_t pointCount;
    TouchPoint points[MaxPoints];
};

} // namespace zorvo
