/*
 * Implements a counting semaphore with a mutex and a condition variable. The count starts at its
 * maximum; waiting takes one under the mutex, and releasing puts one back and wakes one waiter.
 */
#include <zorvo/platform/detail/zorvoPlatformSemaphore.h>

#include <condition_variable>
#include <mutex>
#include <new>

namespace zorvo::platform {

struct SemaphoreHandle {
    explicit SemaphoreHandle(int32_t maximumCount) : count(maximumCount), maximum(maximumCount) {}

    std::mutex mutex;
    std::condition_variable available;
    int32_t count;
    const int32_t maximum;
};

SemaphoreHandle* CreateSemaphore(int32_t count) noexcept {
    if (count < 1) {
        return nullptr;
    }
    return new (std::nothrow) SemaphoreHandle(count);
}

// No thread may still be waiting on or using the semaphore, because its mutex is destroyed with
// it.
void DestroySemaphore(SemaphoreHandle* semaphore) noexcept { delete semaphore; }

void WaitSemaphore(SemaphoreHandle* semaphore) noexcept {
    if (!semaphore) {
        return;
    }
    std::unique_lock<std::mutex> lock(semaphore->mutex);
    // The condition is tested again after each wake, so a spurious wake or a slot taken first by
    // TryWaitSemaphore cannot push the count below 0.
    semaphore->available.wait(lock, [semaphore] { return semaphore->count > 0; });
    --semaphore->count;
}

bool TryWaitSemaphore(SemaphoreHandle* semaphore) noexcept {
    if (!semaphore) {
        return false;
    }
    std::lock_guard<std::mutex> lock(semaphore->mutex);
    if (semaphore->count <= 0) {
        return false;
    }
    --semaphore->count;
    return true;
}

bool ReleaseSemaphore(SemaphoreHandle* semaphore) noexcept {
    if (!semaphore) {
        return false;
    }
    std::lock_guard<std::mutex> lock(semaphore->mutex);
    // A release without a matching wait is refused, which keeps the count within its maximum.
    if (semaphore->count >= semaphore->maximum) {
        return false;
    }
    ++semaphore->count;
    semaphore->available.notify_one();
    return true;
}

} // namespace zorvo::platform
