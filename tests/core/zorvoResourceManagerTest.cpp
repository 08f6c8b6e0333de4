// labels: thread
#include <zorvo/core/zorvoResourceManager.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResource.h>
#include <zorvo/core/zorvoResourcePath.h>
#include <zorvo/platform/zorvoPlatformMemory.h>

#include "support/Deadline.h"
#include "support/FakeResource.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using zorvo::test::AwaitOrExit;
using zorvo::test::Events;
using zorvo::test::FakeResource;
using zorvo::test::Gate;
using zorvo::test::RunOrExit;

using Log = std::vector<std::string>;

class ResourceManager : public testing::Test {
protected:
    void SetUp() override {
        zorvoResourceManager::New();
        Events().Take();
    }
    void TearDown() override { zorvoResourceManager::Delete(); }

    static zorvoResourceManager& Manager() { return zorvoResourceManager::Instance(); }

    // Constructed, registered (one reference) and, when asked, queued, as the creator does.
    static FakeResource* Make(const std::string& name, uint32_t type, bool queue = false) {
        auto* r = new FakeResource(name, type);
        if (queue) Manager().BuildResource(r);
        EXPECT_TRUE(Manager().AddResource(r));
        return r;
    }
    static FakeResource* MakeClone(FakeResource* original) {
        auto* r = new FakeResource(original);
        EXPECT_TRUE(Manager().AddResource(r));
        return r;
    }
};

TEST_F(ResourceManager, SingletonLifecycle) {
    EXPECT_TRUE(zorvoResourceManager::HasInstance());
    zorvoResourceManager* first = &Manager();
    zorvoResourceManager::New(); // a second New keeps the instance
    EXPECT_EQ(&Manager(), first);
    zorvoResourceManager::Delete();
    EXPECT_FALSE(zorvoResourceManager::HasInstance());
    zorvoResourceManager::Delete(); // nothing to delete
    zorvoResourceManager::New();
    EXPECT_TRUE(zorvoResourceManager::HasInstance());
}

TEST_F(ResourceManager, RegistersOncePerKeyAndFindsByInstance) {
    FakeResource* hero = Make("hero", TypeFigure);
    EXPECT_EQ(hero->ReferenceCount(), 1);
    auto* duplicate = new FakeResource("hero", TypeFigure);
    EXPECT_FALSE(Manager().AddResource(duplicate));
    EXPECT_EQ(hero->ReferenceCount(), 1);
    EXPECT_EQ(duplicate->ReferenceCount(), 0);
    delete duplicate;

    FakeResource* clone = MakeClone(hero);
    EXPECT_EQ(Manager().GetResource("hero", TypeFigure, 1), hero);
    EXPECT_EQ(Manager().GetResource("hero.zorf", 0, 1), hero);
    EXPECT_EQ(Manager().GetResource("hero", TypeFigure, 2), clone);
    EXPECT_EQ(Manager().GetResource("hero", TypeFigure, 3), nullptr);
    EXPECT_EQ(Manager().GetResource("hero", TypeTexture, 1), nullptr);
    EXPECT_EQ(clone->ReferenceCount(), 1); // a look-up adds nothing

    EXPECT_EQ(Manager().AcquireResource("hero", TypeFigure, 2), clone);
    EXPECT_EQ(clone->ReferenceCount(), 2);
    EXPECT_EQ(Manager().AcquireResource("nobody", TypeFigure, 1), nullptr);
    clone->DecReference();
}

TEST_F(ResourceManager, NamesThatFormNoKeyAreRefused) {
    const std::string longName(300, 'n');
    auto* r = new FakeResource(longName, TypeFigure);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Manager().AddResource(r));
    EXPECT_EQ(Manager().GetResource(longName.c_str(), TypeFigure, 1), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r->ReferenceCount(), 0);
    delete r;
    EXPECT_FALSE(Manager().AddResource(nullptr));
}

TEST_F(ResourceManager, DeletionWaitsForTheDeletionStep) {
    FakeResource* hero = Make("hero", TypeFigure);
    FakeResource* idle = Make("idle", TypeFigure);
    idle->DecReference(); // registered with a count of 0
    Events().Take();
    hero->DecReference();
    EXPECT_TRUE(Events().Take().empty()); // not deleted inside the call
    EXPECT_EQ(Manager().GetResource("hero", TypeFigure, 1), hero);
    EXPECT_FALSE(Manager().DeleteDaemon());
    // Every unreferenced resource goes in the step that follows a count reaching 0.
    Log events = Events().Take();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (Log{"delete hero", "delete idle"}));
    EXPECT_EQ(Manager().GetResource("hero", TypeFigure, 1), nullptr);
}

