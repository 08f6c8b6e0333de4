#pragma once

#include <cstdint>

#include <zorvo/app/DualFingerEvent.h>
#include <zorvo/app/SingleFingerEvent.h>
#include <zorvo/app/detail/TouchFrame.h>
#include <zorvo/Export.h>

namespace zorvo {

// The gesture recognizer's context: a fixed pool of records moved between lists by relinking.
// The touch manager runs one for the process; any number can be made and driven directly.
struct GestureRecognizer {
    static constexpr int PoolSize = 20;

    // Converts the distance and speed parameters into game units.
    float scale;
    uint64_t lastTimestamp;
    SingleFingerEvent* freeList;
    SingleFingerEvent* beganList;
    SingleFingerEvent* stationaryList;
    SingleFingerEvent* movedList;
    SingleFingerEvent* endedList;
    SingleFingerEvent pool[PoolSize];
    // Head of the list the host reads.
    SingleFingerEvent* output;
    DualFingerEvent dual;

    // Squared game units.
    int64_t slopSquared;
    // Microseconds.
    uint64_t tapTime;
    uint64_t longPressTime;
    // Squared game units per squared microsecond.
    float flickSpeedSquared;
    // Game units.
    float pinchThreshold;
    // Radians.
    float rotationThreshold;
    // Squared game units.
    int64_t multiTapDistanceSquared;
    // Microseconds.
    uint64_t doubleTapWindow;
    // Per pool record: its latest run of fast moves is non-empty (decides a flick).
    bool fastRun[PoolSize];
};

// Clears the context, links the pool into the free list and sets the default parameters.
ZORVO_INTERNAL void initGestureRecognizer(GestureRecognizer& context);

// Tap and long-press time in milliseconds, slop in parameter units; each applied when >= 0.
ZORVO_INTERNAL void setGestureParams(GestureRecognizer& context, int32_t tapTimeMs,
                                     int32_t longPressTimeMs, int32_t slop);

// One update over frame. Returns 0, or -1 when a new touch found no free record: that point is
// left out and the rest of the update still runs.
ZORVO_INTERNAL int recognizeGestures(GestureRecognizer& context, const TouchFrame& frame);

} // namespace zorvo
