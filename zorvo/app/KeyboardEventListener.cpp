/*
 * Routes a keyboard event to the pressed or the released callback. The router reads them when an
 * event arrives, so they can be set or replaced before or after init().
 */
#include <zorvo/app/KeyboardEventListener.h>

#include <zorvo/app/KeyboardEvent.h>

namespace zorvo {

KeyboardEventListener::KeyboardEventListener()
    : EventListener(EventListener::KEYBOARD, "KEYBOARD_ID") {}

KeyboardEventListener::KeyboardEventListener(const KeyboardEventListener& other) = default;

KeyboardEventListener&
KeyboardEventListener::operator=(const KeyboardEventListener& other) = default;

KeyboardEventListener::~KeyboardEventListener() = default;

bool KeyboardEventListener::init() {
    setCallback([this](std::shared_ptr<Event> event) { route(event); });
    return true;
}

void KeyboardEventListener::route(const std::shared_ptr<Event>& event) const {
    auto keyEvent = std::dynamic_pointer_cast<KeyboardEvent>(event);
    // An event of another kind, or a null one, ends up null after the cast and is dropped.
    if (!keyEvent) return;
    const Callback& target =
        keyEvent->getEventCode() == KeyboardEvent::PRESSED ? onKeyPressed : onKeyReleased;
    if (target) target(event);
}

} // namespace zorvo
