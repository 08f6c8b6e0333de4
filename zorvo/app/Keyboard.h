#pragma once

#include <cstdint>
#include <memory>

#include <zorvo/app/Key.h>
#include <zorvo/app/KeyCode.h>
#include <zorvo/app/KeyboardEvent.h>
#include <zorvo/Export.h>

namespace zorvo {

class EventDispatcher;

// State of the 103 engine keys and the characters they type; every press or release becomes a
// KeyboardEvent dispatched through the dispatcher, if one is set. Key codes outside 0 to 102 are
// ignored by every call.
class ZORVO_API Keyboard {
public:
    static constexpr int32_t ModControl = 1;
    static constexpr int32_t ModAlt = 2;
    static constexpr int32_t ModShift = 4;

    Keyboard();
    // The copy shares the dispatcher.
    Keyboard(const Keyboard& other);
    Keyboard& operator=(const Keyboard& other);
    virtual ~Keyboard();

    void setEventDispatcher(const std::shared_ptr<EventDispatcher>& d) { dispatcher = d; }

    // Uses the modifier of the key states before this event.
    void dispatchKeyEvent(KeyCode keyCode, KeyboardEvent::EventCode eventCode);
    void dispatchKeyEvent(KeyCode keyCode, KeyboardEvent::EventCode eventCode, int32_t modifier);

    uint16_t getChar(KeyCode keyCode) const;
    // The shifted character, or the plain one when the key has none.
    uint16_t getShiftChar(KeyCode keyCode) const;
    int getKeyModifier() const;

    bool isKeyDown(KeyCode keyCode) const;
    bool isKeyHold(KeyCode keyCode) const;
    bool isKeyUp(KeyCode keyCode) const;
    // The raw state bits of a key (0 for a code outside the range).
    uint16_t getKeyState(KeyCode keyCode) const;

    void clearKeys();
    void update() {}

private:
    static bool valid(KeyCode keyCode) { return keyCode >= 0 && keyCode < KEY_COUNT; }

    Key keys[KEY_COUNT];
    uint16_t chars[KEY_COUNT];
    uint16_t shiftChars[KEY_COUNT];
    std::shared_ptr<EventDispatcher> dispatcher;
};

} // namespace zorvo
