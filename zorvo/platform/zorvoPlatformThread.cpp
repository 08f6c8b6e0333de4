/*
 * Starts and joins pthreads and puts the calling thread to sleep. StartThread allocates a handle
 * that carries the function and its argument to ThreadEntry, and JoinThread frees it. Each started
 * thread therefore needs exactly one JoinThread, after which its handle is invalid.
 */
#include <zorvo/platform/detail/zorvoPlatformThread.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <ctime>
#include <new>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace zorvo::platform {

struct ThreadHandle {
    pthread_t thread{};
    ThreadFunction function = nullptr;
    void* argument = nullptr;
};

namespace {

void* ThreadEntry(void* context) {
    // The handle outlives the thread: it is freed only after the join.
    const ThreadHandle* handle = static_cast<const ThreadHandle*>(context);
    handle->function(handle->argument);
    return nullptr;
}

// pthread_attr_setstacksize may reject sizes below the minimum or off a page boundary, so both are
// corrected first. With 4096-byte pages and a minimum of 16384, a request for 20000 becomes 20480.
std::size_t UsableStackSize(uint32_t requested) {
    std::size_t size = requested;
    const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    if (size < minimum) {
        size = minimum;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) {
        const std::size_t pageSize = static_cast<std::size_t>(page);
        size = (size + pageSize - 1) / pageSize * pageSize;
    }
    return size;
}

} // namespace

ThreadHandle* StartThread(ThreadFunction function, void* argument, uint32_t stackSize) noexcept {
    if (!function) {
        return nullptr;
    }
    ThreadHandle* handle = new (std::nothrow) ThreadHandle;
    if (!handle) {
        return nullptr;
    }
    // Both fields must be set before pthread_create, as the new thread may read them at once.
    handle->function = function;
    handle->argument = argument;

    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        delete handle;
        return nullptr;
    }
    bool started = true;
    // A stackSize of 0 keeps the default stack size of the system.
    if (stackSize != 0 &&
        ::pthread_attr_setstacksize(&attributes, UsableStackSize(stackSize)) != 0) {
        started = false;
    }
    if (started && ::pthread_create(&handle->thread, &attributes, ThreadEntry, handle) != 0) {
        started = false;
    }
    ::pthread_attr_destroy(&attributes);
    if (!started) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void JoinThread(ThreadHandle* thread) noexcept {
    if (!thread) {
        return;
    }
    ::pthread_join(thread->thread, nullptr);
    delete thread;
}

void SleepMilliseconds(int32_t milliseconds) noexcept {
    if (milliseconds <= 0) {
        ::sched_yield();
        return;
    }
    timespec remaining{};
    remaining.tv_sec = milliseconds / 1000;
    // Splitting keeps tv_nsec below one billion: 1500 ms becomes 1 s and 500000000 ns.
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // When a signal interrupts the sleep, nanosleep stores the time left in the same variable, so
    // the loop sleeps only for the rest.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {}
}

} // namespace zorvo::platform