TEST_F(ResourceManager, NothingIsDeletedUnlessACountReachedZero) {
    // A release before registration is an over-release: reported, the count stays 0, so the
    // registration's reference keeps the resource and no count has reached 0.
    auto* quiet = new FakeResource("quiet", TypeFigure);
    testing::internal::CaptureStdout();
    quiet->DecReference();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "quiet : reference released with no reference held (count 0)\n");
    ASSERT_TRUE(Manager().AddResource(quiet));
    EXPECT_EQ(quiet->ReferenceCount(), 1);
    EXPECT_FALSE(Manager().DeleteDaemon());
    EXPECT_TRUE(Events().Take().empty());
    EXPECT_EQ(Manager().GetResource("quiet", TypeFigure, 1), quiet);
    // The next count that reaches 0 lets the step collect that resource only.
    Make("other", TypeFigure)->DecReference();
    Manager().DeleteDaemon();
    EXPECT_EQ(Events().Take(), (Log{"delete other"}));
    EXPECT_EQ(Manager().GetResource("quiet", TypeFigure, 1), quiet);
}

TEST_F(ResourceManager, OriginalStaysWhileClonesShareIt) {
    FakeResource* hero = Make("hero", TypeFigure);
    FakeResource* clone = MakeClone(hero);
    hero->DecReference();
    Manager().DeleteDaemon();
    EXPECT_TRUE(Events().Take().empty());
    EXPECT_EQ(Manager().GetResource("hero", TypeFigure, 1), hero);
    clone->DecReference();
    Manager().DeleteDaemon(); // the clone, then the original it no longer shares
    EXPECT_EQ(Events().Take(), (Log{"delete hero;2", "delete hero"}));
}

TEST_F(ResourceManager, ReferencesDroppedByDeletedResourcesTakeEffectInTheSameStep) {
    FakeResource* skin = Make("skin", TypeTexture);
    FakeResource* face = Make("face", TypeTexture);
    FakeResource* hero = Make("hero", TypeFigure);
    hero->Hold(skin);
    hero->Hold(face);
    skin->DecReference();
    face->DecReference();
    Manager().DeleteDaemon();
    EXPECT_TRUE(Events().Take().empty()); // the figure still holds them
    hero->DecReference();
    EXPECT_FALSE(Manager().DeleteDaemon());
    Log events = Events().Take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "delete hero"); // first the holder, then what it held
    std::sort(events.begin() + 1, events.end());
    EXPECT_EQ(events, (Log{"delete hero", "delete face", "delete skin"}));
}

TEST_F(ResourceManager, BuildsRunOnTheBuilderThreadInQueueOrder) {
    std::vector<FakeResource*> queued;
    for (int i = 0; i < 8; ++i) queued.push_back(Make("r" + std::to_string(i), TypeTexture, true));
    for (FakeResource* r : queued) EXPECT_TRUE(r->WaitBuild());
    const Log events = Events().Take();
    ASSERT_EQ(events.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(events[i], "build r" + std::to_string(i));
    for (FakeResource* r : queued) {
        EXPECT_NE(r->buildThread.load(), std::this_thread::get_id());
        EXPECT_EQ(r->buildThread.load(), queued[0]->buildThread.load());
    }
    // A failed build is recorded in the resource and the builder goes on.
    FakeResource* broken = Make("broken", TypeTexture);
    broken->buildOk = false;
    FakeResource* after = Make("after", TypeTexture);
    testing::internal::CaptureStdout();
    Manager().BuildResource(broken);
    Manager().BuildResource(after);
    EXPECT_FALSE(broken->WaitBuild());
    EXPECT_TRUE(after->WaitBuild());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "broken : File not found\n");
    EXPECT_EQ(broken->GetErrorCode(), 0x8001);
}

