/*
 * Pins the record's layout at compile time, so a change of field order or size stops the build.
 */
#include <zorvo/app/SingleFingerEvent.h>

#include <cstddef>
#include <type_traits>

namespace zorvo {

static_assert(std::is_trivially_copyable_v<SingleFingerEvent>);
static_assert(offsetof(SingleFingerEvent, frameTime) == 24);
static_assert(offsetof(SingleFingerEvent, next) == 48);
static_assert(sizeof(SingleFingerEvent) == 64);

} // namespace zorvo
