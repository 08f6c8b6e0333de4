#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// Base of every event handed to listeners; the kind selects the listener id it is sent to.
class ZORVO_API Event {
public:
    enum Type : int32_t { SYSTEM = 0, TOUCH = 1, KEYBOARD = 2, CUSTOM = 3 };

    explicit Event(Type type);
    Event(const Event& other);
    Event& operator=(const Event& other);
    virtual ~Event();

    Type getType() const { return type; }
    bool isStopped() const { return stopped; }
    // Ends the dispatch after the listener that is running; nothing clears it.
    void stop() { stopped = true; }

private:
    Type type;
    bool stopped = false;
};

} // namespace zorvo