// An exception out of a build or an initialisation (memory ran out inside a library) fails that
// resource, logged, and the builder thread goes on with the queue.
TEST_F(ResourceManager, ThrowingBuildsAndInitialisationsFailTheirResourceOnly) {
    struct Case {
        const char* name;
        bool inBuild, other;
        uint16_t code;
    };
    const Case cases[] = {{"build_oom", true, false, ErrOutOfMemory},
                          {"build_other", true, true, ErrUnknown},
                          {"init_oom", false, false, ErrOutOfMemory},
                          {"init_other", false, true, ErrUnknown}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeResource* r = Make(c.name, TypeTexture);
        r->buildThrows = c.inBuild;
        r->initializeThrows = !c.inBuild;
        r->throwOther = c.other;
        testing::internal::CaptureStdout();
        Manager().BuildResource(r);
        FakeResource* next = Make(std::string(c.name) + "_next", TypeTexture, true);
        EXPECT_TRUE(next->WaitBuild()); // queued after the throwing build
        EXPECT_FALSE(r->WaitInitialize());
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log, std::string(c.name) + " : " + zorvo_errstr(static_cast<_ErrorCode>(c.code)) +
                           "\n");
        EXPECT_EQ(r->GetErrorCode(), c.code);
        EXPECT_EQ(r->IsBuidSuccess(), !c.inBuild);
        EXPECT_TRUE(r->IsBuidEnd());
        EXPECT_EQ(r->IsInitializeEnd(), !c.inBuild);
        EXPECT_FALSE(r->IsInitializeSuccess());
    }
}

TEST_F(ResourceManager, BuiltResourcesAreNotQueuedAgain) {
    FakeResource* r = Make("once", TypeTexture, true);
    ASSERT_TRUE(r->WaitBuild());
    Manager().BuildResource(r);
    Manager().BuildResource(nullptr);
    FakeResource* marker = Make("marker", TypeTexture, true);
    ASSERT_TRUE(marker->WaitBuild()); // everything queued before it has run
    EXPECT_EQ(r->builds.load(), 1);
}

// A clone whose Build has a branch for clones (as the shader's waits for the build there).
class WaitingClone : public FakeResource {
public:
    using FakeResource::FakeResource;
    void Build() override {
        if (!IsOriginal()) {
            WaitBuild();
            return;
        }
        FakeResource::Build();
    }
};

// A queue entry for a clone completes the clone from its original, whatever the clone's Build
// does, and every later wait on it returns: before or after the original's build, for a clone
// whose Build does nothing of its own and for one whose Build waits for itself.
TEST_F(ResourceManager, AQueuedCloneIsCompletedFromItsOriginal) {
    for (const bool originalFirst : {true, false}) {
        for (const bool waitingBuild : {false, true}) {
            SCOPED_TRACE(std::to_string(originalFirst) + std::to_string(waitingBuild));
            const std::string name =
                "q" + std::to_string(originalFirst) + std::to_string(waitingBuild);
            FakeResource* original = waitingBuild ? new WaitingClone(name, TypeShader)
                                                  : new FakeResource(name, TypeShader);
            Gate gate;
            original->buildGate = &gate;
            if (originalFirst) Manager().BuildResource(original);
            ASSERT_TRUE(Manager().AddResource(original));
            FakeResource* clone =
                waitingBuild ? new WaitingClone(original) : new FakeResource(original);
            ASSERT_TRUE(Manager().AddResource(clone));
            Manager().BuildResource(clone);
            if (!originalFirst) Manager().BuildResource(original);
            gate.Open();
            bool built = false;
            RunOrExit([&] { built = clone->WaitBuild(); }, "a wait on a queued clone", 20);
            EXPECT_TRUE(built);
            EXPECT_EQ(clone->payload, 42);
            EXPECT_EQ(clone->buildCloneCalls.load(), 1);
            EXPECT_EQ(clone->builds.load(), 0);
            RunOrExit([&] { built = clone->WaitBuild() && clone->WaitInitialize(); },
                      "a later wait on the clone", 20);
            EXPECT_TRUE(built);
            EXPECT_EQ(original->builds.load(), 1);
        }
    }
}

// A queued clone whose original nobody queued (its owner's code builds it) holds up no build
// queued behind it; it completes at its first wait once the original is built.
TEST_F(ResourceManager, AQueuedCloneOfAnUnqueuedOriginalHoldsUpNoBuild) {
    FakeResource* original = Make("owned", TypeTexture); // registered, never queued
    FakeResource* clone = MakeClone(original);
    Manager().BuildResource(clone);
    FakeResource* marker = Make("marker", TypeTexture, true);
    bool built = false;
    RunOrExit([&] { built = marker->WaitBuild(); }, "a build queued behind the clone", 20);
    EXPECT_TRUE(built);
    EXPECT_FALSE(original->IsBuidEnd());
    Manager().BuildResource(original);
    RunOrExit([&] { built = clone->WaitBuild(); }, "the clone's wait", 20);
    EXPECT_TRUE(built);
    EXPECT_EQ(clone->payload, 42);
    EXPECT_EQ(clone->buildCloneCalls.load(), 1);
    EXPECT_EQ(original->builds.load(), 1);
}

