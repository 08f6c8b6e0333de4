// labels: thread
#include <zorvo/core/detail/AcquireOrBuild.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoResourceManager.h>

#include "support/FakeResource.h"

namespace {

using namespace zorvo;
using zorvo::test::FakeResource;
using zorvo::test::Gate;

// What the next ThrowingTexture is made with (AcquireOrBuild constructs it from a name only).
bool g_throwOther = false;
Gate* g_gate = nullptr;

// A texture-typed resource whose build throws, as a shader or texture build does when memory runs
// out while it generates text or decodes an image.
class ThrowingTexture : public FakeResource {
public:
    explicit ThrowingTexture(const char* name) : FakeResource(name, TypeTexture) {
        buildThrows = true;
        throwOther = g_throwOther;
        buildGate = g_gate;
    }
    using FakeResource::BuildError;
};

// Waits on `r`'s build on another thread for at most a few seconds. A wait that does not return
// in time is a failure; the build is then ended by hand so that the thread can be joined.
bool BuildWaitReturns(ThrowingTexture* r, bool& built) {
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::thread waiter([&] {
        result = r->WaitBuild();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool returned = done;
    if (!returned) r->BuildError(ErrUnknown);
    waiter.join();
    built = result;
    return returned;
}

class AcquireOrBuildTest : public testing::Test {
protected:
    void SetUp() override { zorvoResourceManager::New(); }
    void TearDown() override {
        g_throwOther = false;
        g_gate = nullptr;
        zorvoResourceManager::Delete();
    }
};

// A build that throws on the calling thread ends failed with its code and a log line; nothing
// escapes to the caller, and later acquisitions of the key share the failed resource and return
// from their waits.
TEST_F(AcquireOrBuildTest, ThrowingBuildEndsFailedAndLaterWaitsReturn) {
    struct Case {
        const char* name;
        bool other;
        uint16_t code;
    };
    const Case cases[] = {{"oom", false, ErrOutOfMemory}, {"other", true, ErrUnknown}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_throwOther = c.other;
        testing::internal::CaptureStdout();
        ThrowingTexture* first = nullptr;
        EXPECT_NO_THROW(first = AcquireOrBuild<ThrowingTexture>(c.name, TypeTexture));
        const std::string log = testing::internal::GetCapturedStdout();
        if (!first) {
            first = static_cast<ThrowingTexture*>(
                zorvoResourceManager::Instance().GetResource(c.name, TypeTexture, 1));
            ASSERT_NE(first, nullptr); // its first reference is the one the call hands back
        }
        EXPECT_EQ(log, std::string(c.name) + " : " + zorvo_errstr(static_cast<_ErrorCode>(c.code)) +
                           "\n");
        EXPECT_TRUE(first->IsBuidEnd());
        EXPECT_FALSE(first->IsBuidSuccess());
        EXPECT_EQ(first->GetErrorCode(), c.code);
        EXPECT_EQ(first->builds.load(), 1);

        ThrowingTexture* second = AcquireOrBuild<ThrowingTexture>(c.name, TypeTexture);
        ASSERT_EQ(second, first);
        EXPECT_EQ(first->ReferenceCount(), 2); // one per acquisition
        bool built = true;
        EXPECT_TRUE(BuildWaitReturns(second, built));
        EXPECT_FALSE(built);
        EXPECT_FALSE(second->WaitInitialize()); // no initialisation of a failed build
        EXPECT_EQ(first->initializes.load(), 0);
        EXPECT_EQ(first->builds.load(), 1);
        first->DecReference();
        second->DecReference();
    }
}

// Another thread that found the key registered and waits while the build runs (and throws) on
// the first thread returns once the build has failed.
TEST_F(AcquireOrBuildTest, WaiterDuringAThrowingBuildReturns) {
    Gate gate;
    g_gate = &gate;
    testing::internal::CaptureStdout();
    std::atomic<ThrowingTexture*> built{nullptr};
    std::atomic<bool> threw{false};
    std::thread builder([&] {
        try {
            built = AcquireOrBuild<ThrowingTexture>("shared", TypeTexture);
        } catch (...) {
            threw = true;
        }
    });
    zorvoResource* registered = nullptr;
    while (!(registered = zorvoResourceManager::Instance().GetResource("shared", TypeTexture, 1)))
        std::this_thread::yield();
    ThrowingTexture* waiting = AcquireOrBuild<ThrowingTexture>("shared", TypeTexture);
    ASSERT_EQ(waiting, registered);
    gate.Open();
    bool ok = true;
    EXPECT_TRUE(BuildWaitReturns(waiting, ok));
    builder.join();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(threw.load());
    EXPECT_FALSE(ok);
    EXPECT_EQ(waiting->GetErrorCode(), ErrOutOfMemory);
    EXPECT_EQ(built.load(), waiting);
    waiting->DecReference();
    if (ThrowingTexture* b = built.load()) b->DecReference();
}

} // namespace
