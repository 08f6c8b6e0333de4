#pragma once

#include <zorvo/app/EventListener.h>
#include <zorvo/Export.h>

namespace zorvo {

// Listener for touch events ("TOUCH_ID"); init() installs a routing callback, bound to this
// listener, that calls the began, moved, ended or scrolled callback by the event's code.
class ZORVO_API TouchEventListener : public EventListener {
public:
    TouchEventListener();
    TouchEventListener(const TouchEventListener& other);
    TouchEventListener& operator=(const TouchEventListener& other);
    ~TouchEventListener() override;

    bool init() override;

    void setOnTouchBeganCallback(Callback function) { onTouchBegan = std::move(function); }
    void setOnTouchMovedCallback(Callback function) { onTouchMoved = std::move(function); }
    void setOnTouchEndedCallback(Callback function) { onTouchEnded = std::move(function); }
    void setOnTouchScrolledCallback(Callback function) { onTouchScrolled = std::move(function); }

private:
    void route(const std::shared_ptr<Event>& event) const;

    Callback onTouchBegan;
    Callback onTouchEnded;
    Callback onTouchMoved;
    Callback onTouchScrolled;
};

} // namespace zorvo