TEST_F(ResourceManager, ResourceIsNotDeletedWhileItsBuildIsQueuedOrRunning) {
    Gate gate;
    FakeResource* blocker = Make("blocker", TypeTexture);
    blocker->buildGate = &gate;
    FakeResource* waiting = Make("waiting", TypeTexture);
    Manager().BuildResource(blocker);
    Manager().BuildResource(waiting);
    blocker->DecReference();
    waiting->DecReference();
    EXPECT_FALSE(Manager().DeleteDaemon());
    EXPECT_TRUE(Events().Take().empty());
    EXPECT_EQ(Manager().GetResource("waiting", TypeTexture, 1), waiting);
    gate.Open();
    ASSERT_TRUE(waiting->WaitBuild());
    // The step after the builds retries without a new count reaching 0. The build-end bit is set
    // just before Build returns, so allow a few steps for the builder to leave it.
    // The answer is false at every step, the one that still keeps a resource included: it says
    // whether the pending list is left, which a step always empties.
    for (int i = 0; i < 1000 && Manager().GetResource("waiting", TypeTexture, 1); ++i) {
        EXPECT_FALSE(Manager().DeleteDaemon());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Manager().GetResource("blocker", TypeTexture, 1), nullptr);
    EXPECT_EQ(Manager().GetResource("waiting", TypeTexture, 1), nullptr);
    const Log events = Events().Take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "delete blocker"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "delete waiting"), 1);
}

// A build on the builder thread that queues a resource and waits for it (a host resource making
// what it uses) gets it built there and then instead of waiting for the queue behind itself. Its
// queue entry is skipped when it comes up, a host-thread wait on it meanwhile ends with that
// build, a clone of it completes, and a wait of the build on its own resource returns.
TEST_F(ResourceManager, AWaitOnTheBuilderThreadBuildsWhatIsQueuedBehindIt) {
    Gate innerGate;
    std::atomic<FakeResource*> inner{nullptr};
    std::atomic<bool> innerBuilt{false}, cloneBuilt{false}, selfBuilt{true};
    auto* outer = new FakeResource("outer", TypeTexture);
    outer->onBuild = [&](FakeResource& self) {
        auto* made = new FakeResource("inner", TypeTexture);
        made->buildGate = &innerGate;
        Manager().BuildResource(made);
        EXPECT_TRUE(Manager().AddResource(made));
        FakeResource* clone = MakeClone(made);
        inner = made;
        innerBuilt = made->WaitBuild();
        cloneBuilt = clone->WaitBuild() && clone->payload == 42;
        selfBuilt = self.WaitBuild();
        clone->DecReference();
    };
    Manager().BuildResource(outer);
    ASSERT_TRUE(Manager().AddResource(outer));
    AwaitOrExit([&] { return inner.load() != nullptr; }, "the inner resource");
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        innerGate.Open();
    });
    bool hostWait = false;
    RunOrExit([&] { hostWait = inner.load()->WaitBuild(); }, "the host's wait on the inner build",
              20);
    opener.join();
    AwaitOrExit([&] { return outer->IsBuidEnd(); }, "the outer build", 20);
    EXPECT_TRUE(outer->WaitBuild());
    EXPECT_TRUE(hostWait);
    EXPECT_TRUE(innerBuilt.load());
    EXPECT_TRUE(cloneBuilt.load());
    EXPECT_FALSE(selfBuilt.load()); // its own build is the one running
    FakeResource* marker = Make("marker", TypeTexture, true);
    AwaitOrExit([&] { return marker->IsBuidEnd(); }, "the marker build");
    EXPECT_EQ(inner.load()->builds.load(), 1); // the queue entry found it built
    EXPECT_EQ(inner.load()->buildThread.load(), outer->buildThread.load());
    EXPECT_EQ(Events().Take(), (Log{"build outer", "build inner", "build marker"}));
}

