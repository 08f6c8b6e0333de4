// labels: thread
// A host drives figures in the frame right after NewFigure, while the builder thread builds them:
// the calls a frame makes wait for the build instead of racing it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourcePath.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/scene/anim/zorvoAnimator.h>
#include <zorvo/scene/zorvoFigure.h>
#include <zorvo/scene/zorvoResourceCreator.h>

#include "support/AnimationBlobEncoder.h"
#include "support/Deadline.h"
#include "support/FakeResource.h"
#include "support/FigureBuilder.h"
#include "support/SkeletonBlobBuilder.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;

constexpr uint16_t kJoints = 3;

std::string MovingAnimation(uint32_t nameHash, uint32_t frames) {
    return test::MovingAnimation(kJoints, nameHash, frames);
}

// A skeleton-only figure (nothing for GL) with a base animation and an embedded "jump".
std::string AnimatedFigure() {
    FigureBuilder b;
    b.Skeleton(test::SkeletonBlobBuilder({-1, 0, 1}).Build());
    b.Animation(MovingAnimation(0, 31));
    b.Animation(MovingAnimation(GenerateNameHash("jump"), 16));
    return b.Build();
}

uint32_t BaseKey() { return GenerateNameHash(".BaseAnime"); }

class FigureBuildRace : public testing::Test {
protected:
    void SetUp() override {
        zorvoResourceManager::New();
        zorvoFios::SetRoot(dir.Path().c_str());
        dir.WriteFile("hero.zorf", AnimatedFigure());
        dir.WriteFile("walk.zora", MovingAnimation(GenerateNameHash("walk"), 31));
    }
    void TearDown() override { zorvoResourceManager::Delete(); }

    zorvoResourceCreator& Creator() { return zorvoResourceCreator::Instance(); }
    zorvoResourceManager& Manager() { return zorvoResourceManager::Instance(); }

    bool Registered(const char* name, uint32_t type, uint32_t instance = 1) {
        return Manager().GetResource(name, type, instance) != nullptr;
    }

