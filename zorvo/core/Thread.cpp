/*
 * Passes thread calls to the platform layer, hiding its handle type behind a void pointer.
 */
#include <zorvo/core/Thread.h>

#include <zorvo/platform/detail/zorvoPlatformThread.h>

namespace zorvo {

void* StartThread(uint32_t (*function)(void*), void* argument, uint32_t stackSize,
                  const char* /*name*/) {
    return platform::StartThread(function, argument, stackSize);
}

void JoinThread(void* handle) {
    // The cast is unchecked, so handle must come from StartThread.
    platform::JoinThread(static_cast<platform::ThreadHandle*>(handle));
}

void SleepThread(int32_t milliseconds, int32_t) { platform::SleepMilliseconds(milliseconds); }

} // namespace zorvo