// A build is queued once: requests while it is queued or running push nothing and it runs
// once; a clone waited for meanwhile waits for it and then completes from it.
TEST_F(ResourceManager, ABuildIsQueuedOnce) {
    Gate gate;
    FakeResource* r = Make("queued_once", TypeTexture);
    r->buildGate = &gate;
    FakeResource* clone = MakeClone(r);
    Manager().BuildResource(r);
    Manager().BuildResource(r);
    AwaitOrExit([&] { return r->buildThread.load() != std::thread::id(); }, "the build");
    Manager().BuildResource(r); // running now
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.Open();
    });
    bool built = false;
    RunOrExit([&] { built = clone->WaitBuild(); }, "a clone's wait on a queued build", 20);
    opener.join();
    EXPECT_TRUE(built);
    EXPECT_EQ(clone->payload, 42);
    Manager().BuildResource(r); // built: nothing pushed
    FakeResource* marker = Make("marker", TypeTexture, true);
    ASSERT_TRUE(marker->WaitBuild());
    EXPECT_EQ(r->builds.load(), 1);
    EXPECT_EQ(Events().Take(), (Log{"build queued_once", "build marker"}));
}

#if defined(ZORVO_THREAD_CHECKS) && !defined(__SANITIZE_THREAD__)
// The thread checks hold the who-calls-what table: a host call made on the builder thread (here
// the deletion step, from inside a queued build) ends the process, naming the call.
TEST(ResourceManagerDeathTest, AHostCallOnTheBuilderThreadIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            zorvoResourceManager::New();
            auto* r = new FakeResource("host_call", TypeTexture);
            r->onBuild = [](FakeResource&) { zorvoResourceManager::Instance().DeleteDaemon(); };
            zorvoResourceManager::Instance().BuildResource(r);
            zorvoResourceManager::Instance().AddResource(r);
            r->WaitBuild();
        },
        "zorvoResourceManager::DeleteDaemon called on the builder thread");
}
#endif

TEST_F(ResourceManager, ReleaseAndRestoreReachEveryResourceInKeyOrder) {
    Make("a", TypeTexture);
    Make("b", TypeTexture);
    Make("c", TypeTexture);
    Manager().Release();
    Manager().Restore();
    const Log events = Events().Take();
    ASSERT_EQ(events.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].substr(0, 8), "release ");
        EXPECT_EQ(events[i + 3], "restore " + events[i].substr(8)); // the same order both times
    }
}

TEST_F(ResourceManager, ShutDownRunsQueuedBuildsThenDeletesShowcasesFiguresAndTheRest) {
    Gate gate;
    FakeResource* first = Make("first", TypeTexture);
    first->buildGate = &gate;
    Manager().BuildResource(first);
    Make("queued", TypeTexture, true);
    FakeResource* figure = Make("hero", TypeFigure);
    FakeResource* showcase = Make("stage", TypeShowcase);
    showcase->Hold(figure);
    Make("env", TypeEnvironment);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.Open();
    });
    zorvoResourceManager::Delete();
    opener.join();
    const Log events = Events().Take();
    ASSERT_GE(events.size(), 7u);
    EXPECT_EQ(events[0], "build first");
    EXPECT_EQ(events[1], "build queued");
    EXPECT_EQ(events[2], "delete stage");
    EXPECT_EQ(events[3], "delete hero");
    EXPECT_EQ(events.size(), 7u); // then env, first and queued, in key order
}

// Holders destroyed after what they hold: an environment set and a render target holding a
// figure and a texture, a figure parented to another, clones and originals, all still holding
// references when shut-down reaches them. The address sanitizer build checks that no destructor
// touches freed memory.
TEST_F(ResourceManager, ShutDownSurvivesHoldersThatOutliveWhatTheyHold) {
    FakeResource* parent = Make("a_parent", TypeFigure);
    FakeResource* child = Make("b_child", TypeFigure);
    child->Hold(parent);
    parent->Hold(child); // even a cycle
    FakeResource* texture = Make("tex", TypeTexture);
    FakeResource* target = Make("target", TypeRenderTarget);
    target->Hold(texture);
    texture->Hold(target);
    FakeResource* env = Make("env", TypeEnvironment);
    env->Hold(parent);
    FakeResource* cloneOfTexture = MakeClone(texture);
    cloneOfTexture->Hold(texture);
    FakeResource* camera = Make("cam", TypeCamera);
    camera->Hold(env);
    env->Hold(camera);
    FakeResource* stage = Make("stage", TypeShowcase);
    stage->Hold(child);
    child->Hold(stage);
    zorvoResourceManager::Delete();
    const Log events = Events().Take();
    EXPECT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0], "delete stage");
}

