/*
 * Takes a semaphore for the length of a scope, using the owner slot to notice a hold by the same
 * thread before it would block on itself.
 */
#include <zorvo/app/SemaphoreLock.h>

#include <zorvo/core/Semaphore.h>
#include <zorvo/core/zorvoLog.h>

namespace zorvo {

SemaphoreLock::SemaphoreLock(const std::shared_ptr<Semaphore>& semaphore,
                             const std::shared_ptr<Owner>& owner, const char* operation)
    : semaphore_(semaphore), owner_(owner) {
    if (!semaphore_ || !owner_) return;
    const std::thread::id self = std::this_thread::get_id();
    if (owner_->load(std::memory_order_relaxed) == self) {
        zorvo_printf("EventDispatcher: %s from a listener of the same dispatcher ignored\n",
                     operation);
        return;
    }
    semaphore_->Wait();
    owner_->store(self, std::memory_order_relaxed);
    held_ = true;
}

SemaphoreLock::~SemaphoreLock() {
    if (!held_) return;
    // Cleared before the release: afterwards the next holder may already have stored its id, and
    // this store would wipe it.
    owner_->store(std::thread::id(), std::memory_order_relaxed);
    semaphore_->Release();
}

} // namespace zorvo
