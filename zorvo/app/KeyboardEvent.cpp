/*
 * Builds the event for one key change: the base is tagged as KEYBOARD, and the values given here
 * have getters but no setters.
 */
#include <zorvo/app/KeyboardEvent.h>

namespace zorvo {

KeyboardEvent::KeyboardEvent(KeyCode keyCode_, EventCode eventCode_, uint16_t character_,
                             int32_t modifier_)
    : Event(Event::KEYBOARD), keyCode(keyCode_), eventCode(eventCode_), modifier(modifier_),
      character(character_) {}

KeyboardEvent::KeyboardEvent(const KeyboardEvent& other) = default;

KeyboardEvent& KeyboardEvent::operator=(const KeyboardEvent& other) = default;

KeyboardEvent::~KeyboardEvent() = default;

} // namespace zorvo