// A host class that keeps raw pointers to what it holds and releases them in its destructor
// only (no DropHeldResources), the ordinary C++ way.
class DestructorReleaser : public zorvoResource {
public:
    DestructorReleaser(const std::string& name, uint32_t type) : type_(type), label_(name) {
        SetResourceName(name.c_str());
    }
    ~DestructorReleaser() override {
        Events().Add("delete " + label_);
        for (zorvoResource* r : held_) {
            if (r->ReferenceCount() < 0) Events().Add("over-released");
            r->DecReference();
        }
    }
    void Build() override { BuildSuccess(); }
    void Initialize() override { InitializeSuccess(); }
    void Clone(bool) override {}
    uint32_t ResourceType() const override { return type_; }
    void Hold(zorvoResource* other) {
        other->IncReference();
        held_.push_back(other);
    }

private:
    uint32_t type_;
    std::string label_;
    std::vector<zorvoResource*> held_;
};

uint32_t RegistryKey(const std::string& name, uint32_t type) {
    zorvoResourcePath path(name.c_str(), type, 1);
    return GenerateNameHash(path.ResourceName());
}

// Shut-down deletes in type passes and key order, so either of two resources may go first; a
// holder that releases in its destructor must not reach freed memory either way (the address
// sanitizer build reports a heap use after free otherwise).
TEST_F(ResourceManager, ShutDownSurvivesHoldersThatReleaseInTheirDestructor) {
    struct Case {
        uint32_t holderType;
        uint32_t heldType;
        bool holderKeyFirst;
        bool hostKeepsReference; // a reference the host never gave back
    };
    const Case cases[] = {
        {TypeTexture, TypeTexture, true, false}, {TypeTexture, TypeTexture, false, false},
        {TypeFigure, TypeFigure, true, false},   {TypeFigure, TypeFigure, false, false},
        {TypeCamera, TypeAnimator, true, false}, {TypeCamera, TypeAnimator, false, false},
        {TypeFigure, TypeFigure, false, true},   {TypeTexture, TypeTexture, false, true},
        {TypeFigure, TypeTexture, true, true},   {TypeShowcase, TypeFigure, false, false},
    };
    for (const Case& c : cases) {
        // Names whose keys come in the order the case asks for.
        std::string holderName = "holder";
        std::string heldName;
        for (int i = 0;; ++i) {
            heldName = "held" + std::to_string(i);
            const bool holderFirst =
                RegistryKey(holderName, c.holderType) < RegistryKey(heldName, c.heldType);
            if (holderFirst == c.holderKeyFirst) break;
        }
        auto* held = new DestructorReleaser(heldName, c.heldType);
        auto* holder = new DestructorReleaser(holderName, c.holderType);
        ASSERT_TRUE(Manager().AddResource(held));
        ASSERT_TRUE(Manager().AddResource(holder));
        holder->Hold(held);
        if (c.hostKeepsReference) held->IncReference();
        // A second holder of the same resource, and one holding the holder.
        auto* outer = new DestructorReleaser("outer", c.holderType);
        ASSERT_TRUE(Manager().AddResource(outer));
        outer->Hold(held);
        outer->Hold(holder);
        zorvoResourceManager::Delete();
        Log events = Events().Take();
        std::sort(events.begin(), events.end());
        EXPECT_EQ(events, (Log{"delete " + heldName, "delete holder", "delete outer"}))
            << c.holderKeyFirst << c.hostKeepsReference;
        zorvoResourceManager::New();
    }
}

