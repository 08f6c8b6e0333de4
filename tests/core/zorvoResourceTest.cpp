// labels: thread
#include <zorvo/core/zorvoResource.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoResourceManager.h>

#include "support/FakeResource.h"

namespace {

using namespace zorvo;
using zorvo::test::FakeResource;

std::string Captured(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

TEST(Resource, OriginalStartsUnloadedWithItsOwnRecord) {
    FakeResource r("hero", TypeFigure);
    EXPECT_EQ(r.GetState(), 0u);
    EXPECT_EQ(r.ReferenceCount(), 0);
    EXPECT_EQ(r.GetErrorCode(), 0x8000);
    EXPECT_EQ(r.InstanceID(), 1);
    EXPECT_EQ(r.InstanceCount(), 1);
    EXPECT_TRUE(r.IsOriginal());
    EXPECT_EQ(r.Original(), &r);
    EXPECT_STREQ(r.ResourceName(), "hero");
    r.SetResourceName("renamed"); // the first copy is freed (the leak checker would see it)
    EXPECT_STREQ(r.ResourceName(), "renamed");
}

TEST(Resource, OutcomesSetBitsStoreCodesAndLog) {
    FakeResource r("hero.zorf;1", TypeFigure);
    EXPECT_EQ(Captured([&] { r.BuildError(ErrFileNotFound); }), "hero.zorf;1 : File not found\n");
    EXPECT_TRUE(r.IsBuidEnd());
    EXPECT_FALSE(r.IsBuidSuccess());
    EXPECT_EQ(r.GetErrorCode(), 0x8001);

    EXPECT_EQ(Captured([&] { r.InitializeError("compile log: 100% {} broken\n"); }),
              "compile log: 100% {} broken\n");
    EXPECT_TRUE(r.IsInitializeEnd());
    EXPECT_FALSE(r.IsInitializeSuccess());
    EXPECT_EQ(r.GetErrorCode(), 0x800B);

    EXPECT_EQ(Captured([&] { r.ShaderError(); }), "");
    EXPECT_EQ(r.GetErrorCode(), 0x8008);
    EXPECT_EQ(r.GetState(), StateBuildEnd | StateInitializeEnd);

    FakeResource ok("ok", TypeFigure);
    EXPECT_EQ(Captured([&] {
                  ok.BuildSuccess();
                  ok.InitializeSuccess();
              }),
              "");
    EXPECT_EQ(ok.GetState(), StateBuildEnd | StateBuildOk | StateInitializeEnd | StateInitializeOk);
    EXPECT_EQ(ok.GetErrorCode(), 0x8000);
    ok.Uninitialize();
    EXPECT_EQ(ok.GetState(), StateBuildEnd | StateBuildOk);
    ok.SetState(0x30);
    EXPECT_TRUE(ok.CheckState(0x10));
    ok.ResetState(0x10);
    EXPECT_FALSE(ok.CheckState(0x10));
    EXPECT_TRUE(ok.CheckState(0x20));
}

TEST(Resource, WaitBuildBlocksUntilAnotherThreadEndsTheBuild) {
    FakeResource r("hero", TypeFigure);
    std::thread builder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.Build();
    });
    EXPECT_TRUE(r.WaitBuild());
    EXPECT_EQ(r.payload, 42); // the build's writes are visible once its end bit is seen
    builder.join();
    EXPECT_TRUE(r.WaitInitialize());
    EXPECT_TRUE(r.WaitInitialize());
    EXPECT_EQ(r.initializes.load(), 1);
}

TEST(Resource, InitializeOfFailedOriginalsIsSkippedOrRepeated) {
    FakeResource broken("broken", TypeFigure);
    broken.buildOk = false;
    Captured([&] { broken.Build(); });
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(broken.WaitInitialize()); }), "");
    EXPECT_EQ(broken.initializes.load(), 0);

    // A failed initialise runs again at every wait.
    FakeResource flaky("flaky", TypeFigure);
    flaky.initializeOk = false;
    flaky.Build();
    Captured([&] {
        EXPECT_FALSE(flaky.WaitInitialize());
        EXPECT_FALSE(flaky.WaitInitialize());
    });
    EXPECT_EQ(flaky.initializes.load(), 2);
}

