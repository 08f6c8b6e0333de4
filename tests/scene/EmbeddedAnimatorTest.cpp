// labels: thread
// Embedded animators of figures: a figure made again after its first original is gone, while an
// embedded animator of that original plays on another figure, makes, registers and binds every
// animation of its file, and the animator that lives on stays as it was; every name the creator
// takes for one figure file names its animators after the file's path; the slot calls of a
// figure that is registered but was never queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/scene/anim/zorvoAnimator.h>
#include <zorvo/scene/zorvoFigure.h>
#include <zorvo/scene/zorvoResourceCreator.h>

#include "support/AnimationBlobEncoder.h"
#include "support/Deadline.h"
#include "support/FigureBuilder.h"
#include "support/SkeletonBlobBuilder.h"
#include "support/TempDir.h"
#include "support/TestFailures.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;

constexpr uint16_t kJoints = 3;

std::string MovingAnimation(uint32_t nameHash, uint32_t frames) {
    return test::MovingAnimation(kJoints, nameHash, frames);
}

// A skeleton-only figure (nothing for GL) with a base animation and an embedded "wave".
std::string AnimatedFigure(uint32_t frames) {
    FigureBuilder b;
    b.Skeleton(test::SkeletonBlobBuilder({-1, 0, 1}).Build());
    b.Animation(MovingAnimation(0, frames));
    b.Animation(MovingAnimation(GenerateNameHash("wave"), frames / 2 + 1));
    return b.Build();
}

uint32_t BaseKey() { return GenerateNameHash(".BaseAnime"); }

std::string Name(const zorvoResource* resource) {
    const char* name = resource ? resource->ResourceName() : nullptr;
    return name ? name : "";
}

class EmbeddedAnimatorGenerations : public testing::Test {
protected:
    void SetUp() override {
        zorvoResourceManager::New();
        zorvoFios::SetRoot(dir.Path().c_str());
        dir.WriteFile("figs/a0.zorf", AnimatedFigure(31));
        dir.WriteFile("figs/a1.zorf", AnimatedFigure(21)); // the same skeleton
    }
    void TearDown() override { zorvoResourceManager::Delete(); }

    zorvoResourceCreator& Creator() { return zorvoResourceCreator::Instance(); }
    zorvoResourceManager& Manager() { return zorvoResourceManager::Instance(); }

    zorvoResource* Registered(const std::string& name, uint32_t type, uint32_t instance = 1) {
        return Manager().GetResource(name.c_str(), type, instance);
    }

    // Frames until `done` holds (a resource still leaving the builder thread goes in a later one).
    bool FramesUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            Manager().DeleteDaemon();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    test::TempDir dir;
};

