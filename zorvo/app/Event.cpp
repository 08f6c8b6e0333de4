/*
 * Defines Event's special members out of line; copies keep the stopped flag.
 */
#include <zorvo/app/Event.h>

namespace zorvo {

Event::Event(Type type_) : type(type_) {}

Event::Event(const Event& other) = default;

Event& Event::operator=(const Event& other) = default;

Event::~Event() = default;

} // namespace zorvo
