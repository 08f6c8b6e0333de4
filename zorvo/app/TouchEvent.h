#pragma once

#include <cstdint>
#include <memory>

#include <zorvo/app/Event.h>
#include <zorvo/Export.h>

namespace zorvo {

class Finger;

// A touch input applied to one finger; the finger shows its state after the update.
class ZORVO_API TouchEvent : public Event {
public:
    enum EventCode : int32_t { BEGAN = 0, MOVED = 1, ENDED = 2, SCROLLED = 3 };

    TouchEvent(EventCode eventCode, const std::shared_ptr<Finger>& finger);
    // The copy shares the finger.
    TouchEvent(const TouchEvent& other);
    TouchEvent& operator=(const TouchEvent& other);
    ~TouchEvent() override;

    EventCode getEventCode() const { return eventCode; }
    std::shared_ptr<Finger> getFinger() const { return finger; }

private:
    EventCode eventCode;
    std::shared_ptr<Finger> finger;
};

} // namespace zorvo
