/*
 * Checks the list order, reference counting, rendering and depth sorting of zorvoShowcase with
 * drawables that write to a shared journal instead of drawing. The fixture opens a scene without
 * GL, empties the journal and registers three drawables, so each test begins with one reference on
 * a, b and c. Tests edit a showcase, then compare its order through Order, the journal or the
 * counts. TearDown closes the scene last, so the counts must be consistent by then.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/zorvoCamera.h>
#include <zorvo/scene/zorvoDrawable.h>
#include <zorvo/scene/zorvoEnvironmentSet.h>
#include <zorvo/scene/zorvoShowcase.h>

#include "support/GlScene.h"

namespace {

using namespace zorvo;

// Records every Render and Pose as "<name><pass filter>" / "pose <name>".
std::vector<std::string> journal;

// The constructor sets the built and initialised state bits itself, since Build and Initialize do
// nothing here.
class RecordingDrawable : public zorvoDrawable {
public:
    explicit RecordingDrawable(const char* name) {
        SetResourceName(name);
        SetState(StateBuildEnd | StateBuildOk | StateInitializeEnd | StateInitializeOk);
    }
    void Build() override {}
    void Initialize() override {}
    void Clone(bool) override {}
    uint32_t ResourceType() const override { return TypeFigure; }
    void Pose() override { journal.push_back(std::string("pose ") + ResourceName()); }
    void Render() override {
        // The filter is read at the moment of the call, so "c2" means that c was rendered while
        // the pass filter was 2.
        journal.push_back(ResourceName() +
                          std::to_string(zorvoRenderContext::Instance().GetCurrentPassFilter()));
    }
};

// A resource of another type.
class Other : public zorvoDrawable {
public:
    void Build() override {}
    void Initialize() override {}
    void Clone(bool) override {}
    uint32_t ResourceType() const override { return TypeTexture; }
};

// Returns the names from head to tail. It also walks from tail to head, putting each name in
// front, so that a link broken in one direction only shows up as a mismatch.
std::vector<std::string> Order(const zorvoShowcase& showcase) {
    std::vector<std::string> names;
    for (const ShowcaseEntry* e = showcase.GetHead(); e; e = e->next)
        names.push_back(e->resource->ResourceName());
    // The back links agree with the forward ones.
    std::vector<std::string> back;
    for (const ShowcaseEntry* e = showcase.GetTail(); e; e = e->prev)
        back.insert(back.begin(), e->resource->ResourceName());
    EXPECT_EQ(names, back);
    return names;
}

using Names = std::vector<std::string>;

class ShowcaseTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside Begin would only leave Begin itself; the wrapper makes SetUp stop
        // as well. The journal is a global and would otherwise carry entries over from the
        // previous test.
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.gl = false}));
        journal.clear();
        // Registered drawables (the registry holds one reference each).
        for (const char* name : {"a", "b", "c"}) {
            auto* d = new RecordingDrawable(name);
            ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(d));
            drawables.push_back(d);
        }
        a = drawables[0];
        b = drawables[1];
        c = drawables[2];
    }
    void TearDown() override { scene.End(); }

    test::GlScene scene;
    std::vector<RecordingDrawable*> drawables;
    RecordingDrawable* a = nullptr;
    RecordingDrawable* b = nullptr;
    RecordingDrawable* c = nullptr;
};

TEST_F(ShowcaseTest, RenderDrawsOpaqueBackToFrontAndTransparentFrontToBack) {
    zorvoShowcase showcase("showcase");
    EXPECT_TRUE(showcase.IsBuidSuccess() && showcase.IsInitializeSuccess());
    showcase.Add(a, 5.0f);
    showcase.Add(b, 1.0f);
    showcase.Add(c, 5.0f);
    // The list is ascending by depth, and a new entry goes behind those of equal depth: a and c
    // both have 5, and a was added first.
    EXPECT_EQ(Order(showcase), (Names{"b", "a", "c"}));
    showcase.Render();
    // With filter 2 the list is walked from tail to head, with filter 4 from head to tail. The
    // last filter stays set after Render.
    EXPECT_EQ(journal, (Names{"c2", "a2", "b2", "b4", "a4", "c4"}));
    EXPECT_EQ(zorvoRenderContext::Instance().GetCurrentPassFilter(), 4u);

    journal.clear();
    showcase.Update(0.016f);
    EXPECT_EQ(journal, (Names{"pose b", "pose a", "pose c"}));
}

TEST_F(ShowcaseTest, ListEditing) {
    zorvoShowcase showcase("showcase");
    showcase.Add(a, 5.0f);
    showcase.Add(b, 1.0f);
    showcase.Add(c, 5.0f);
    showcase.ChangeDepth(b, 10.0f);
    EXPECT_EQ(Order(showcase), (Names{"a", "c", "b"}));
    showcase.Add(a, 7.0f);
    // The same drawable may be listed twice. The second entry, at 7, lands between c at 5 and b at
    // 10.
    EXPECT_EQ(Order(showcase), (Names{"a", "c", "a", "b"}));
    showcase.Remove(a); // the first entry only
    EXPECT_EQ(Order(showcase), (Names{"c", "a", "b"}));
    showcase.ChangeDepth(a, -1.0f);
    EXPECT_EQ(Order(showcase), (Names{"a", "c", "b"}));

    auto* unlisted = new RecordingDrawable("d");
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(unlisted));
    showcase.ChangeDepth(unlisted, 0.0f);
    showcase.Remove(unlisted);
    // Only the registry's reference is left, so neither call took or dropped one for a drawable
    // that isn't in the list.
    EXPECT_EQ(unlisted->ReferenceCount(), 1);
    showcase.Add(nullptr, 1.0f);
    showcase.Remove(nullptr);
    showcase.ChangeDepth(nullptr, 1.0f);
    Other other;
    showcase.Add(&other, 1.0f);
    // This object was never registered, so its count is 0 from the start; a count still at 0 shows
    // that Add took no reference on it.
    EXPECT_EQ(other.ReferenceCount(), 0);
    EXPECT_EQ(Order(showcase), (Names{"a", "c", "b"}));
    showcase.Clear();
    EXPECT_EQ(showcase.GetHead(), nullptr);
    EXPECT_EQ(showcase.GetTail(), nullptr);
}

TEST_F(ShowcaseTest, ReferenceCounts) {
    auto* set1 = new zorvoEnvironmentSet("set1");
    auto* set2 = new zorvoEnvironmentSet("set2");
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(set1));
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(set2));
    auto* showcase = new zorvoShowcase("showcase");
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(showcase));

    // The full reference counts expected after a step, including the registry's one; what labels a
    // failure.
    struct Step {
        const char* what;
        int a, b, set1, set2;
    };
    auto counts = [&](const Step& s) {
        EXPECT_EQ(a->ReferenceCount(), s.a) << s.what;
        EXPECT_EQ(b->ReferenceCount(), s.b) << s.what;
        EXPECT_EQ(set1->ReferenceCount(), s.set1) << s.what;
        EXPECT_EQ(set2->ReferenceCount(), s.set2) << s.what;
    };
    counts({"start", 1, 1, 1, 1});
    showcase->Add(a, 1.0f);
    counts({"Add a", 2, 1, 1, 1});
    showcase->Add(a, 2.0f);
    counts({"Add a again", 3, 1, 1, 1});
    showcase->Add(b, 0.0f);
    counts({"Add b", 3, 2, 1, 1});
    // Moving an entry must be neutral for the counts: a keeps 3, from the registry and its two
    // entries.
    showcase->ChangeDepth(a, 9.0f);
    counts({"ChangeDepth a", 3, 2, 1, 1});
    showcase->Remove(a);
    counts({"Remove a", 2, 2, 1, 1});
    showcase->Add(set1, 0.0f);
    counts({"Add set1", 2, 2, 2, 1});
    // Adding the current set again must not take a second reference, unlike a drawable, which
    // gains one per entry.
    showcase->Add(set1, 0.0f);
    counts({"Add set1 again", 2, 2, 2, 1});
    showcase->Add(set2, 0.0f);
    counts({"replace by set2", 2, 2, 1, 2});
    EXPECT_EQ(showcase->GetEnvironmentSet(), set2);
    showcase->Remove(set1);
    counts({"Remove set1 (not current)", 2, 2, 1, 2});
    // Clear releases the drawables but keeps the environment set, so set2 stays at 2.
    showcase->Clear();
    counts({"Clear", 1, 1, 1, 2});
    EXPECT_EQ(showcase->GetEnvironmentSet(), set2);
    showcase->Add(a, 0.0f);
    showcase->Add(b, 0.0f);
    showcase->Remove(set2);
    counts({"Remove set2", 2, 2, 1, 1});
    EXPECT_EQ(showcase->GetEnvironmentSet(), nullptr);
    showcase->Add(set1, 0.0f);
    // This gives up the showcase's only reference. Once DeleteDaemon has run, its references on a,
    // b and set1 must be gone too.
    showcase->DecReference();
    zorvoResourceManager::Instance().DeleteDaemon();
    counts({"showcase deleted", 1, 1, 1, 1});
}

TEST_F(ShowcaseTest, AnEntryReleasedUnderTheShowcaseIsReported) {
    // The capture has to begin before the inner scope, because the message is printed when the
    // showcase is destroyed at the closing brace.
    testing::internal::CaptureStdout();
    {
        zorvoShowcase showcase("showcase");
        showcase.Add(a, 0.0f);
        showcase.Add(b, 0.0f);
        // Someone releases the showcase's reference on a (and the registry's): the showcase's
        // own release at its end is one too many.
        a->DecReference();
        // The count of a goes from 2 to 0 here, so the showcase's release finds nothing to drop
        // and the count stays at 0 rather than going negative.
        a->DecReference();
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "a : reference released with no reference held (count 0)\n");
    EXPECT_EQ(a->ReferenceCount(), 0);
    EXPECT_EQ(b->ReferenceCount(), 1);
    a->IncReference(); // the registry's again, for the shut-down
}

TEST_F(ShowcaseTest, RenderAppliesTheEnvironmentSet) {
    zorvoShowcase showcase("showcase");
    auto* set = new zorvoEnvironmentSet("lights");
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(set));
    set->SetPointLampRange(0, 33.0f);
    showcase.Add(set, 0.0f);
    showcase.Render();
    // The range set for lamp 0 arrives in the w component of light 0, which shows that Render
    // passed the set on to the context.
    EXPECT_FLOAT_EQ(zorvoRenderContext::Instance().GetPointLightPosition(0).w, 33.0f);
    EXPECT_EQ(zorvoRenderContext::Instance().GetCurrentPassFilter(), 4u);
}

TEST_F(ShowcaseTest, ZSortOrdersByViewDepthAndSwapsEqualDepths) {
    zorvoShowcase showcase("showcase");
    a->SetPosition(Vec<3>(0.0f, 0.0f, -2.0f));
    b->SetPosition(Vec<3>(0.0f, 0.0f, -10.0f));
    // The sideways offset doesn't change the depth along the view axis, so c ties with b at -10.
    c->SetPosition(Vec<3>(1.0f, 0.0f, -10.0f));
    showcase.Add(a, 0.0f);
    showcase.Add(b, 0.0f);
    zorvoCamera camera("cam"); // at the origin looking along -z
    showcase.ZSort(nullptr);
    EXPECT_EQ(Order(showcase), (Names{"a", "b"}));
    showcase.ZSort(&camera);
    EXPECT_EQ(Order(showcase), (Names{"b", "a"}));
    // ZSort replaces the depths given to Add with the view depths: the 0 of b becomes -10.
    EXPECT_FLOAT_EQ(showcase.GetHead()->depth, -10.0f);
    EXPECT_FLOAT_EQ(showcase.GetTail()->depth, -2.0f);

    // b and c lie at equal depth: each ZSort swaps them.
    showcase.Add(c, -10.0f);
    EXPECT_EQ(Order(showcase), (Names{"b", "c", "a"}));
    showcase.ZSort(&camera);
    EXPECT_EQ(Order(showcase), (Names{"c", "b", "a"}));
    showcase.ZSort(&camera);
    EXPECT_EQ(Order(showcase), (Names{"b", "c", "a"}));
    // Sorting relinks entries without touching the counts: one reference from the registry, one
    // from the entry.
    EXPECT_EQ(a->ReferenceCount(), 2);
}

TEST_F(ShowcaseTest, ACloneStartsEmptyAndShutDownWithAFullShowcaseIsClean) {
    auto* showcase = new zorvoShowcase("showcase");
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(showcase));
    showcase->Add(a, 1.0f);
    auto* set = new zorvoEnvironmentSet("lights");
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(set));
    showcase->Add(set, 0.0f);
    // The source holds a drawable and a set at this point, so an empty clone proves that neither
    // is carried over.
    auto* clone = new zorvoShowcase(showcase);
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(clone));
    EXPECT_TRUE(clone->IsBuidSuccess() && clone->IsInitializeSuccess());
    EXPECT_EQ(clone->GetHead(), nullptr);
    EXPECT_EQ(clone->GetEnvironmentSet(), nullptr);
    clone->Add(b, 0.0f);
    // TearDown's shut-down deletes both showcases while they hold drawables and the set.
}

} // namespace
