/*
 * Stores a listener's kind, id and callback; a copy carries these and the priority, and the base
 * init succeeds without installing a callback.
 */
#include <zorvo/app/EventListener.h>

namespace zorvo {

EventListener::EventListener(Type type_, const std::string& listenerId_)
    : type(type_), listenerId(listenerId_) {}

EventListener::EventListener(const EventListener& other) = default;

EventListener& EventListener::operator=(const EventListener& other) = default;

EventListener::~EventListener() = default;

bool EventListener::init() { return true; }

void EventListener::setCallback(const Callback& cb) { callback = cb; }

} // namespace zorvo
