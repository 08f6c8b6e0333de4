/*
 * Stops the build if a frame can no longer be copied as raw bytes.
 */
#include <zorvo/app/detail/TouchFrame.h>

#include <type_traits>

namespace zorvo {

static_assert(std::is_trivially_copyable_v<TouchFrame>);

} // namespace zorvo