// The seven calls: two figures on one skeleton; the second plays an embedded animation of the
// first; the first goes; the first's file is asked for again (a new original) and cloned. For
// the base animation and for a named one.
TEST_F(EmbeddedAnimatorGenerations, ASecondOriginalMakesEveryAnimationOfItsFile) {
    auto calls = [&](const char* animation) {
        const uint32_t key = GenerateNameHash(animation);
        const std::vector<uint32_t> keys{BaseKey(), GenerateNameHash("wave")};

        zorvoFigure* f1 = Creator().NewFigure("figs/a0");
        zorvoFigure* f2 = Creator().NewFigure("figs/a1");
        ASSERT_NE(f1, nullptr);
        ASSERT_NE(f2, nullptr);
        zorvoAnimator* played = f1->GetEmbeddedAnimator(key);
        ASSERT_NE(played, nullptr);
        const std::string playedName = Name(played);
        EXPECT_EQ(playedName, "figs/a0/" + std::to_string(static_cast<int32_t>(key)));
        f2->BindAnimator(AnimatorSlot1, played);
        played->SetEvalTime(0.25f);
        f1->DecReference();
        ASSERT_TRUE(FramesUntil([&] { return !Registered("figs/a0", TypeFigure); }));
        ASSERT_EQ(f2->GetBindedAnimator(AnimatorSlot1), played);
        ASSERT_EQ(played->ReferenceCount(), 1); // F2's slot

        zorvoFigure* f3 = Creator().NewFigure("figs/a0");
        ASSERT_NE(f3, nullptr);
        ASSERT_TRUE(f3->IsOriginal());
        ASSERT_TRUE(f3->WaitBuild());
        EXPECT_EQ(f3->NumAnimations(), 1);
        for (uint32_t k : keys) {
            zorvoAnimator* own = f3->GetEmbeddedAnimator(k);
            ASSERT_NE(own, nullptr) << k;
            EXPECT_NE(own, played);
            EXPECT_TRUE(own->IsOriginal());
            EXPECT_NE(own->GetAnimationSet(), nullptr);
            // Registered under a name of its own, not the one that lives on.
            EXPECT_EQ(Registered(Name(own), TypeAnimator), own) << Name(own);
            EXPECT_EQ(Name(own).rfind("figs/a0/" + std::to_string(static_cast<int32_t>(k)), 0), 0u)
                << Name(own);
        }
        zorvoAnimator* own = f3->GetEmbeddedAnimator(key);
        ASSERT_NE(own, nullptr);
        EXPECT_NE(Name(own), playedName);
        EXPECT_EQ(f3->GetBindedAnimator(AnimatorSlotBase), f3->GetEmbeddedAnimator(BaseKey()));
        f3->BindAnimator(AnimatorSlot2, animation);
        EXPECT_EQ(f3->GetBindedAnimator(AnimatorSlot2), own);
        ASSERT_EQ(f3->GetNumLeaves(), 2u);
        EXPECT_EQ(f3->GetBlendTreeLeaves()[1].animation, own->GetAnimationSet());

        // Nothing of the animator that lives on has changed.
        EXPECT_EQ(Registered(playedName, TypeAnimator), played);
        EXPECT_EQ(Name(played), playedName);
        EXPECT_TRUE(played->IsOriginal());
        EXPECT_EQ(played->InstanceID(), 1);
        EXPECT_EQ(played->ReferenceCount(), 1);
        EXPECT_EQ(played->GetEvalTime(), 0.25f);
        EXPECT_EQ(f2->GetBindedAnimator(AnimatorSlot1), played);

        // A clone of the new original copies the whole set, each a clone of its animator.
        zorvoFigure* f4 = Creator().NewFigure("figs/a0");
        ASSERT_NE(f4, nullptr);
        ASSERT_FALSE(f4->IsOriginal());
        ASSERT_TRUE(f4->WaitBuild());
        EXPECT_EQ(f4->NumAnimations(), 1);
        for (uint32_t k : keys) {
            zorvoAnimator* copy = f4->GetEmbeddedAnimator(k);
            ASSERT_NE(copy, nullptr) << k;
            EXPECT_EQ(copy->Original(), f3->GetEmbeddedAnimator(k));
            EXPECT_EQ(Registered(Name(copy), TypeAnimator, copy->InstanceID()), copy);
        }
        EXPECT_EQ(f4->GetBindedAnimator(AnimatorSlotBase), f4->GetEmbeddedAnimator(BaseKey()));
        f4->BindAnimator(AnimatorSlot2, animation);
        EXPECT_EQ(f4->GetBindedAnimator(AnimatorSlot2), f4->GetEmbeddedAnimator(key));

        // A third original while the first two generations' animators both play on F2: a
        // third name.
        f2->BindAnimator(AnimatorSlot3, own);
        f3->DecReference();
        f4->DecReference();
        ASSERT_TRUE(FramesUntil([&] { return !Registered("figs/a0", TypeFigure); }));
        zorvoFigure* f5 = Creator().NewFigure("figs/a0");
        ASSERT_NE(f5, nullptr);
        ASSERT_TRUE(f5->WaitBuild());
        EXPECT_EQ(f5->NumAnimations(), 1);
        zorvoAnimator* third = f5->GetEmbeddedAnimator(key);
        ASSERT_NE(third, nullptr);
        EXPECT_NE(Name(third), playedName);
        EXPECT_NE(Name(third), Name(own));
        EXPECT_EQ(Registered(Name(third), TypeAnimator), third);
        EXPECT_EQ(Registered(playedName, TypeAnimator), played);
        EXPECT_EQ(Registered(Name(own), TypeAnimator), own);

        // The host gives back what it holds: everything goes.
        const std::vector<std::string> names{playedName, Name(own), Name(third)};
        f5->DecReference();
        f2->DecReference();
        ASSERT_TRUE(FramesUntil([&] {
            for (const std::string& name : names)
                if (Registered(name, TypeAnimator)) return false;
            return !Registered("figs/a0", TypeFigure) && !Registered("figs/a1", TypeFigure);
        }));
    };
    for (const char* animation : {".BaseAnime", "wave"}) {
        SCOPED_TRACE(animation);
        // Each case in a registry of its own.
        zorvoResourceManager::Delete();
        zorvoResourceManager::New();
        const int failedBefore = test::FailedParts();
        testing::internal::CaptureStdout();
        calls(animation);
        const std::string log = testing::internal::GetCapturedStdout();
        // The failures were written to the log too.
        if (test::FailedParts() != failedBefore)
            std::printf("%s", log.c_str());
        else
            EXPECT_EQ(log, "");
    }
}

