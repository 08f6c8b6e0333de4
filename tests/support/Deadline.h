#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace zorvo::test {

// Polls `done` every millisecond for up to `seconds`. A wait that never ends would keep the test
// until ctest's timeout, and the resource manager's shut-down would hang joining its builder
// thread; the process ends failed at once instead, naming `what`.
inline void AwaitOrExit(const std::function<bool()>& done, const char* what, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "%s: still waiting after %d s\n", what, seconds);
            std::fflush(stderr);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs `call` on a thread of its own and waits for it as above: for a call that may block.
inline void RunOrExit(const std::function<void()>& call, const char* what, int seconds = 30) {
    bool finished = false;
    std::mutex mutex;
    std::thread runner([&] {
        call();
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    });
    AwaitOrExit(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return finished;
        },
        what, seconds);
    runner.join();
}

} // namespace zorvo::test
