#pragma once

#include <cstdint>

namespace zorvo::platform {

// Monotonic high-resolution counter, in ticks of PerformanceFrequency() per second.
int64_t PerformanceCounter() noexcept;

// Ticks per second of PerformanceCounter(): the counter counts nanoseconds.
int64_t PerformanceFrequency() noexcept;

// Makes PerformanceCounter() return hook() instead of reading the clock; null restores the clock.
void SetCounterHookForTesting(int64_t (*hook)()) noexcept;

} // namespace zorvo::platform
