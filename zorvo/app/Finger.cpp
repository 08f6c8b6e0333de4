/*
 * Turns touch codes into the state and points of one finger. A released or scrolled state stays
 * readable after update until updateState clears it, so that call has to come after the state has
 * been used.
 */
#include <zorvo/app/Finger.h>

namespace zorvo {

Finger::Finger(int64_t fingerId_) : fingerId(fingerId_) {}

Finger::Finger(const Finger& other) = default;

Finger& Finger::operator=(const Finger& other) = default;

Finger::~Finger() = default;

void Finger::update(TouchEvent::EventCode eventCode, float x, float y, float pressure_) {
    if (eventCode == TouchEvent::SCROLLED) {
        scrollX = x;
        scrollY = y;
        scrollFlipped = pressure_ != 0.0f; // NaN counts as set
        state = StateScrolled;
        return;
    }
    previousPoint = currentPoint;
    pressure = pressure_;
    currentPoint = Vec<2>(x, y);
    switch (eventCode) {
    case TouchEvent::BEGAN:
        state = StatePressed;
        // A repeated began without a return to rest keeps the first start point.
        if (!started) {
            startPoint = currentPoint;
            started = true;
        }
        break;
    case TouchEvent::MOVED: state = StateMoved; break;
    case TouchEvent::ENDED: state = StateReleased; break;
    // Other codes still move the points but leave the state as it was.
    default: break;
    }
}

void Finger::clearFinger() {
    currentPoint = Vec<2>(-1.0f, -1.0f);
    state = StateRest;
    previousPoint = Vec<2>(-1.0f, -1.0f);
    startPoint = Vec<2>(-1.0f, -1.0f);
    started = false;
}

void Finger::updateState() {
    if (state == StateReleased || state == StateScrolled) clearFinger();
}

} // namespace zorvo