// A figure named with an extension or ";1" is the file's figure as the bare name is: its
// animators are named after the file's path, every one of them registers, and none takes the key
// of the animation file of that path ("x.zora", instance 1) or of another instance.
class EmbeddedAnimatorNames : public testing::Test {
protected:
    static constexpr int kAnimations = 20;

    void SetUp() override { zorvoFios::SetRoot(dir.Path().c_str()); }
    void TearDown() override {
        if (zorvoResourceManager::HasInstance()) zorvoResourceManager::Delete();
    }

    zorvoResourceCreator& Creator() { return zorvoResourceCreator::Instance(); }

    zorvoResource* Registered(const std::string& name, uint32_t type, int32_t instance = 1) {
        return zorvoResourceManager::Instance().GetResource(name.c_str(), type,
                                                            static_cast<uint32_t>(instance));
    }

    test::TempDir dir;
};

TEST_F(EmbeddedAnimatorNames, EveryNameOfTheFileKeepsEveryAnimation) {
    std::vector<uint32_t> keys{BaseKey()};
    FigureBuilder b;
    b.Skeleton(test::SkeletonBlobBuilder({-1, 0, 1}).Build());
    b.Animation(MovingAnimation(0, 11));
    for (int i = 1; i < kAnimations; ++i) {
        keys.push_back(GenerateNameHash(("anim" + std::to_string(i)).c_str()));
        b.Animation(MovingAnimation(keys.back(), 5 + i));
    }
    dir.WriteFile("x.zorf", b.Build());

    auto check = [&](const char* figureName) {
        zorvoFigure* original = Creator().NewFigure(figureName);
        zorvoFigure* clone = Creator().NewFigure(figureName);
        ASSERT_NE(original, nullptr);
        ASSERT_NE(clone, nullptr);
        ASSERT_TRUE(original->IsOriginal());
        ASSERT_EQ(clone->Original(), original);
        ASSERT_TRUE(original->WaitBuild());
        ASSERT_TRUE(clone->WaitBuild());
        // The animation file's key is free: asking for the file makes an animator of its own.
        EXPECT_EQ(Registered("x", TypeAnimator), nullptr);
        EXPECT_EQ(Registered("x", TypeAnimator, 2), nullptr);
        zorvoAnimator* byFile = Creator().NewAnimator("x");
        ASSERT_NE(byFile, nullptr);
        EXPECT_TRUE(byFile->IsOriginal());
        EXPECT_EQ(byFile->GetAnimationSet(), nullptr);
        byFile->DecReference();
        for (zorvoFigure* figure : {original, clone}) {
            SCOPED_TRACE(figure == original ? "original" : "clone");
            EXPECT_EQ(figure->NumAnimations(), kAnimations - 1);
            for (uint32_t k : keys) {
                zorvoAnimator* own = figure->GetEmbeddedAnimator(k);
                ASSERT_NE(own, nullptr) << k;
                EXPECT_EQ(Name(own), "x/" + std::to_string(static_cast<int32_t>(k)));
                EXPECT_EQ(Registered(Name(own), TypeAnimator, own->InstanceID()), own);
                if (figure == clone) {
                    EXPECT_EQ(own->Original(), original->GetEmbeddedAnimator(k));
                }
            }
            EXPECT_EQ(figure->GetBindedAnimator(AnimatorSlotBase),
                      figure->GetEmbeddedAnimator(BaseKey()));
        }
        clone->DecReference();
        original->DecReference();
    };
    for (const char* figureName : {"x", "x;1", "x.zorf", "x.zorf;1"}) {
        SCOPED_TRACE(figureName);
        // Each name in a registry of its own.
        if (zorvoResourceManager::HasInstance()) zorvoResourceManager::Delete();
        zorvoResourceManager::New();
        check(figureName);
    }
}

