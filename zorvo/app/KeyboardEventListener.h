#pragma once

#include <zorvo/app/EventListener.h>
#include <zorvo/Export.h>

namespace zorvo {

// Listener for keyboard events ("KEYBOARD_ID"); init() installs a routing callback, bound to
// this listener, that calls the pressed or the released callback.
class ZORVO_API KeyboardEventListener : public EventListener {
public:
    KeyboardEventListener();
    KeyboardEventListener(const KeyboardEventListener& other);
    KeyboardEventListener& operator=(const KeyboardEventListener& other);
    ~KeyboardEventListener() override;

    bool init() override;

    void setOnKeyPressedCallback(Callback function) { onKeyPressed = std::move(function); }
    void setOnKeyReleasedCallback(Callback function) { onKeyReleased = std::move(function); }

private:
    void route(const std::shared_ptr<Event>& event) const;

    Callback onKeyPressed;
    Callback onKeyReleased;
};

} // namespace zorvo
