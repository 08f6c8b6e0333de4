/*
 * Supplies a monotonic nanosecond count from the system clock, or from a hook when one is
 * installed.
 */
#include <zorvo/platform/detail/zorvoPlatformTime.h>

#include <atomic>
#include <ctime>

namespace zorvo::platform {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

std::atomic<int64_t (*)()> g_counterHook{nullptr};

} // namespace

int64_t PerformanceCounter() noexcept {
    // The pointer is loaded once, so the hook tested is the hook called even if another thread
    // resets it meanwhile.
    if (int64_t(*hook)() = g_counterHook.load(std::memory_order_acquire)) {
        return hook();
    }
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    // 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

int64_t PerformanceFrequency() noexcept { return kNanosecondsPerSecond; }

void SetCounterHookForTesting(int64_t (*hook)()) noexcept {
    g_counterHook.store(hook, std::memory_order_release);
}

} // namespace zorvo::platform
