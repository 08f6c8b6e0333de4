#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace zorvo {

class Semaphore;

// Scoped hold on a dispatcher's semaphore. The owner slot (shared by every dispatcher that
// shares the semaphore) records the holding thread; a second hold from that same thread would
// wait forever, so it logs one line and holds nothing instead.
class SemaphoreLock {
public:
    using Owner = std::atomic<std::thread::id>;

    SemaphoreLock(const std::shared_ptr<Semaphore>& semaphore, const std::shared_ptr<Owner>& owner,
                  const char* operation);
    ~SemaphoreLock();
    SemaphoreLock(const SemaphoreLock&) = delete;
    SemaphoreLock& operator=(const SemaphoreLock&) = delete;

    // False when the hold was refused because the calling thread already holds the semaphore.
    bool held() const { return held_; }

private:
    std::shared_ptr<Semaphore> semaphore_;
    std::shared_ptr<Owner> owner_;
    bool held_ = false;
};

} // namespace zorvo
