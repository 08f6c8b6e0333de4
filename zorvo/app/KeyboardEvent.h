#pragma once

#include <cstdint>

#include <zorvo/app/Event.h>
#include <zorvo/app/KeyCode.h>
#include <zorvo/Export.h>

namespace zorvo {

// A key press or release; the modifier bits are 1 control, 2 alt, 4 shift.
class ZORVO_API KeyboardEvent : public Event {
public:
    // Any non-zero value counts as a release.
    enum EventCode : int32_t { PRESSED = 0, RELEASED = 1 };

    KeyboardEvent(KeyCode keyCode, EventCode eventCode, uint16_t character, int32_t modifier);
    KeyboardEvent(const KeyboardEvent& other);
    KeyboardEvent& operator=(const KeyboardEvent& other);
    ~KeyboardEvent() override;

    KeyCode getKeyCode() const { return keyCode; }
    EventCode getEventCode() const { return eventCode; }
    int32_t getKeyModifier() const { return modifier; }
    // The character the key typed (0 for none).
    uint16_t getKey() const { return character; }

private:
    KeyCode keyCode;
    EventCode eventCode;
    int32_t modifier;
    uint16_t character;
};

} // namespace zorvo