    // Runs deletion steps until the figure, its animators and the host's animator are gone (a
    // resource still leaving the builder thread is retried by the next step).
    bool DeleteAll() {
        const std::string base = "hero/" + std::to_string(static_cast<int32_t>(BaseKey()));
        for (int i = 0; i < 5000; ++i) {
            Manager().DeleteDaemon();
            if (!Registered("hero", TypeFigure) && !Registered("walk", TypeAnimator) &&
                !Registered(base.c_str(), TypeAnimator))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    test::TempDir dir;
};

// Every round makes an original (built on the builder thread) and a clone of it (completed by
// its first wait), binds a host animator made by name to both and steps them in the same frame,
// then releases the host's own reference: the figures' slots keep the animator alive, and every
// animator's count is exactly its holders.
TEST_F(FigureBuildRace, AFrameRightAfterNewFigureKeepsTheHostsBinding) {
    auto rounds = [&] {
        for (int round = 0; round < 200; ++round) {
            SCOPED_TRACE(round);
            // The host's clip is ready; the figures are asked for and driven in one frame.
            zorvoAnimator* walk = Creator().NewAnimator("walk");
            ASSERT_NE(walk, nullptr);
            ASSERT_TRUE(walk->WaitBuild());
            zorvoFigure* hero = Creator().NewFigure("hero");
            zorvoFigure* twin = Creator().NewFigure("hero");
            ASSERT_NE(hero, nullptr);
            ASSERT_NE(twin, nullptr);
            ASSERT_NE(hero, twin);
            // The calls that do not wait read nothing the build is still writing.
            int32_t mesh = -1;
            EXPECT_FALSE(hero->LoopMesh(mesh));
            const FigureHeader* header = hero->GetHeader();
            EXPECT_TRUE(header == nullptr || hero->IsBuidEnd());
            for (zorvoFigure* figure : {hero, twin}) {
                figure->BindAnimator(AnimatorSlotBase, walk);
                figure->SetBlendingWeight(0, 0.25f);
                figure->Step(1.0f / 30.0f);
                figure->SetEvalTime(0.5f);
            }
            for (zorvoFigure* figure : {hero, twin}) {
                EXPECT_EQ(figure->GetBindedAnimator(AnimatorSlotBase), walk);
                EXPECT_EQ(figure->GetBlendingWeight(0), 0.25f);
                // The embedded base animator is held by its figure's registration only.
                zorvoAnimator* base = figure->GetEmbeddedAnimator(BaseKey());
                ASSERT_NE(base, nullptr);
                EXPECT_NE(base, walk);
                EXPECT_EQ(base->ReferenceCount(), 1);
            }
            // The host's reference and one per slot.
            EXPECT_EQ(walk->ReferenceCount(), 3);

            walk->DecReference();
            Manager().DeleteDaemon();
            ASSERT_EQ(walk->ReferenceCount(), 2);
            for (zorvoFigure* figure : {hero, twin}) {
                figure->Step(1.0f / 30.0f);
                figure->SetEvalTime(0.25f);
                figure->Pose();
                // The tree's one leaf plays the host's clip at its time.
                ASSERT_EQ(figure->GetNumLeaves(), 1u);
                EXPECT_EQ(figure->GetBlendTreeLeaves()[0].animation, walk->GetAnimationSet());
                EXPECT_EQ(figure->GetBlendTreeLeaves()[0].evalTime, 0.25f);
            }
            hero->DecReference();
            twin->DecReference();
            ASSERT_TRUE(DeleteAll());
        }
    };
    testing::internal::CaptureStdout();
    rounds();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("no reference held"), std::string::npos);
    if (HasFailure()) std::printf("%s", log.c_str()); // the failures were written there too
}

// Each of these calls, made first on a clone whose original may still be building, acts on the
// host's settings at once without waiting; the clone's completion later writes none of them,
// and its own base animator goes to slot 0, which the host left unbound.
TEST_F(FigureBuildRace, CallsOnACloneBeforeItCompletesKeepTheirEffect) {
    struct Row {
        const char* call;
        void (*act)(zorvoFigure*);
        float weight; // weight 1 after the completion
    };
    const Row rows[] = {
        {"BindAnimator",
         [](zorvoFigure* f) {
             f->BindAnimator(AnimatorSlot1, static_cast<zorvoAnimator*>(nullptr));
         },
         0.0f},
        {"GetBindedAnimator",
         [](zorvoFigure* f) { EXPECT_EQ(f->GetBindedAnimator(AnimatorSlot1), nullptr); }, 0.0f},
        {"Step", [](zorvoFigure* f) { f->Step(0.0f); }, 0.0f},
        {"SetEvalTime", [](zorvoFigure* f) { f->SetEvalTime(0.0f); }, 0.0f},
        {"SetBlendingWeight", [](zorvoFigure* f) { f->SetBlendingWeight(1, 0.5f); }, 0.5f},
        {"GetBlendingWeight", [](zorvoFigure* f) { EXPECT_EQ(f->GetBlendingWeight(1), 0.0f); },
         0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        zorvoFigure* hero = Creator().NewFigure("hero");
        zorvoFigure* twin = Creator().NewFigure("hero");
        ASSERT_NE(twin, nullptr);
        test::RunOrExit([&] { row.act(twin); }, row.call, 20);
        ASSERT_TRUE(twin->WaitBuild());
        zorvoAnimator* base = twin->GetEmbeddedAnimator(BaseKey());
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(twin->GetBindedAnimator(AnimatorSlotBase), base);
        EXPECT_EQ(base->ReferenceCount(), 2);
        EXPECT_EQ(twin->GetBlendingWeight(1), row.weight);
        hero->DecReference();
        twin->DecReference();
        ASSERT_TRUE(DeleteAll());
    }
}

// An animator asked for by name and set up in the same frame keeps the host's settings: the
// original's build (on the builder thread) and a clone's completion (at its first wait) come
// before them.
TEST_F(FigureBuildRace, AnAnimatorSetUpRightAfterNewAnimatorKeepsTheHostsSettings) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        zorvoAnimator* original = Creator().NewAnimator("walk");
        zorvoAnimator* clone = Creator().NewAnimator("walk");
        ASSERT_NE(original, nullptr);
        ASSERT_NE(clone, nullptr);
        ASSERT_NE(original, clone);
        // Each its own settings (the walk lasts one second).
        const struct {
            zorvoAnimator* animator;
            float end;
            float speed;
        } rows[] = {{original, 0.5f, 2.0f}, {clone, 0.75f, 3.0f}};
        for (const auto& row : rows) {
            row.animator->SetEndTime(row.end);
            row.animator->SetSpeed(row.speed);
            row.animator->SetLoop(false);
            row.animator->SetEvalTime(0.125f);
        }
        for (const auto& row : rows) {
            EXPECT_EQ(row.animator->GetEndTime(), row.end);
            EXPECT_EQ(row.animator->GetSpeed(), row.speed);
            EXPECT_FALSE(row.animator->IsLoop());
            row.animator->Step(1.0f); // past the end without a loop: held at the host's end
            EXPECT_EQ(row.animator->GetEvalTime(), row.end);
        }
        clone->DecReference();
        original->DecReference();
        ASSERT_TRUE(DeleteAll());
    }
}

