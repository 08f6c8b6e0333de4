/*
 * Splits one stream of touch events into four callbacks. init hands the base listener a single
 * callback that enters route, and route picks the target by event code, so init must run before an
 * event can reach a handler.
 */
#include <zorvo/app/TouchEventListener.h>

#include <zorvo/app/TouchEvent.h>

namespace zorvo {

TouchEventListener::TouchEventListener() : EventListener(EventListener::TOUCH, "TOUCH_ID") {}

TouchEventListener::TouchEventListener(const TouchEventListener& other) = default;

TouchEventListener& TouchEventListener::operator=(const TouchEventListener& other) = default;

TouchEventListener::~TouchEventListener() = default;

bool TouchEventListener::init() {
    setCallback([this](std::shared_ptr<Event> event) { route(event); });
    return true;
}

void TouchEventListener::route(const std::shared_ptr<Event>& event) const {
    auto touchEvent = std::dynamic_pointer_cast<TouchEvent>(event);
    // An event that is not a TouchEvent is dropped here.
    if (!touchEvent) return;
    const Callback* target = nullptr;
    switch (touchEvent->getEventCode()) {
    case TouchEvent::BEGAN: target = &onTouchBegan; break;
    case TouchEvent::MOVED: target = &onTouchMoved; break;
    case TouchEvent::ENDED: target = &onTouchEnded; break;
    case TouchEvent::SCROLLED: target = &onTouchScrolled; break;
    }
    // An unset callback, or a code outside the four, leaves nothing to call.
    if (target && *target) (*target)(event);
}

} // namespace zorvo
