/*
 * Stops the build if DualFingerEvent can no longer be copied bytewise.
 */
#include <zorvo/app/DualFingerEvent.h>

#include <type_traits>

namespace zorvo {

static_assert(std::is_trivially_copyable_v<DualFingerEvent>);

} // namespace zorvo