// The slot calls of a figure that is registered but was never queued (nothing will build it)
// answer at once instead of waiting for a build. Each runs on a thread of its own; one that
// waits for ever ends the test process after a few seconds.
class UnqueuedFigureSlots : public testing::Test {
protected:
    struct SlotCall {
        const char* what;
        std::function<void(zorvoFigure&)> call;
    };

    void SetUp() override {
        zorvoResourceManager::New();
        zorvoFios::SetRoot(dir.Path().c_str());
        dir.WriteFile("never.zorf", AnimatedFigure(11));
        figure = new zorvoFigure("never");
        ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(figure));
    }
    void TearDown() override { zorvoResourceManager::Delete(); }

    void ExpectEachReturns(const std::vector<SlotCall>& calls) {
        for (const SlotCall& c : calls) {
            SCOPED_TRACE(c.what);
            test::RunOrExit([&] { c.call(*figure); }, c.what, 5);
            EXPECT_FALSE(figure->IsBuidEnd());
        }
    }

    test::TempDir dir;
    zorvoFigure* figure = nullptr;
};

TEST_F(UnqueuedFigureSlots, SlotCallsReturn) {
    ExpectEachReturns({
        {"BindAnimator(slot, animator)",
         [](zorvoFigure& f) {
             f.BindAnimator(AnimatorSlot1, static_cast<zorvoAnimator*>(nullptr));
         }},
        {"GetBindedAnimator", [](zorvoFigure& f) { f.GetBindedAnimator(AnimatorSlotBase); }},
        {"SetBlendingWeight", [](zorvoFigure& f) { f.SetBlendingWeight(0, 0.5f); }},
        {"GetBlendingWeight", [](zorvoFigure& f) { f.GetBlendingWeight(0); }},
        {"Step", [](zorvoFigure& f) { f.Step(0.1f); }},
        {"SetEvalTime", [](zorvoFigure& f) { f.SetEvalTime(0.0f); }},
    });
}

// The calls that answer from the build's results wait for the build by the one wait: nothing
// queued this figure, so its owner's code builds it (here the test thread, while each call waits
// on a thread of its own), and then each call answers as on a figure built the usual way.
TEST_F(UnqueuedFigureSlots, AnimationQueriesWaitForTheBuildItsOwnerRuns) {
    std::atomic<int32_t> animations{-1};
    int32_t embedded = -1;
    zorvoAnimator* base = nullptr;
    std::thread waiter([&] {
        test::RunOrExit(
            [&] {
                animations = figure->NumAnimations();
                embedded = figure->NumEmbeddedAnimations();
                base = figure->GetEmbeddedAnimator(BaseKey());
                figure->BindAnimator(AnimatorSlot1, "wave");
            },
            "the animation queries", 10);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(animations, -1) << "answered before the build";
    figure->Build();
    waiter.join();
    ASSERT_TRUE(figure->IsBuidSuccess());
    EXPECT_EQ(animations, figure->NumAnimations());
    EXPECT_GT(animations, 0);
    EXPECT_EQ(embedded, figure->NumEmbeddedAnimations());
    EXPECT_NE(base, nullptr);
    EXPECT_EQ(base, figure->GetEmbeddedAnimator(BaseKey()));
}

} // namespace
