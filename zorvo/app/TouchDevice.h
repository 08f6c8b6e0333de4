#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <zorvo/app/TouchEvent.h>
#include <zorvo/Export.h>

namespace zorvo {

class EventDispatcher;
class Finger;

// The touch points that are down, in the order they first appeared. Each input is applied to
// its finger and then dispatched as a TouchEvent; a finger leaves the list right after its
// ended event has been dispatched. Getters by index give -1, (-1, -1) or false for an index
// outside the list.
class ZORVO_API TouchDevice {
public:
    using FingerList = std::vector<std::shared_ptr<Finger>>;

    TouchDevice();
    // The copy shares the dispatcher and the Finger objects.
    TouchDevice(const TouchDevice& other);
    TouchDevice& operator=(const TouchDevice& other);
    virtual ~TouchDevice();

    void setEventDispatcher(const std::shared_ptr<EventDispatcher>& d) { dispatcher = d; }

    // The only way input enters: finds or adds the finger, updates it, dispatches the event and
    // removes the finger when the code is ended.
    void dispatchTouchEvent(TouchEvent::EventCode eventCode, int64_t fingerId, float x, float y,
                            float pressure);
    // Start of an input frame: released and scrolled fingers return to rest (they stay listed).
    void update();

    const FingerList& getAllFingers() const { return fingers; }
    int getFingersCount() const { return static_cast<int>(fingers.size()); }

    void getFingerPosition(int index, float& x, float& y) const;
    float getFingerPressure(int index) const;
    void getFingerScrolledData(int index, float& x, float& y, bool& flipped) const;
    bool isFingerPressed(int index) const;
    bool isFingerMoved(int index) const;
    bool isFingerReleased(int index) const;
    bool isFingerScrolled(int index) const;

protected:
    // The index of the finger with this id, appended when absent.
    int addFinger(int64_t fingerId);
    void removeFinger(int64_t fingerId);
    // -1 when no finger has the id.
    int getFingerIndex(int64_t fingerId) const;
    // -1 for an index outside the list.
    int64_t getFingerID(int index) const;

private:
    const Finger* at(int index) const;

    std::shared_ptr<EventDispatcher> dispatcher;
    FingerList fingers;
};

} // namespace zorvo