// A host class that uses what it holds in its destructor before releasing it, as a holder's
// destructor may, and records it when one of them was deleted already.
class UsingReleaser : public zorvoResource {
public:
    UsingReleaser(const std::string& name, uint32_t type) : type_(type), label_(name) {
        SetResourceName(name.c_str());
        Live().insert(this);
    }
    ~UsingReleaser() override {
        Live().erase(this);
        Events().Add("delete " + label_);
        for (zorvoResource* r : held_) {
            if (!Live().count(r)) {
                Events().Add(label_ + " found a held resource deleted");
                continue;
            }
            static_cast<UsingReleaser*>(r)->uses++;
            r->DecReference();
        }
    }
    void Build() override { BuildSuccess(); }
    void Initialize() override { InitializeSuccess(); }
    void Clone(bool) override {}
    uint32_t ResourceType() const override { return type_; }
    void Hold(zorvoResource* other) {
        other->IncReference();
        held_.push_back(other);
    }
    static std::set<const zorvoResource*>& Live() {
        static std::set<const zorvoResource*> live;
        return live;
    }
    int uses = 0;

private:
    uint32_t type_;
    std::string label_;
    std::vector<zorvoResource*> held_;
};

// Shut-down deletes a holder before what it holds (within a pass) whether the host kept its
// references or gave them back before (the README's onShutdown does; what the creator hands out
// is the registration's reference), whatever the keys' order, along a chain of three, and also
// after a resource that could not be ordered (a figure held by a camera) had to go.
TEST_F(ResourceManager, ShutDownDeletesHoldersFirstInBothWaysOfHolding) {
    struct Case {
        bool keysForward; // outer's key below holder's below held's, else the reverse
        bool hostGivesBack;
        bool figureHeldByCamera;
    };
    const Case cases[] = {{true, false, false}, {false, false, false}, {true, true, false},
                          {false, true, false}, {false, false, true},  {false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "forward " << c.keysForward << " given back "
                                        << c.hostGivesBack << " figure " << c.figureHeldByCamera);
        std::string holderName, heldName;
        for (int i = 0; holderName.empty(); ++i) {
            for (int j = 0; j < 50 && holderName.empty(); ++j) {
                const std::string holder = "holder" + std::to_string(i);
                const std::string held = "held" + std::to_string(j);
                const uint32_t o = RegistryKey("outer", TypeTexture);
                const uint32_t h = RegistryKey(holder, TypeTexture);
                const uint32_t d = RegistryKey(held, TypeTexture);
                if (c.keysForward ? (o < h && h < d) : (d < h && h < o)) {
                    holderName = holder;
                    heldName = held;
                }
            }
        }
        auto* held = new UsingReleaser(heldName, TypeTexture);
        auto* holder = new UsingReleaser(holderName, TypeTexture);
        auto* outer = new UsingReleaser("outer", TypeTexture);
        std::vector<UsingReleaser*> host{held, holder, outer};
        if (c.figureHeldByCamera) {
            host.push_back(new UsingReleaser("hero", TypeFigure));
            host.push_back(new UsingReleaser("cam", TypeCamera));
        }
        for (UsingReleaser* r : host) ASSERT_TRUE(Manager().AddResource(r));
        holder->Hold(held);
        outer->Hold(holder);
        outer->Hold(held);
        if (c.figureHeldByCamera) host[4]->Hold(host[3]);
        if (c.hostGivesBack) {
            for (UsingReleaser* r : host) r->DecReference();
        }
        zorvoResourceManager::Delete();
        const Log events = Events().Take();
        auto at = [&](const std::string& event) {
            return std::find(events.begin(), events.end(), event) - events.begin();
        };
        EXPECT_LT(at("delete outer"), at("delete " + holderName));
        EXPECT_LT(at("delete " + holderName), at("delete " + heldName));
        EXPECT_LT(at("delete " + heldName), static_cast<std::ptrdiff_t>(events.size()));
        const Log expectedFinds =
            c.figureHeldByCamera ? Log{"cam found a held resource deleted"} : Log{};
        Log finds;
        for (const std::string& e : events)
            if (e.find(" found ") != std::string::npos) finds.push_back(e);
        EXPECT_EQ(finds, expectedFinds);
        EXPECT_TRUE(UsingReleaser::Live().empty());
        zorvoResourceManager::New();
    }
}

// What shut-down cannot order: a holder deleted in a later pass than what it holds (a camera
// holding a figure) and a cycle. One resource goes while still held, and its holder's destructor
// then calls into a destroyed object, which the language leaves undefined (hence the vptr check
// is off there); the manager keeps the storage until the end, so no freed memory is read.
class LateReleaser : public DestructorReleaser {
public:
    using DestructorReleaser::DestructorReleaser;
    __attribute__((no_sanitize("vptr"))) ~LateReleaser() override {
        for (zorvoResource* r : late_) {
            if (r->ReferenceCount() > 0) r->DecReference(); // as hosts write it
        }
    }
    void HoldLate(zorvoResource* other) {
        other->IncReference();
        late_.push_back(other);
    }

private:
    std::vector<zorvoResource*> late_;
};

