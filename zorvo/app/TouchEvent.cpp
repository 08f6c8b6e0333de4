/*
 * Tags the base event as TOUCH and holds a shared reference to the finger, which keeps it alive
 * for listeners.
 */
#include <zorvo/app/TouchEvent.h>

#include <zorvo/app/Finger.h>

namespace zorvo {

TouchEvent::TouchEvent(EventCode eventCode_, const std::shared_ptr<Finger>& finger_)
    : Event(Event::TOUCH), eventCode(eventCode_), finger(finger_) {}

TouchEvent::TouchEvent(const TouchEvent& other) = default;

TouchEvent& TouchEvent::operator=(const TouchEvent& other) = default;

TouchEvent::~TouchEvent() = default;

} // namespace zorvo
