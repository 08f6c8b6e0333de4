// labels: thread
#include <zorvo/core/Semaphore.h>
#include <zorvo/core/Thread.h>
#include <zorvo/platform/detail/zorvoPlatformSemaphore.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

namespace {

using zorvo::JoinThread;
using zorvo::Semaphore;
using zorvo::SleepThread;
using zorvo::StartThread;
namespace platform = zorvo::platform;

// ---- Threads

// Runs function(argument) on `count` threads at once and joins them all.
void RunOnThreads(int count, uint32_t (*function)(void*), void* argument) {
    // The handles are collected first and joined only after the last start, so the threads can
    // overlap; joining inside the start loop would run them one by one. Once this returns, what
    // the threads wrote to the shared argument can be read without a lock.
    std::vector<void*> handles;
    for (int i = 0; i < count; ++i) {
        handles.push_back(StartThread(function, argument, 0, nullptr));
        EXPECT_NE(handles.back(), nullptr);
    }
    for (void* handle : handles) JoinThread(handle);
}

struct ThreadRecord {
    int input = 0;
    int output = 0;
    std::size_t stackSize = 0;
};

// Doubles the input to prove that the argument arrived, and reads back the size of its own stack
// from the running thread. If the attributes can't be had, stackSize stays 0 and the caller's
// check against PTHREAD_STACK_MIN fails.
uint32_t RecordThread(void* argument) {
    ThreadRecord* record = static_cast<ThreadRecord*>(argument);
    record->output = record->input * 2;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &record->stackSize);
        pthread_attr_destroy(&attributes);
    }
    return 7;
}

TEST(ThreadTest, RunsTheFunctionWithItsArgumentUntilJoined) {
    // 16 MiB + 1 lies above the usual 8 MiB default, so an ignored size shows.
    const uint32_t stackSizes[] = {0, 1, 100001, 256 * 1024, 16 * 1024 * 1024 + 1};
    // 1 lies far below the platform minimum and 100001 is no multiple of a page; both must still
    // start a thread with at least that much stack. The record may live on this stack because the
    // join ends the thread's use of it.
    for (uint32_t stackSize : stackSizes) {
        SCOPED_TRACE(stackSize);
        ThreadRecord record;
        record.input = 21;
        void* handle = StartThread(RecordThread, &record, stackSize, "worker");
        ASSERT_NE(handle, nullptr);
        JoinThread(handle);
        EXPECT_EQ(record.output, 42);
        EXPECT_GE(record.stackSize, static_cast<std::size_t>(PTHREAD_STACK_MIN));
        if (stackSize != 0) {
            EXPECT_GE(record.stackSize, stackSize);
        }
    }
}

TEST(ThreadTest, ThreadsRunSideBySide) {
    // Each thread waits for the next one to start, so all must be running at once.
    constexpr int kThreads = 6;
    struct Shared {
        std::atomic<int> started{0};
    } shared;
    // The plus sign turns the lambda without captures into the plain function pointer that
    // StartThread takes, so shared state travels through the void pointer.
    RunOnThreads(
        kThreads,
        +[](void* argument) -> uint32_t {
            Shared* s = static_cast<Shared*>(argument);
            s->started.fetch_add(1);
            // If the threads ran one after another, the first would wait here without end, as the
            // count could not reach 6.
            while (s->started.load() < kThreads) {
                SleepThread(1, 0);
            }
            return 0;
        },
        &shared);
    EXPECT_EQ(shared.started.load(), kThreads);
}

TEST(ThreadTest, NullFunctionAndNullHandleAreRefused) {
    int argument = 0;
    // No thread is started, so there is no handle to join; joining null has to return at once.
    EXPECT_EQ(StartThread(nullptr, &argument, 0, "none"), nullptr);
    JoinThread(nullptr);
}

TEST(ThreadTest, SleepNeverWaitsForANegativeTime) {
    // A negative time must not turn into a huge or endless wait.
    for (int32_t milliseconds : {0, -1, -1000, INT32_MIN}) {
        SleepThread(milliseconds, 0);
    }
    const auto before = std::chrono::steady_clock::now();
    SleepThread(5, 123);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(5));
}

// ---- Semaphores

TEST(SemaphoreTest, CountOfOneIsALock) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    struct Shared {
        Semaphore lock{1};
        int counter = 0; // guarded by lock only
    } shared;
    RunOnThreads(
        kThreads,
        +[](void* argument) -> uint32_t {
            Shared* s = static_cast<Shared*>(argument);
            for (int i = 0; i < kRounds; ++i) {
                s->lock.Wait();
                // A separate read and write of a plain int: two threads inside at once could lose
                // a step, and the total would fall short of 4 * 2000 = 8000.
                s->counter = s->counter + 1;
                s->lock.Release();
            }
            return 0;
        },
        &shared);
    EXPECT_EQ(shared.counter, kThreads * kRounds);
}

