#pragma once

#include <cstdint>

namespace zorvo::platform {

using ThreadFunction = uint32_t (*)(void* argument);

// A started thread; JoinThread frees it.
struct ThreadHandle;

// Starts a thread running function(argument). stackSize 0 takes the default stack; other sizes
// are raised to the system's minimum and rounded up to whole pages. Null when function is null
// or the thread cannot be started.
ThreadHandle* StartThread(ThreadFunction function, void* argument, uint32_t stackSize) noexcept;

// Waits without time limit for the thread to end, then frees the handle. Null is ignored.
void JoinThread(ThreadHandle* thread) noexcept;

// Sleeps the calling thread; zero or a negative time only yields the processor.
void SleepMilliseconds(int32_t milliseconds) noexcept;

} // namespace zorvo::platform
