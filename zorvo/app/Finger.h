#pragma once

#include <cstdint>

#include <zorvo/app/TouchEvent.h>
#include <zorvo/core/Vec.h>
#include <zorvo/Export.h>

namespace zorvo {

// One touch point that is down (a touch finger, a mouse button or the wheel), in game units.
class ZORVO_API Finger {
public:
    // Finger states.
    static constexpr uint16_t StateRest = 0;
    static constexpr uint16_t StatePressed = 1;
    static constexpr uint16_t StateMoved = 2;
    static constexpr uint16_t StateReleased = 3;
    static constexpr uint16_t StateScrolled = 4;

    // Points at (0, 0), pressure and scroll 0, at rest.
    explicit Finger(int64_t fingerId);
    Finger(const Finger& other);
    Finger& operator=(const Finger& other);
    virtual ~Finger();

    int64_t getFingerId() const { return fingerId; }
    void setFingerId(int64_t id) { fingerId = id; }

    Vec<2> getCurrentPoint() const { return currentPoint; }
    Vec<2> getStartPoint() const { return startPoint; }
    Vec<2> getPreviousPoint() const { return previousPoint; }
    float getCurrentPosX() const { return currentPoint.x; }
    float getCurrentPosY() const { return currentPoint.y; }
    float getPressure() const { return pressure; }
    float getScrollX() const { return scrollX; }
    float getScrollY() const { return scrollY; }
    bool isScrollFlipped() const { return scrollFlipped; }

    uint16_t getFingerState() const { return state; }
    bool isPressed() const { return state == StatePressed; }
    bool isMoved() const { return state == StateMoved; }
    bool isReleased() const { return state == StateReleased; }
    bool isScrolled() const { return state == StateScrolled; }

    // A scroll stores (x, y) as the scroll amounts and a non-zero pressure as the flipped flag;
    // any other code moves the finger to (x, y). The start point is recorded by the first
    // began since the finger was last at rest.
    void update(TouchEvent::EventCode eventCode, float x, float y, float pressure);
    // Back to rest at (-1, -1); pressure and scroll amounts stay.
    void clearFinger();
    // A released or scrolled finger returns to rest.
    void updateState();

private:
    int64_t fingerId;
    Vec<2> currentPoint;
    float pressure = 0.0f;
    Vec<2> startPoint;
    Vec<2> previousPoint;
    bool started = false;
    float scrollX = 0.0f;
    float scrollY = 0.0f;
    bool scrollFlipped = false;
    uint16_t state = StateRest;
};

} // namespace zorvo
