#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// Starts a thread running function(argument) with a stack of stackSize bytes (0 for the
// default; small sizes are raised to the system's minimum). name is not used. Returns the
// thread's handle, or null when function is null or the thread cannot be started.
ZORVO_API void* StartThread(uint32_t (*function)(void*), void* argument, uint32_t stackSize,
                            const char* name);

// Waits without time limit for the thread to end, then closes its handle. Null is ignored.
ZORVO_API void JoinThread(void* handle);

// Sleeps the calling thread; a time of zero or less only yields. The second argument is not used.
ZORVO_API void SleepThread(int32_t milliseconds, int32_t);

} // namespace zorvo
