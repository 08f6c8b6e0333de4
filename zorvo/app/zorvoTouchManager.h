#pragma once

#include <cstdint>

#include <zorvo/app/DualFingerEvent.h>
#include <zorvo/app/SingleFingerEvent.h>
#include <zorvo/app/Touch_Event.h>
#include <zorvo/Export.h>

namespace zorvo {

struct TouchFrame;

// Turns raw touch points into per-finger gestures once per frame. The input handler reports
// every down, move and up in device pixels to UpdateTouches, which keeps up to ten raw slots;
// Update converts the slots into a frame in game units (screen record, frame clock) and runs the
// process-wide gesture recognizer over it. Between updates the host reads the single-finger
// records and the dual-finger record. All state is process-wide and unlocked (host thread only),
// except the touch-event list, which has its own mutex.
class ZORVO_API zorvoTouchManager {
public:
    // The manager, made on first use (safe against concurrent first calls). The first call
    // initialises the recognizer.
    static zorvoTouchManager& Instance();

    ~zorvoTouchManager();
    zorvoTouchManager(const zorvoTouchManager&) = delete;
    // Does nothing: the state is process-wide.
    zorvoTouchManager& operator=(const zorvoTouchManager&);

    // type 0 is a down or a move, any other value an up; x, y in device pixels. The id -1 is
    // ignored; an eleventh simultaneous touch, and an up for an id without a slot, are ignored.
    void UpdateTouches(int32_t type, int32_t x, int32_t y, int32_t touchId);

    // One recognition step over the slots, timed by the frame clock; without a clock it logs
    // and changes nothing.
    void Update();

    // Tap time and long-press time in milliseconds, slop in parameter units (x 10 game
    // units); each is applied only when it is 0 or more.
    void SetTouchParam(int32_t tapTimeMs, int32_t longPressTimeMs, int32_t slop);

    // The records of the latest update, valid until the next Update; null at the end.
    const SingleFingerEvent* GetFirstSingleFingerEvent() const;
    const SingleFingerEvent* GetNextSingleFingerEvent(const SingleFingerEvent* event) const;
    const DualFingerEvent* GetDualFingerEvent() const;

    // The touch-event list (nothing in the engine fills it). Each takes the list mutex.
    void ClearTouchEvents();
    uint32_t GetEventsNum() const;
    // False when index is not below the count; otherwise copies the record.
    bool GetTouchEvent(uint32_t index, Touch_Event& event) const;

    // Writes the tap point and returns the tap flag: always (0, 0) and false.
    bool IsTapped(int32_t& x, int32_t& y) const;
    // Stores the touch-force flag; nothing reads it.
    void EnableTouchForce(int32_t touchId, bool enable);

protected:
    // Initialises the recognizer.
    zorvoTouchManager();

    // Builds the frame from the slots and recognizes it; a failure is logged.
    void TouchScreenUpdate();

    // The frame the slots give now, stamped with timestamp (microseconds). The point count is
    // the used slot count, at most 10.
    static void FillTouchFrame(TouchFrame& frame, uint64_t timestamp);
};

} // namespace zorvo