TEST(Resource, ClonesNumberUpwardAndShareTheRecord) {
    auto* original = new FakeResource("hero", TypeFigure);
    auto* first = new FakeResource(original);
    auto* second = new FakeResource(first); // a clone of a clone clones the original
    EXPECT_EQ(first->InstanceID(), 2);
    EXPECT_EQ(second->InstanceID(), 3);
    EXPECT_EQ(second->Original(), original);
    EXPECT_FALSE(first->IsOriginal());
    EXPECT_EQ(original->InstanceCount(), 3);
    EXPECT_STREQ(second->ResourceName(), "hero");
    delete first;
    auto* third = new FakeResource(original);
    EXPECT_EQ(third->InstanceID(), 4); // numbers are never reused
    EXPECT_EQ(original->InstanceCount(), 3);
    delete original; // the record lives while clones do
    EXPECT_STREQ(third->ResourceName(), "hero");
    delete second;
    delete third;
}

TEST(Resource, CloneCompletesFromItsOriginal) {
    FakeResource original("hero", TypeFigure);
    FakeResource clone(&original);
    std::thread builder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        original.Build();
    });
    EXPECT_TRUE(clone.WaitBuild()); // waits for the original, then copies its results
    builder.join();
    EXPECT_EQ(clone.payload, 42);
    EXPECT_EQ(clone.buildCloneCalls.load(), 1);
    EXPECT_TRUE(clone.WaitInitialize());
    EXPECT_EQ(original.initializes.load(), 1); // the original uploads, the clone takes it over
    EXPECT_EQ(clone.initializes.load(), 0);
    EXPECT_EQ(clone.gpuCloneCalls.load(), 1);
}

// A clone whose first wait is its initialise wait takes the build results too: it never ends
// initialised but unbuilt.
TEST(Resource, ACloneFirstWaitedForInitialisedIsBuiltToo) {
    FakeResource original("hero", TypeFigure);
    original.Build();
    FakeResource clone(&original);
    EXPECT_TRUE(clone.WaitInitialize());
    EXPECT_TRUE(clone.IsBuidSuccess());
    EXPECT_EQ(clone.payload, 42);
    EXPECT_EQ(clone.buildCloneCalls.load(), 1);
    EXPECT_EQ(clone.gpuCloneCalls.load(), 1);
    EXPECT_TRUE(clone.WaitBuild());
    EXPECT_EQ(clone.buildCloneCalls.load(), 1);

    // A completion of the build that fails leaves the GPU state alone.
    FakeResource failing(&original);
    failing.cloneBuildThrows = true;
    const std::string log = Captured([&] { EXPECT_FALSE(failing.WaitInitialize()); });
    EXPECT_EQ(log, "hero : Failed to allocate main memory\n");
    EXPECT_EQ(failing.gpuCloneCalls.load(), 0);
    EXPECT_FALSE(failing.IsInitializeEnd());
}

// A clone of an original whose build failed fails once, logged; later waits give the same
// answer without a new line.
TEST(Resource, CloneOfAFailedOriginalFailsOnce) {
    FakeResource original("hero.zorf;1", TypeFigure);
    original.buildOk = false;
    FakeResource clone(&original);
    Captured([&] { original.Build(); });
    const std::string line = "hero.zorf;1 : Failed to clone resource\n";
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(clone.WaitBuild()); }), line);
    EXPECT_EQ(clone.GetErrorCode(), 0x8006);
    EXPECT_TRUE(clone.IsBuidEnd());
    EXPECT_EQ(Captured([&] {
                  EXPECT_FALSE(clone.WaitBuild());
                  EXPECT_FALSE(clone.WaitInitialize());
              }),
              "");
    EXPECT_EQ(clone.buildCloneCalls.load(), 0);
    EXPECT_EQ(clone.GetErrorCode(), 0x8006);

    FakeResource gpuOriginal("gpu", TypeFigure);
    gpuOriginal.initializeOk = false;
    gpuOriginal.Build();
    FakeResource gpuClone(&gpuOriginal);
    EXPECT_TRUE(gpuClone.WaitBuild());
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(gpuClone.WaitInitialize()); }),
              "gpu : Invalid file format\ngpu : Failed to clone resource\n");
    EXPECT_TRUE(gpuClone.IsInitializeEnd());
    EXPECT_EQ(gpuClone.GetErrorCode(), 0x8006);
}