// A figure releases exactly the references it took, when it goes: a slot reference someone else
// already released is reported, not skipped.
TEST_F(FigureBuildRace, ASlotReferenceReleasedUnderTheFigureIsReported) {
    const test::AlignedBytes blob(MovingAnimation(GenerateNameHash("solo"), 31));
    zorvoAnimator solo("solo", blob.data());
    zorvoFigure* hero = Creator().NewFigure("hero");
    ASSERT_NE(hero, nullptr);
    hero->BindAnimator(AnimatorSlot1, &solo);
    ASSERT_EQ(solo.ReferenceCount(), 1);
    solo.DecReference(); // the figure's reference, released by someone else
    testing::internal::CaptureStdout();
    hero->DecReference();
    const bool deleted = DeleteAll();
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(deleted);
    EXPECT_EQ(log, "solo : reference released with no reference held (count 0)\n");
    EXPECT_EQ(solo.ReferenceCount(), 0);
}

// A resource of the host's own that uses an animator and figures the resource creator makes.
// What its build asks for is queued behind that build, on the builder thread; `setUp` runs
// there right after. It gives its references back in DropHeldResources.
class SceneBuild : public zorvoResource {
public:
    SceneBuild(const char* name, std::function<void(SceneBuild&)> setUp)
        : setUp_(std::move(setUp)) {
        SetResourceName(name);
    }
    ~SceneBuild() override { DropHeldResources(); }
    void Build() override {
        zorvoResourceCreator& creator = zorvoResourceCreator::Instance();
        walk = creator.NewAnimator("walk");
        hero = creator.NewFigure("hero");
        twin = creator.NewFigure("hero"); // a clone of the figure queued just before
        if (!walk || !hero || !twin) {
            BuildError(ErrUnknown);
            return;
        }
        setUp_(*this);
        BuildSuccess();
    }
    void Initialize() override { InitializeSuccess(); }
    void Clone(bool) override {}
    uint32_t ResourceType() const override { return MakeResourceType('z', 'o', 'r', 'x'); }
    void DropHeldResources() override {
        for (zorvoResource** held :
             {reinterpret_cast<zorvoResource**>(&walk), reinterpret_cast<zorvoResource**>(&hero),
              reinterpret_cast<zorvoResource**>(&twin)}) {
            if (*held) (*held)->DecReference();
            *held = nullptr;
        }
    }

    zorvoAnimator* walk = nullptr;
    zorvoFigure* hero = nullptr;
    zorvoFigure* twin = nullptr;

private:
    std::function<void(SceneBuild&)> setUp_;
};

