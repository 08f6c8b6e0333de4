/*
 * Checks at compile time that a point stays trivially copyable and 24 bytes, padding included.
 */
#include <zorvo/app/detail/TouchPoint.h>

#include <type_traits>

namespace zorvo {

static_assert(std::is_trivially_copyable_v<TouchPoint>);
static_assert(sizeof(TouchPoint) == 24);

} // namespace zorvo
