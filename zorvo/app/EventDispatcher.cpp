/*
 * Files listeners by id and runs the callbacks under the id that an event's type selects. Adding,
 * removing and dispatching first ask for the semaphore and do nothing when it is refused, so a
 * callback that adds or removes on the dispatcher calling it has no effect. A new dispatcher is
 * disabled and drops events until SetEnable(true). Dispatch sorts the id's list if it is marked
 * dirty, then walks it until the event reports itself stopped.
 */
#include <zorvo/app/EventDispatcher.h>

#include <algorithm>

#include <zorvo/app/Event.h>
#include <zorvo/core/Semaphore.h>

namespace zorvo {

EventDispatcher::EventDispatcher()
    : semaphore(std::make_shared<Semaphore>(1)), owner(std::make_shared<SemaphoreLock::Owner>()) {}

// Copies the map but not the lists behind its pointers: a listener added under an id that both
// hold shows up in both, while a new id stays with the dispatcher it was added to. Sharing the
// semaphore and owner makes the two exclude each other on those lists.
EventDispatcher::EventDispatcher(const EventDispatcher& other)
    : listeners(other.listeners), priorityDirty(other.priorityDirty), enabled(other.IsEnabled()),
      semaphore(other.semaphore), owner(other.owner) {}

EventDispatcher& EventDispatcher::operator=(const EventDispatcher& other) {
    if (this != &other) {
        listeners = other.listeners;
        priorityDirty = other.priorityDirty;
        SetEnable(other.IsEnabled());
        semaphore = other.semaphore;
        owner = other.owner;
    }
    return *this;
}

// Drops only this object's map; lists that a copy also holds live on.
EventDispatcher::~EventDispatcher() { removeAllEventListeners(); }

void EventDispatcher::addEventListener(const std::shared_ptr<EventListener>& listener,
                                       EventListener::Priority /*priority*/) {
    SemaphoreLock lock(semaphore, owner, "addEventListener");
    if (!lock.held() || !listener) return;
    std::shared_ptr<ListenerList>& list = listeners[listener->getListenerID()];
    if (!list) list = std::make_shared<ListenerList>();
    list->push_back(listener);
}

void EventDispatcher::removeEventListener(const std::shared_ptr<EventListener>& listener) {
    SemaphoreLock lock(semaphore, owner, "removeEventListener");
    if (!lock.held() || !listener) return;
    auto it = listeners.find(listener->getListenerID());
    if (it == listeners.end() || !it->second) return;
    ListenerList& list = *it->second;
    auto entry =
        std::find_if(list.begin(), list.end(),
                     [&](const std::shared_ptr<EventListener>& l) { return l == listener; });
    if (entry != list.end()) list.erase(entry);
}

void EventDispatcher::removeAllEventListeners() {
    SemaphoreLock lock(semaphore, owner, "removeAllEventListeners");
    if (!lock.held()) return;
    listeners.clear();
}

bool EventDispatcher::hasEventListener(const std::string& listenerId) const {
    SemaphoreLock lock(semaphore, owner, "hasEventListener");
    return lock.held() && listeners.find(listenerId) != listeners.end();
}

std::string EventDispatcher::getEventListenerID(const std::shared_ptr<Event>& event) const {
    if (!event) return std::string();
    switch (event->getType()) {
    case Event::SYSTEM: return "SYS_ID";
    case Event::TOUCH: return "TOUCH_ID";
    case Event::KEYBOARD: return "KEYBOARD_ID";
    case Event::CUSTOM: return "CUSTOM_ID";
    }
    return std::string();
}

void EventDispatcher::setPriorityDirty(std::string listenerId, bool dirty) {
    priorityDirty[std::move(listenerId)] = dirty;
}

// Takes no semaphore itself: dispatchEvent already holds it, and a second request from the same
// thread would be refused. An id that was never marked counts as sorted.
void EventDispatcher::sortEventListeners(const std::string& listenerId) {
    auto dirty = priorityDirty.find(listenerId);
    if (dirty == priorityDirty.end() || !dirty->second) return;
    auto it = listeners.find(listenerId);
    if (it != listeners.end() && it->second) {
        // Listeners of equal priority may change places, as std::sort is not stable.
        std::sort(
            it->second->begin(), it->second->end(),
            [](const std::shared_ptr<EventListener>& a, const std::shared_ptr<EventListener>& b) {
                return a->getPriority() < b->getPriority();
            });
    }
    setPriorityDirty(listenerId, false);
}

void EventDispatcher::dispatchEvent(const std::shared_ptr<Event>& event) {
    if (!IsEnabled() || !event) return;
    SemaphoreLock lock(semaphore, owner, "dispatchEvent");
    if (!lock.held()) return;
    const std::string id = getEventListenerID(event);
    sortEventListeners(id);
    auto it = listeners.find(id);
    if (it == listeners.end() || !it->second) return;
    // This reference and the one to the listener below keep both objects alive while the callback
    // runs, whatever it releases.
    const std::shared_ptr<ListenerList> list = it->second;
    for (size_t i = 0; i < list->size(); ++i) {
        const std::shared_ptr<EventListener> listener = (*list)[i];
        if (listener && listener->callback) listener->callback(event);
        // Checked after the callback, so the first listener gets even an event that was already
        // stopped.
        if (event->isStopped()) break;
    }
}

} // namespace zorvo
