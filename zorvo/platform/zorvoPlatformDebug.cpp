/*
 * Discards debug text: the one function here has an empty body.
 */
#include <zorvo/platform/detail/zorvoPlatformDebug.h>

namespace zorvo::platform {

void DebugOutput(const char*) {}

} // namespace zorvo::platform