// The host's build sets up what it asked for at once, as a host does in its frame: each waiting
// call builds what it waits for right there on the builder thread (the queue behind it would
// never come), both builds end, the host's wait on the scene and on the animator (made meanwhile
// on the host's thread) return, and the shut-down returns.
TEST_F(FigureBuildRace, AHostBuildOnTheBuilderThreadSetsUpWhatItAsksFor) {
    struct Seen {
        zorvoAnimator* slot1 = nullptr;
        zorvoAnimator* twinBase = nullptr;
        float weight = 0.0f;
        float walkTime = 0.0f;
        float twinTime = 0.0f;
    } seen;
    auto* scene = new SceneBuild("scene", [&seen](SceneBuild& s) {
        s.walk->SetLoop(false);
        s.walk->SetSpeed(2.0f);
        s.hero->BindAnimator(AnimatorSlot1, s.walk);
        s.hero->SetBlendingWeight(0, 0.5f);
        s.hero->Step(0.25f);
        // The clone's slot 0 takes its base animator once it has completed (here, on this
        // thread, with its original built here first).
        s.twin->GetEmbeddedAnimator(BaseKey());
        s.twin->SetEvalTime(0.125f);
        seen.slot1 = s.hero->GetBindedAnimator(AnimatorSlot1);
        seen.twinBase = s.twin->GetBindedAnimator(AnimatorSlotBase);
        seen.weight = s.hero->GetBlendingWeight(0);
        seen.walkTime = s.walk->GetEvalTime();
        seen.twinTime = seen.twinBase ? seen.twinBase->GetEvalTime() : -1.0f;
    });
    ASSERT_TRUE(Manager().AddResource(scene));
    Manager().BuildResource(scene);
    // The host waits for the animator too, while the builder thread may be building it.
    test::AwaitOrExit([&] { return Registered("walk", TypeAnimator); }, "walk registered", 20);
    bool walkBuilt = false;
    test::RunOrExit(
        [&] {
            walkBuilt = static_cast<zorvoAnimator*>(Manager().GetResource("walk", TypeAnimator, 1))
                            ->WaitBuild();
        },
        "the host's wait on walk", 20);
    test::AwaitOrExit([&] { return scene->IsBuidEnd(); }, "the scene's build", 20);
    ASSERT_TRUE(scene->WaitBuild());
    EXPECT_TRUE(walkBuilt);
    EXPECT_TRUE(scene->walk->IsBuidSuccess());
    EXPECT_TRUE(scene->hero->IsBuidSuccess());
    EXPECT_TRUE(scene->twin->IsBuidSuccess());
    EXPECT_EQ(seen.slot1, scene->walk);
    EXPECT_EQ(seen.weight, 0.5f);
    EXPECT_EQ(seen.walkTime, 0.5f); // a step of 0.25 s at speed 2
    EXPECT_FALSE(scene->walk->IsLoop());
    EXPECT_EQ(scene->walk->GetEndTime(), 1.0f); // the build came before the settings
    ASSERT_NE(seen.twinBase, nullptr);
    EXPECT_EQ(seen.twinBase, scene->twin->GetEmbeddedAnimator(BaseKey()));
    EXPECT_EQ(seen.twinTime, 0.125f);
    // The figure and the animator are built once: their queue entries find them built.
    test::AwaitOrExit(
        [&] {
            return !zorvoResourceManager::BuildQueued(scene->walk) &&
                   !zorvoResourceManager::BuildQueued(scene->hero);
        },
        "the queue entries", 20);
    test::RunOrExit([] { zorvoResourceManager::Delete(); }, "the shut-down", 20);
    zorvoResourceManager::New();
}

// A host that registers an animator and builds it itself later: its setters, and those of a
// clone made meanwhile, return at once; the later build and the clone's completion write none
// of what the host set. The clone starts from its original's settings when it is made.
TEST_F(FigureBuildRace, SettersOnAnUnbuiltAnimatorAndItsCloneKeepTheirValues) {
    auto* walk = new zorvoAnimator("walk");
    ASSERT_TRUE(Manager().AddResource(walk));
    walk->SetLoop(false);
    walk->SetStartTime(0.125f);
    walk->SetTotalEvalTime(3.0f);
    // A clone of the unbuilt original, starting from the original's settings as they are now.
    zorvoAnimator* clone = Creator().NewAnimator("walk");
    ASSERT_NE(clone, nullptr);
    test::RunOrExit(
        [&] {
            walk->SetSpeed(2.0f);
            walk->SetEndTime(0.5f);
            walk->SetEvalTime(0.25f);
            clone->SetSpeed(3.0f);
            clone->SetEndTime(0.75f);
            clone->SetEvalTime(0.0625f);
        },
        "setters on an unqueued animator", 10);
    EXPECT_FALSE(walk->IsBuidEnd());
    EXPECT_FALSE(clone->IsBuidEnd());
    Manager().BuildResource(walk); // the host's build, later
    ASSERT_TRUE(walk->WaitBuild());
    ASSERT_TRUE(clone->WaitBuild());
    struct Row {
        zorvoAnimator* animator;
        float speed, start, end, eval, total;
    };
    for (const Row& row : {Row{walk, 2.0f, 0.125f, 0.5f, 0.25f, 3.0f},
                           Row{clone, 3.0f, 0.125f, 0.75f, 0.0625f, 3.0f}}) {
        SCOPED_TRACE(row.animator == walk ? "original" : "clone");
        EXPECT_FALSE(row.animator->IsLoop());
        EXPECT_EQ(row.animator->GetSpeed(), row.speed);
        EXPECT_EQ(row.animator->GetStartTime(), row.start);
        EXPECT_EQ(row.animator->GetEndTime(), row.end);
        EXPECT_EQ(row.animator->GetEvalTime(), row.eval);
        EXPECT_EQ(row.animator->GetTotalEvalTime(), row.total);
        row.animator->Step(1.0f); // past the end without a loop: held at the host's end
        EXPECT_EQ(row.animator->GetEvalTime(), row.end);
    }
    clone->DecReference();
    walk->DecReference();
    ASSERT_TRUE(DeleteAll());
}