TEST(SemaphoreTest, CountAdmitsThatManyHoldersAtOnce) {
    constexpr int kCount = 3;
    constexpr int kThreads = 8;
    struct Shared {
        Semaphore slots{kCount};
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
    } shared;

    // The initial count is the maximum: the first kCount waits pass at once.
    for (int i = 0; i < kCount; ++i) {
        shared.slots.Wait();
    }
    for (int i = 0; i < kCount; ++i) {
        shared.slots.Release();
    }

    RunOnThreads(
        kThreads,
        +[](void* argument) -> uint32_t {
            Shared* s = static_cast<Shared*>(argument);
            for (int round = 0; round < 20; ++round) {
                s->slots.Wait();
                const int now = s->inside.fetch_add(1) + 1;
                int most = s->most.load();
                // A failed exchange loads the current maximum into most, so the loop ends either
                // when this thread's value is stored or when another thread has recorded one at
                // least as high.
                while (now > most && !s->most.compare_exchange_weak(most, now)) {}
                SleepThread(0, 0);
                // Leaves the count before giving the slot back. In the other order the next holder
                // could add itself while this one is still counted, and four might be seen for
                // three slots.
                s->inside.fetch_sub(1);
                s->slots.Release();
            }
            return 0;
        },
        &shared);
    // Whether holders overlap is up to the scheduler, so one is the only certain lower bound.
    EXPECT_GE(shared.most.load(), 1);
    EXPECT_LE(shared.most.load(), kCount);
}

TEST(SemaphoreTest, ReleaseBeyondTheMaximumIsIgnored) {
    struct Shared {
        Semaphore lock{1};
        std::atomic<bool> started{false};
        std::atomic<bool> released{false};
        // Written by the helper and read after the join, so it needs no atomic.
        bool sawRelease = false;
    } shared;
    shared.lock.Release(); // already at the maximum: ignored
    shared.lock.Wait();    // takes the only count

    // Had the extra Release counted, the helper's Wait would pass before `released` is set.
    void* handle = StartThread(
        +[](void* argument) -> uint32_t {
            Shared* s = static_cast<Shared*>(argument);
            s->started.store(true);
            s->lock.Wait();
            s->sawRelease = s->released.load();
            s->lock.Release();
            return 0;
        },
        &shared, 0, nullptr);
    ASSERT_NE(handle, nullptr);
    // The started flag shows only that the helper runs; the sleep gives it time to reach its Wait.
    // If it comes late, the result is still true, because released is set before the Release that
    // lets it through.
    while (!shared.started.load()) {
        SleepThread(1, 0);
    }
    SleepThread(20, 0);
    shared.released.store(true);
    shared.lock.Release();
    JoinThread(handle);
    EXPECT_TRUE(shared.sawRelease);
}

// No semaphore behind it: every Wait returns at once, however many there are and without any
// Release, so all threads pass all their waits (a real semaphore of count 0 would hold them all).
TEST(SemaphoreTest, CountBelowOneNeverBlocks) {
    for (int32_t count : {0, -1}) {
        SCOPED_TRACE(count);
        Semaphore none(count);
        none.Release(); // does nothing
        constexpr int kThreads = 4, kWaits = 50;
        // Atomic because nothing keeps the threads apart here; 4 threads with 50 waits each must
        // bring it to 200.
        std::atomic<int> passed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kWaits; ++i) {
                    none.Wait();
                    ++passed;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(passed.load(), kThreads * kWaits);
    }
}

TEST(PlatformSemaphoreTest, CountsBetweenZeroAndTheMaximum) {
    // Created full with a maximum of 2, it takes two waits to reach zero. Of the four releases
    // further down two count and two are refused, so again just two waits pass.
    platform::SemaphoreHandle* semaphore = platform::CreateSemaphore(2);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_FALSE(platform::ReleaseSemaphore(semaphore)); // starts full
    EXPECT_TRUE(platform::TryWaitSemaphore(semaphore));
    EXPECT_TRUE(platform::TryWaitSemaphore(semaphore));
    EXPECT_FALSE(platform::TryWaitSemaphore(semaphore));

    EXPECT_TRUE(platform::ReleaseSemaphore(semaphore));
    EXPECT_TRUE(platform::ReleaseSemaphore(semaphore));
    EXPECT_FALSE(platform::ReleaseSemaphore(semaphore));
    EXPECT_FALSE(platform::ReleaseSemaphore(semaphore));
    EXPECT_TRUE(platform::TryWaitSemaphore(semaphore));
    EXPECT_TRUE(platform::TryWaitSemaphore(semaphore));
    EXPECT_FALSE(platform::TryWaitSemaphore(semaphore));

    platform::WaitSemaphore(nullptr);
    platform::DestroySemaphore(semaphore);
}

TEST(PlatformSemaphoreTest, CountBelowOneGivesNoSemaphore) {
    // The null that a count below one gives can be passed on to the other calls: a wait returns,
    // the try and the release report false, and the destroy call returns.
    EXPECT_EQ(platform::CreateSemaphore(0), nullptr);
    EXPECT_EQ(platform::CreateSemaphore(-5), nullptr);
    EXPECT_FALSE(platform::TryWaitSemaphore(nullptr));
    EXPECT_FALSE(platform::ReleaseSemaphore(nullptr));
    platform::WaitSemaphore(nullptr);
    platform::DestroySemaphore(nullptr);
}

} // namespace
