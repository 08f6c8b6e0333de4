/*
 * Keeps the list of fingers and turns each input into a change of one finger, followed by a
 * TouchEvent for it. An unknown id gets a finger whatever the code is, so a wheel step or a move
 * without an earlier press adds one too. It leaves the list on an ended event, while update() only
 * resets states. The getters by index share one bounds check, at(), and turn its null into their
 * default values.
 */
#include <zorvo/app/TouchDevice.h>

#include <zorvo/app/EventDispatcher.h>
#include <zorvo/app/Finger.h>

namespace zorvo {

TouchDevice::TouchDevice() = default;

TouchDevice::TouchDevice(const TouchDevice& other) = default;

TouchDevice& TouchDevice::operator=(const TouchDevice& other) = default;

TouchDevice::~TouchDevice() = default;

void TouchDevice::dispatchTouchEvent(TouchEvent::EventCode eventCode, int64_t fingerId, float x,
                                     float y, float pressure) {
    int index = getFingerIndex(fingerId);
    if (index < 0) index = addFinger(fingerId);
    // Held by value, because a listener may start another dispatch that changes the list, and a
    // reference into it could then dangle.
    const std::shared_ptr<Finger> finger = fingers[static_cast<size_t>(index)];
    finger->update(eventCode, x, y, pressure);
    auto event = std::make_shared<TouchEvent>(eventCode, finger);
    // A listener may drop the last other owner of the dispatcher; keep it alive for the call.
    const std::shared_ptr<EventDispatcher> d = dispatcher;
    if (d) d->dispatchEvent(event);
    // Looks the finger up again by id, since the index found above may be out of date once
    // listeners have run.
    if (eventCode == TouchEvent::ENDED) removeFinger(fingerId);
}

void TouchDevice::update() {
    for (const std::shared_ptr<Finger>& finger : fingers) finger->updateState();
}

int TouchDevice::addFinger(int64_t fingerId) {
    const int index = getFingerIndex(fingerId);
    // Returning the existing entry keeps ids unique in the list, which the lookup by id relies on.
    if (index >= 0) return index;
    fingers.push_back(std::make_shared<Finger>(fingerId));
    return static_cast<int>(fingers.size()) - 1;
}

void TouchDevice::removeFinger(int64_t fingerId) {
    const int index = getFingerIndex(fingerId);
    // Later fingers move down by one: with three listed, removing index 0 turns 1 and 2 into 0 and
    // 1. An index therefore does not identify a finger for long.
    if (index >= 0) fingers.erase(fingers.begin() + index);
}

int TouchDevice::getFingerIndex(int64_t fingerId) const {
    for (size_t i = 0; i < fingers.size(); ++i) {
        if (fingers[i]->getFingerId() == fingerId) return static_cast<int>(i);
    }
    return -1;
}

int64_t TouchDevice::getFingerID(int index) const {
    const Finger* finger = at(index);
    return finger ? finger->getFingerId() : -1;
}

// The pointer is borrowed from the list and must not be kept beyond the finger's removal.
const Finger* TouchDevice::at(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= fingers.size()) return nullptr;
    return fingers[static_cast<size_t>(index)].get();
}

// A real position can be -1 as well, so callers should compare the index with getFingersCount() to
// tell a missing finger apart.
void TouchDevice::getFingerPosition(int index, float& x, float& y) const {
    const Finger* finger = at(index);
    x = finger ? finger->getCurrentPosX() : -1.0f;
    y = finger ? finger->getCurrentPosY() : -1.0f;
}

float TouchDevice::getFingerPressure(int index) const {
    const Finger* finger = at(index);
    return finger ? finger->getPressure() : -1.0f;
}

void TouchDevice::getFingerScrolledData(int index, float& x, float& y, bool& flipped) const {
    const Finger* finger = at(index);
    x = finger ? finger->getScrollX() : -1.0f;
    y = finger ? finger->getScrollY() : -1.0f;
    flipped = finger ? finger->isScrollFlipped() : false;
}

bool TouchDevice::isFingerPressed(int index) const {
    const Finger* finger = at(index);
    return finger && finger->isPressed();
}

bool TouchDevice::isFingerMoved(int index) const {
    const Finger* finger = at(index);
    return finger && finger->isMoved();
}

bool TouchDevice::isFingerReleased(int index) const {
    const Finger* finger = at(index);
    return finger && finger->isReleased();
}

bool TouchDevice::isFingerScrolled(int index) const {
    const Finger* finger = at(index);
    return finger && finger->isScrolled();
}

} // namespace zorvo
