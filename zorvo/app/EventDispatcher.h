#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <zorvo/app/EventListener.h>
#include <zorvo/app/SemaphoreLock.h>
#include <zorvo/Export.h>

namespace zorvo {

class Event;
class Semaphore;

// Keeps the listeners of each listener id and hands each dispatched event to the listeners of
// the id its kind selects, in list order, until one of them stops it. Adding, removing,
// removing all and dispatching hold a semaphore of count one; the same thread asking again while
// it holds it (a listener calling back into its dispatcher) is refused with a log line.
class ZORVO_API EventDispatcher {
public:
    using ListenerList = std::vector<std::shared_ptr<EventListener>>;

    EventDispatcher();
    // The copy shares the source's lists and semaphore.
    EventDispatcher(const EventDispatcher& other);
    EventDispatcher& operator=(const EventDispatcher& other);
    virtual ~EventDispatcher();

    bool IsEnabled() const { return enabled.load(std::memory_order_acquire); }
    void SetEnable(bool enable) { enabled.store(enable, std::memory_order_release); }

    // Appends the listener under its id; `priority` is not applied (the listener keeps its own).
    void addEventListener(const std::shared_ptr<EventListener>& listener,
                          EventListener::Priority priority);
    // Removes the first entry that holds this listener object; the id's entry stays.
    void removeEventListener(const std::shared_ptr<EventListener>& listener);
    void removeAllEventListeners();
    // True while the id has an entry, even one whose list is empty. Holds the semaphore too:
    // false when it is refused.
    bool hasEventListener(const std::string& listenerId) const;
    void dispatchEvent(const std::shared_ptr<Event>& event);

protected:
    std::string getEventListenerID(const std::shared_ptr<Event>& event) const;
    void setPriorityDirty(std::string listenerId, bool dirty);
    // Sorts the id's list by ascending priority when the id is marked dirty, then clears the mark.
    void sortEventListeners(const std::string& listenerId);

private:
    std::unordered_map<std::string, std::shared_ptr<ListenerList>> listeners;
    std::unordered_map<std::string, bool> priorityDirty;
    std::atomic<bool> enabled{false};
    std::shared_ptr<Semaphore> semaphore;
    std::shared_ptr<SemaphoreLock::Owner> owner;
};

} // namespace zorvo