// The same for a figure: its waiting calls act at once, and its later build (and a clone's
// completion) binds the base animation only to a slot 0 the host left empty.
TEST_F(FigureBuildRace, WaitingCallsOnARegisteredUnqueuedFigureActAtOnce) {
    zorvoAnimator* walk = Creator().NewAnimator("walk");
    ASSERT_NE(walk, nullptr);
    ASSERT_TRUE(walk->WaitBuild());
    auto* hero = new zorvoFigure("hero");
    ASSERT_TRUE(Manager().AddResource(hero));
    zorvoFigure* twin = Creator().NewFigure("hero"); // a clone of the unbuilt original
    ASSERT_NE(twin, nullptr);
    test::RunOrExit(
        [&] {
            hero->BindAnimator(AnimatorSlot1, walk);
            hero->SetBlendingWeight(0, 0.5f);
            hero->Step(0.125f);
            hero->SetEvalTime(0.25f);
            EXPECT_EQ(hero->GetBindedAnimator(AnimatorSlot1), walk);
            EXPECT_EQ(hero->GetBlendingWeight(0), 0.5f);
            twin->BindAnimator(AnimatorSlotBase, walk);
        },
        "waiting calls on an unqueued figure", 10);
    EXPECT_FALSE(hero->IsBuidEnd());
    EXPECT_EQ(walk->GetEvalTime(), 0.25f);
    Manager().BuildResource(hero);
    ASSERT_TRUE(hero->WaitBuild());
    ASSERT_TRUE(twin->WaitBuild());
    EXPECT_EQ(hero->GetBindedAnimator(AnimatorSlot1), walk);
    EXPECT_EQ(hero->GetBlendingWeight(0), 0.5f);
    EXPECT_EQ(hero->GetBindedAnimator(AnimatorSlotBase), hero->GetEmbeddedAnimator(BaseKey()));
    EXPECT_NE(twin->GetEmbeddedAnimator(BaseKey()), nullptr);
    EXPECT_EQ(twin->GetBindedAnimator(AnimatorSlotBase), walk);
    EXPECT_EQ(walk->ReferenceCount(), 3); // the host's and two slots
    twin->DecReference();
    hero->DecReference();
    walk->DecReference();
    ASSERT_TRUE(DeleteAll());
}

// The manager's Restore (the GL context came back) reaches figure clones whose original has not
// built yet (its entry waits behind another build) or failed to build: a clone's Restore takes
// its build half only through the build wait, so it reads no original that is still building or
// has nothing to copy, and an original's Restore uploads only what it built.
TEST_F(FigureBuildRace, RestoreBeforeOrAfterAFailedBuildLeavesTheCloneToItsWait) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "original failed" : "original still queued");
        const char* name = fails ? "missing" : "hero";
        test::Gate gate;
        auto* blocker = new test::FakeResource(fails ? "blocker1" : "blocker0", TypeTexture);
        blocker->buildGate = &gate;
        ASSERT_TRUE(Manager().AddResourceAndQueue(blocker));
        zorvoFigure* original = Creator().NewFigure(name);
        zorvoFigure* clone = Creator().NewFigure(name);
        ASSERT_NE(original, nullptr);
        ASSERT_NE(clone, nullptr);
        ASSERT_FALSE(clone->IsOriginal());
        if (fails) {
            gate.Open();
            EXPECT_FALSE(clone->WaitBuild());
        }
        test::RunOrExit([&] { Manager().Restore(); }, "a restore of unbuilt figures", 10);
        if (!fails) {
            EXPECT_FALSE(original->IsInitializeEnd()); // nothing built to upload yet
            gate.Open();
        }
        EXPECT_EQ(original->WaitBuild(), !fails);
        EXPECT_EQ(clone->WaitBuild(), !fails);
        EXPECT_EQ(clone->GetErrorCode(), fails ? ErrCloneResource : ErrNone);
        if (!fails) {
            EXPECT_EQ(clone->NumAnimations(), 1);
            EXPECT_NE(clone->GetEmbeddedAnimator(BaseKey()),
                      original->GetEmbeddedAnimator(BaseKey()));
            EXPECT_TRUE(original->WaitInitialize());
            EXPECT_TRUE(clone->WaitInitialize());
        }
        clone->DecReference();
        original->DecReference();
        blocker->DecReference();
    }
    ASSERT_TRUE(DeleteAll());
}

