#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

namespace platform {
struct SemaphoreHandle;
}

// Counting semaphore whose initial count is also its maximum; a count of 1 makes it a lock.
// A Release that would pass the maximum is ignored. A count below 1 gives no semaphore: Wait
// then returns at once and Release does nothing.
class ZORVO_API Semaphore {
public:
    explicit Semaphore(int32_t count);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Blocks without time limit until the count can be decreased.
    void Wait();
    // Increases the count by 1.
    void Release();

private:
    platform::SemaphoreHandle* handle_;
};

} // namespace zorvo