// A clone's completion that throws (memory ran out while copying) fails that clone, logged,
// instead of leaving the wait that ran it; the original is unharmed. A failed completion of the
// build results stands: later waits answer it and do not run it again. A failed GPU half is
// taken again at the next wait, as an original's failed initialisation is.
TEST(Resource, AThrowingCloneCompletionFailsTheCloneOnly) {
    struct Case {
        const char* name;
        bool inBuild, other;
        uint16_t code;
    };
    const Case cases[] = {{"build_oom", true, false, ErrOutOfMemory},
                          {"build_other", true, true, ErrUnknown},
                          {"gpu_oom", false, false, ErrOutOfMemory},
                          {"gpu_other", false, true, ErrUnknown}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeResource original(c.name, TypeFigure);
        original.Build();
        FakeResource clone(&original);
        clone.cloneBuildThrows = c.inBuild;
        clone.cloneGpuThrows = !c.inBuild;
        clone.throwOther = c.other;
        bool built = true, initialized = true;
        const std::string log = Captured([&] {
            EXPECT_NO_THROW(built = clone.WaitBuild());
            if (built) {
                EXPECT_NO_THROW(initialized = clone.WaitInitialize());
            }
        });
        EXPECT_EQ(log, std::string(c.name) + " : " + zorvo_errstr(static_cast<_ErrorCode>(c.code)) +
                           "\n");
        EXPECT_EQ(built, !c.inBuild);
        if (!c.inBuild) {
            EXPECT_FALSE(initialized);
        }
        EXPECT_EQ(clone.GetErrorCode(), c.code);
        EXPECT_TRUE(c.inBuild ? clone.IsBuidEnd() : clone.IsInitializeEnd());
        EXPECT_FALSE(c.inBuild ? clone.IsBuidSuccess() : clone.IsInitializeSuccess());
        EXPECT_TRUE(original.IsBuidSuccess());
        EXPECT_EQ(original.GetErrorCode(), ErrNone);
        clone.cloneBuildThrows = clone.cloneGpuThrows = false;
        const std::string later = Captured([&] {
            EXPECT_EQ(clone.WaitBuild(), !c.inBuild);
            EXPECT_EQ(clone.WaitInitialize(), !c.inBuild);
        });
        EXPECT_EQ(later, "");
        EXPECT_EQ(clone.buildCloneCalls.load(), 1);
        EXPECT_EQ(clone.gpuCloneCalls.load(), c.inBuild ? 0 : 2);
        if (c.inBuild) {
            EXPECT_EQ(clone.GetErrorCode(), c.code);
        }
    }
}

TEST(Resource, ReferenceCountWithoutAManagerOnlyCounts) {
    ASSERT_FALSE(zorvoResourceManager::HasInstance());
    FakeResource r("hero", TypeFigure);
    r.IncReference();
    EXPECT_EQ(Captured([&] { r.DecReference(); }), "");
    EXPECT_EQ(r.ReferenceCount(), 0);
}

// A release with no reference held is the caller's fault (a double release): it is reported and
// changes nothing, so the next reference counts from 0 and a registered resource is not asked
// for a second deletion.
TEST(Resource, AnOverReleaseIsReportedAndChangesNothing) {
    const std::string line = "hero : reference released with no reference held (count 0)\n";
    FakeResource r("hero", TypeFigure);
    EXPECT_EQ(Captured([&] { r.DecReference(); }), line);
    EXPECT_EQ(r.ReferenceCount(), 0);
    r.IncReference();
    EXPECT_EQ(r.ReferenceCount(), 1);

    zorvoResourceManager::New();
    auto* registered = new FakeResource("hero", TypeFigure);
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(registered));
    EXPECT_EQ(Captured([&] { registered->DecReference(); }), "");
    EXPECT_EQ(Captured([&] { registered->DecReference(); }), line);
    EXPECT_EQ(registered->ReferenceCount(), 0);
    zorvoResourceManager::Instance().DeleteDaemon();
    EXPECT_EQ(zorvoResourceManager::Instance().GetResource("hero", TypeFigure, 1), nullptr);
    zorvoResourceManager::Delete();
}

// Sharing is by cloning: a copy would take the shared record without the original's say.
static_assert(!std::is_copy_constructible_v<FakeResource>);
static_assert(!std::is_copy_assignable_v<FakeResource>);
static_assert(!std::is_copy_constructible_v<zorvoResource>);

} // namespace