// A clone queued for its completion completes on the builder thread while the host goes on
// setting up the original's meshes and materials: the completion reads only what the build made
// (a clone completed on the host's thread takes the original's settings as they stand).
TEST_F(FigureBuildRace, AQueuedCloneCompletesWhileTheHostSetsUpItsOriginal) {
    dir.WriteFile("std.zorf", FigureBuilder::Standard().Build());
    zorvoFigure* original = Creator().NewFigure("std");
    ASSERT_NE(original, nullptr);
    ASSERT_TRUE(original->WaitBuild());
    const float color[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        zorvoFigure* clone = Creator().NewFigure("std");
        ASSERT_NE(clone, nullptr);
        // The clone's entry waits behind a build the host lets go while it sets up.
        test::Gate gate;
        auto* blocker = new test::FakeResource("blocker" + std::to_string(round), TypeTexture);
        blocker->buildGate = &gate;
        ASSERT_TRUE(Manager().AddResourceAndQueue(blocker));
        Manager().BuildResource(clone);
        int calls = 0;
        test::RunOrExit(
            [&] {
                while (!clone->IsBuidEnd() || calls < 10) {
                    original->SetMeshAlpha(0, 0.25f + 0.001f * float(calls % 100));
                    original->SetMeshWireFrame(1, calls % 2 == 0);
                    EXPECT_TRUE(original->SetMaterialParam(0, "DiffuseColor", color));
                    if (++calls == 10) gate.Open();
                }
            },
            "the host's setters while a queued clone completes", 20);
        ASSERT_TRUE(clone->WaitBuild());
        EXPECT_EQ(clone->NumMeshes(), original->NumMeshes());
        // It starts from the build's settings, as a figure clone's animators do.
        EXPECT_EQ(clone->GetMeshAlpha(0), 1.0f);
        EXPECT_FALSE(clone->GetMeshWireFrame(1));
        clone->DecReference();
        blocker->DecReference();
    }
    original->DecReference();
}

// A host resource that holds an animator from NewAnimator and uses it in its destructor, the
// host's own references given back before the shut-down (as the README's onShutdown does): the
// holder, of a later key, is deleted first and finds the animator alive.
class AnimatorUser : public zorvoResource {
public:
    AnimatorUser(const char* name, zorvoAnimator* animator) : held(animator) {
        SetResourceName(name);
        held->IncReference();
    }
    ~AnimatorUser() override {
        // A deleted animator has no name any more; the address sanitizer build would also see
        // the use of a destroyed object.
        nameSeen = held->ResourceName() ? held->ResourceName() : "";
        held->SetLoop(false);
        loopSet = !held->IsLoop();
        held->DecReference();
    }
    void Build() override { BuildSuccess(); }
    void Initialize() override { InitializeSuccess(); }
    void Clone(bool) override {}
    uint32_t ResourceType() const override { return MakeResourceType('z', 'o', 'r', 'x'); }

    zorvoAnimator* held;
    static std::string nameSeen;
    static bool loopSet;
};
std::string AnimatorUser::nameSeen;
bool AnimatorUser::loopSet = false;

TEST_F(FigureBuildRace, AHolderDeletedAtShutDownFindsTheAnimatorItHoldsAlive) {
    const uint32_t walkKey =
        GenerateNameHash(zorvoResourcePath("walk", TypeAnimator, 1).ResourceName());
    std::string holderName;
    for (int i = 0; holderName.empty(); ++i) {
        const std::string name = "user" + std::to_string(i);
        const uint32_t key = GenerateNameHash(
            zorvoResourcePath(name.c_str(), MakeResourceType('z', 'o', 'r', 'x'), 1)
                .ResourceName());
        if (key > walkKey) holderName = name;
    }
    for (bool hostGivesBack : {true, false}) {
        SCOPED_TRACE(hostGivesBack ? "references given back" : "references kept");
        zorvoAnimator* walk = Creator().NewAnimator("walk");
        ASSERT_NE(walk, nullptr);
        ASSERT_TRUE(walk->WaitBuild());
        auto* user = new AnimatorUser(holderName.c_str(), walk);
        ASSERT_TRUE(Manager().AddResource(user));
        if (hostGivesBack) {
            walk->DecReference();
            user->DecReference();
        }
        AnimatorUser::nameSeen.clear();
        AnimatorUser::loopSet = false;
        zorvoResourceManager::Delete();
        EXPECT_EQ(AnimatorUser::nameSeen, "walk");
        EXPECT_TRUE(AnimatorUser::loopSet);
        zorvoResourceManager::New();
    }
}

} // namespace
