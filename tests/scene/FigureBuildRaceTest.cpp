// labels: thread
// A host drives figures in the frame right after NewFigure, while the builder thread builds them:
// the calls a frame makes wait for the build instead of racing it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoNameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/scene/anim/zorvoAnimator.h>
#include <zorvo/scene/zorvoFigure.h>
#include <zorvo/scene/zorvoResourceCreator.h>

#include "support/AnimationBlobEncoder.h"
#include "support/FigureBuilder.h"
#include "support/SkeletonBlobBuilder.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;

constexpr uint16_t kJoints = 3;

// Joint 0 moves from 0 to `frames - 1` along x; every other channel holds the identity.
std::string MovingAnimation(uint32_t nameHash, uint32_t frames) {
    test::AnimationBlobInput in;
    in.numJoints = kJoints;
    in.numFrames = frames;
    in.nameHash = nameHash;
    for (uint16_t j = 0; j < kJoints; ++j) {
        in.channels.push_back({test::AnimClass::R, j, {test::RotationKey(0, 0, 0, 1, 0)}});
        std::vector<test::AnimKey> t{test::VectorKey(0, 0, 0, 0)};
        if (j == 0) t.push_back(test::VectorKey(frames - 1, float(frames - 1), 0, 0));
        in.channels.push_back({test::AnimClass::T, j, t});
        in.channels.push_back({test::AnimClass::S, j, {test::VectorKey(0, 1, 1, 1)}});
    }
    const std::vector<uint8_t> bytes = test::EncodeAnimationBlob(in).bytes;
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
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

// Each of these calls, made first on a clone whose original may still be building, runs the
// clone's build wait before it acts: the clone's own base binding comes first, never after the
// host's.
TEST_F(FigureBuildRace, EveryWaitingCallCompletesACloneBeforeItActs) {
    struct Row {
        const char* call;
        void (*act)(zorvoFigure*);
    };
    const Row rows[] = {
        {"BindAnimator",
         [](zorvoFigure* f) {
             f->BindAnimator(AnimatorSlot1, static_cast<zorvoAnimator*>(nullptr));
         }},
        {"GetBindedAnimator",
         [](zorvoFigure* f) { EXPECT_NE(f->GetBindedAnimator(AnimatorSlotBase), nullptr); }},
        {"Step", [](zorvoFigure* f) { f->Step(0.0f); }},
        {"SetEvalTime", [](zorvoFigure* f) { f->SetEvalTime(0.0f); }},
        {"SetBlendingWeight", [](zorvoFigure* f) { f->SetBlendingWeight(1, 0.5f); }},
        {"GetBlendingWeight", [](zorvoFigure* f) { EXPECT_EQ(f->GetBlendingWeight(1), 0.0f); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        zorvoFigure* hero = Creator().NewFigure("hero");
        zorvoFigure* twin = Creator().NewFigure("hero");
        ASSERT_NE(twin, nullptr);
        row.act(twin);
        // The wait ran: the clone is complete and slot 0 holds its own base animator.
        EXPECT_TRUE(twin->IsBuidSuccess());
        zorvoAnimator* base = twin->GetEmbeddedAnimator(BaseKey());
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(twin->GetBindedAnimator(AnimatorSlotBase), base);
        EXPECT_EQ(base->ReferenceCount(), 2);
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

} // namespace