TEST_F(ResourceManager, ShutDownReadsNoFreedMemoryForHoldersItCannotOrder) {
    auto* figure = new LateReleaser("hero", TypeFigure);
    auto* camera = new LateReleaser("cam", TypeCamera);
    auto* first = new LateReleaser("ring_a", TypeTexture);
    auto* second = new LateReleaser("ring_b", TypeTexture);
    for (zorvoResource* r : std::initializer_list<zorvoResource*>{figure, camera, first, second})
        ASSERT_TRUE(Manager().AddResource(r));
    camera->HoldLate(figure);
    first->HoldLate(second);
    second->HoldLate(first);
    zorvoResourceManager::Delete();
    Log events = Events().Take();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], "delete hero");
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (Log{"delete cam", "delete hero", "delete ring_a", "delete ring_b"}));
}

TEST_F(ResourceManager, AcquireRacesSafelyWithDeletion) {
    // The builder-side look-up adds its reference under the registry lock, so a resource that
    // the deletion step has not taken yet survives, and one it took is simply not found.
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::thread builderSide([&] {
        while (!done) {
            if (zorvoResource* r = Manager().AcquireResource("shared", TypeTexture, 1)) {
                EXPECT_TRUE(static_cast<FakeResource*>(r)->IsBuidSuccess());
                ++found;
                r->DecReference();
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        auto* r = new FakeResource("shared", TypeTexture);
        r->BuildSuccess();
        ASSERT_TRUE(Manager().AddResource(r));
        r->DecReference();
        while (Manager().GetResource("shared", TypeTexture, 1)) Manager().DeleteDaemon();
    }
    done = true;
    builderSide.join();
    Manager().DeleteDaemon();
    SUCCEED() << found.load() << " acquisitions";
}

TEST_F(ResourceManager, ReadsPlainFilesWithTheRequestedAlignment) {
    zorvo::test::TempDir dir;
    zorvoFios::SetRoot(dir.Path().c_str());
    dir.WriteFile("models/hero.zorf", std::string("ZORF\0data", 9));
    for (uint32_t alignment : {0u, 1u, 16u, 64u}) {
        void* buffer = nullptr;
        int32_t size = -1;
        ASSERT_EQ(
            zorvoResourceManager::Instance().ReadFile("models/hero.zorf", buffer, size, alignment),
            ErrNone);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(size, 9);
        EXPECT_EQ(std::string(static_cast<char*>(buffer), 9), std::string("ZORF\0data", 9));
        if (alignment >= 2) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % alignment, 0u);
            AlignedFree(buffer);
        } else {
            std::free(buffer);
        }
    }
}

TEST_F(ResourceManager, ReportsMissingUnreadableAndUnallocatableFiles) {
    zorvo::test::TempDir dir;
    zorvoFios::SetRoot(dir.Path().c_str());
    dir.WriteFile("empty.zori", "");
    dir.WriteFile("ok.zori", "1234");
    int marker = 0;
    void* buffer = &marker;
    int32_t size = -1;
    auto& manager = zorvoResourceManager::Instance();
    // An empty file counts as absent; the pointer is left alone and the size is 0.
    EXPECT_EQ(manager.ReadFile("empty.zori", buffer, size, 16), ErrFileNotFound);
    EXPECT_EQ(buffer, &marker);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(manager.ReadFile("missing.zori", buffer, size, 0), ErrFileNotFound);
    EXPECT_EQ(manager.ReadFile(nullptr, buffer, size, 0), ErrFileNotFound);
    EXPECT_EQ(buffer, &marker);
    // No aligned allocation exists for an alignment that is not a power of two.
    EXPECT_EQ(manager.ReadFile("ok.zori", buffer, size, 24), ErrOutOfMemory);
    EXPECT_EQ(buffer, nullptr);

    // A kernel file claims a size of a page but reads back far less.
    const char* const shortRead = "\\sys\\devices\\system\\cpu\\online";
    if (zorvoFios::Size(shortRead) > 64) {
        buffer = &marker;
        EXPECT_EQ(manager.ReadFile(shortRead, buffer, size, 16), ErrLoadFile);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, zorvoFios::Size(shortRead));
    }
}

} // namespace
