#pragma once

#include <cstdint>

#include <zorvo/app/SingleFingerEvent.h>

namespace zorvo {

// The first two fingers down, tracked as a pair.
struct DualFingerEvent {
    // 0 none, 1 two fingers just went down, 2 down with no gesture yet, 3 gesture in
    // progress, 4 the pair ended.
    int32_t state;
    SingleFingerEvent* first;
    SingleFingerEvent* second;
    // Signed square root of the change of the squared distance since the start points.
    float pinch;
    float pinchStep;
    // Radians since the start points; counter-clockwise (y up) is positive.
    float rotation;
    float rotationStep;
};

} // namespace zorvo
