#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <zorvo/Export.h>

namespace zorvo {

class Event;
class EventDispatcher;

// Base of every listener: a kind, the id the dispatcher files it under, one callback and a
// priority (smaller sorts first when a dispatcher sorts the list of an id).
class ZORVO_API EventListener {
public:
    enum Type : int32_t { SYSTEM = 0, TOUCH = 1, KEYBOARD = 2, CUSTOM = 3 };
    enum Priority : int32_t {};
    using Callback = std::function<void(std::shared_ptr<Event>)>;

    EventListener(Type type, const std::string& listenerId);
    EventListener(const EventListener& other);
    EventListener& operator=(const EventListener& other);
    virtual ~EventListener();

    // Derived listeners install their routing callback here.
    virtual bool init();

    const std::string& getListenerID() const { return listenerId; }
    Type getType() const { return type; }
    Priority getPriority() const { return priority; }

    void setCallback(const Callback& cb);
    void setPriority(Priority p) { priority = p; }

private:
    friend class EventDispatcher;

    Type type;
    std::string listenerId;
    Callback callback;
    Priority priority = Priority{0};
};

} // namespace zorvo
