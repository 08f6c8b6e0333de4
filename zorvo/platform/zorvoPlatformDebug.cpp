#include <zorvo/platform/zorvoPlatformDebug.h>

namespace zorvo::platform {

void DebugOutput(const char*) {}

} // namespace zorvo::platform
