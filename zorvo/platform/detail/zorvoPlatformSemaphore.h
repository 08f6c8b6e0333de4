#pragma once

#include <cstdint>

namespace zorvo::platform {

// Counting semaphore with a maximum count. Operations on a null handle do nothing.
struct SemaphoreHandle;

// Creates a semaphore whose initial and maximum count are `count`; null when count < 1 or
// memory runs out.
SemaphoreHandle* CreateSemaphore(int32_t count) noexcept;

// Destroys the semaphore; no thread may be waiting on it.
void DestroySemaphore(SemaphoreHandle* semaphore) noexcept;

// Blocks without time limit until the count is positive, then decreases it by 1.
void WaitSemaphore(SemaphoreHandle* semaphore) noexcept;

// Decreases the count by 1 if it is positive; returns whether it did. Never blocks.
bool TryWaitSemaphore(SemaphoreHandle* semaphore) noexcept;

// Increases the count by 1 and wakes one waiter. A release that would pass the maximum is
// ignored and returns false.
bool ReleaseSemaphore(SemaphoreHandle* semaphore) noexcept;

} // namespace zorvo::platform
