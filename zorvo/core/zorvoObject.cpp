/*
 * Backs class-level new and delete with malloc and free, and can postpone the frees for a while.
 * During deferral, deleted storage is collected in a mutex-guarded list, which EndDeferredFree
 * takes over and releases. Destructors still run at the time of the delete; only the memory
 * outlives it.
 */
#include <zorvo/core/zorvoObject.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace zorvo {
namespace {

std::atomic<bool> g_deferFree{false};
std::mutex g_deferredMutex;
std::vector<void*> g_deferred;

void FreeObject(void* p) noexcept {
    if (p && g_deferFree.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_deferredMutex);
        // Checked again under the lock because EndDeferredFree may have emptied the list since the
        // first test; a pointer added after that would not be freed by that call.
        if (g_deferFree.load(std::memory_order_relaxed)) {
            try {
                g_deferred.push_back(p);
                return;
            } catch (...) {
                // No room to keep it: freed now, as without deferral.
            }
        }
    }
    std::free(p);
}

} // namespace

zorvoObject::~zorvoObject() = default;

// A request for 0 bytes becomes 1, since malloc(0) may return null and null means failure here.
void* zorvoObject::operator new(std::size_t size) noexcept { return std::malloc(size ? size : 1); }
void* zorvoObject::operator new[](std::size_t size) noexcept {
    return std::malloc(size ? size : 1);
}
void* zorvoObject::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void* zorvoObject::operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void zorvoObject::operator delete(void* p) noexcept { FreeObject(p); }
void zorvoObject::operator delete[](void* p) noexcept { FreeObject(p); }
void zorvoObject::operator delete(void* p, const std::nothrow_t&) noexcept { FreeObject(p); }
void zorvoObject::operator delete[](void* p, const std::nothrow_t&) noexcept { FreeObject(p); }

void zorvoObject::BeginDeferredFree(std::size_t expected) {
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    try {
        // Reserving up front avoids reallocations while objects are being deleted, up to the
        // expected count.
        g_deferred.reserve(expected);
    } catch (...) {
        // Deferral still works for as many as fit.
    }
    g_deferFree.store(true, std::memory_order_release);
}

void zorvoObject::EndDeferredFree() {
    std::vector<void*> deferred;
    {
        std::lock_guard<std::mutex> lock(g_deferredMutex);
        g_deferFree.store(false, std::memory_order_release);
        deferred.swap(g_deferred);
    }
    // Freed from the local list after the lock is released, so other threads' deletes do not wait
    // for the whole batch.
    for (void* p : deferred) std::free(p);
}

} // namespace zorvo
