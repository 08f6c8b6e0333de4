/*
 * Checks the light and fog values that a zorvoEnvironmentSet answers and hands to the render
 * context, and who owns the records behind them. A value comes from a built-in default, from a
 * record the set makes in a setter or Create call, or from a record in a figure's file, which may
 * follow a joint. Joint tests add records to LightFigure(), load it, attach a set, pose the figure
 * and then read getters, or call Render() and read rc. Posing has to come before reading, because
 * the joint supplies the position or direction. Heap-made sets are registered and deleted by the
 * resource manager; sets on the stack are not registered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/zorvoEnvironmentSet.h>
#include <zorvo/scene/zorvoFigure.h>

#include "support/FigureBuilder.h"
#include "support/FigureLoader.h"
#include "support/GlScene.h"
#include "support/SkeletonBlobBuilder.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;

constexpr float kEps = 1e-5f;

// The checks are non-fatal, so a wrong x still lets y and z be reported.
void ExpectVec(const Vec<3>& v, float x, float y, float z, float eps = kEps) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// Makes a white record of intensity 1. The braces zero the remaining fields, so range and
// direction stay 0 until a test sets them, and a joint hash of 0 stands for a light without a
// joint.
EnvironmentSource Source(EnvironmentSourceType type, uint8_t slot, const char* joint = nullptr) {
    EnvironmentSource s{};
    s.type = type;
    s.slot = slot;
    s.jointNameHash = joint ? GenerateNameHash(joint) : 0;
    s.intensity = 1.0f;
    s.color[0] = s.color[1] = s.color[2] = 1.0f;
    return s;
}

// A skeleton "root" (origin), "lamp" at (10, 0, 0) below it, "sun" at the origin rotated 90
// degrees about x (its third axis along -y), and no meshes: a figure that builds without GL.
FigureBuilder LightFigure() {
    // One parent index per joint: -1 marks the root, and joints 1 and 2 both hang from joint 0.
    // The hashes and base poses below use the same indices.
    test::SkeletonBlobBuilder skeleton({-1, 0, 0});
    skeleton.JointHash(0, GenerateNameHash("root"));
    skeleton.JointHash(1, GenerateNameHash("lamp"));
    skeleton.JointHash(2, GenerateNameHash("sun"));
    Joint lamp;
    lamp.position = Vec<3>(10.0f, 0.0f, 0.0f);
    skeleton.BasePose(1, lamp);
    Joint sun;
    // A quarter turn about x takes the third axis (0, 0, 1) to (0, -1, 0), the direction the sun
    // tests expect.
    sun.rotation = Quat::RotationX(1.5707964f);
    skeleton.BasePose(2, sun);
    FigureBuilder b;
    b.Skeleton(skeleton.Build());
    return b;
}

// Poses a figure whose pose may not be marked changed yet (a figure without animations).
void PoseNow(zorvoFigure* figure) {
    // The figure is moved one unit along x and back before Pose(), so its position really changes
    // in between, yet the pose is computed where the figure stood at the start.
    const Vec<3> at = figure->GetPosition();
    figure->SetPosition(at + Vec<3>(1.0f, 0.0f, 0.0f));
    figure->SetPosition(at);
    figure->Pose();
}

class EnvironmentSetTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside Begin() returns from Begin() alone; the macro makes SetUp() stop
        // too, before it asks for the render context.
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.gl = false, .root = dir.Path()}));
        rc = zorvoRenderContext::InstancePtr();
    }
    void TearDown() override { scene.End(); }

    zorvoResourceManager& Manager() { return zorvoResourceManager::Instance(); }

    // The figure comes back registered and already built, even if the build failed, so callers
    // check IsBuidSuccess() where it matters. The manager owns it and tests must not delete it.
    zorvoFigure* Load(const char* name, const std::string& bytes) {
        return test::LoadFigure(dir, name, bytes);
    }

    zorvoFigure* CloneOf(zorvoFigure* original) { return test::CloneFigure(original); }

    // Drops the registry's reference and runs the deletion step until `resource` is gone.
    void Drop(zorvoResource* resource) {
        // The reference has to go first, as the deletion step cannot take a resource that is still
        // held. The loop ends when DeleteDaemon() returns false, or after 200 rounds of about 1
        // ms, so a stuck resource cannot hang the test. The pointer must not be used afterwards.
        resource->DecReference();
        for (int i = 0; i < 200 && Manager().DeleteDaemon(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Members are destroyed in reverse order, so the directory outlives the scene that has it as
    // its root.
    test::TempDir dir;
    test::GlScene scene;
    // Borrowed from the singleton in SetUp(); the fixture does not delete it.
    zorvoRenderContext* rc = nullptr;
};

TEST_F(EnvironmentSetTest, AnEmptySetRendersTheDefaults) {
    auto* set = new zorvoEnvironmentSet("environmentset");
    ASSERT_TRUE(Manager().AddResource(set));
    // A set made from a name alone has no file to read, so it counts as built and initialized
    // without a Build() call.
    EXPECT_TRUE(set->IsBuidSuccess());
    EXPECT_TRUE(set->IsInitializeSuccess());
    set->Render();

    ExpectVec(rc->GetHemisphereLightDirection(), 0.0f, -1.0f, 0.0f);
    ExpectVec(rc->GetAmbientLightColor(), 0.1f, 0.3f, 0.7f);
    ExpectVec(rc->GetHemisphereLightGroundColor(), 0.4f, 0.2f, 0.0f);
    // The default direction is (5, 5, 5) normalized: its length is sqrt(75), about 8.66, so each
    // component is about 0.577.
    const float c = 5.0f / std::sqrt(75.0f);
    for (int i = 0; i < 3; ++i) {
        ExpectVec(rc->GetDirectionalLightDir(i), c, c, c);
        ExpectVec(rc->GetDirectionalLightColor(i), 0.3f, 0.3f, 0.3f);
    }
    for (int i = 0; i < 7; ++i) {
        // The position vector carries the range in w, and the colour arrives already multiplied by
        // the intensity, here 0.3.
        const Vec<4>& p = rc->GetPointLightPosition(i);
        EXPECT_NEAR(p.x, 0.0f, kEps);
        EXPECT_NEAR(p.y, 100.0f, kEps);
        EXPECT_NEAR(p.z, 0.0f, kEps);
        EXPECT_NEAR(p.w, 100.0f, kEps);
        const Vec<4>& col = rc->GetPointLightColor(i);
        EXPECT_NEAR(col.x, 0.3f, kEps);
        EXPECT_NEAR(col.w, 1.0f, kEps);
    }
    ExpectVec(rc->GetFogColor(), 1.0f, 1.0f, 1.0f);
    EXPECT_NEAR(rc->GetFogAlpha(), 1.0f, kEps);
    // Rendering falls back on defaults without creating records for them.
    EXPECT_EQ(set->GetOwnedSources(), 0u);
    Drop(set);
}

TEST_F(EnvironmentSetTest, ASetterCreatesOnlyItsSlotWithNewRecordDefaults) {
    zorvoEnvironmentSet set("lights");
    set.SetPointLampRange(3, 20.0f);
    // The mask has one bit per slot. Directional lamps 0 to 2 take bits 1 to 3 and point lamps 0
    // to 6 take bits 4 to 10, with bits 0 and 11 left for ambient and fog. Point lamp 3 is
    // therefore bit 7, a mask of 128.
    EXPECT_EQ(set.GetOwnedSources(), 1u << (4 + 3));
    EXPECT_FLOAT_EQ(set.GetPointLampRange(3), 20.0f);
    // A new record starts at intensity 1.0, while a slot without a record answers 0.3. Setting
    // just the range thus also brightens the lamp, which the rendered colours below show as 1.0
    // against 0.3.
    EXPECT_FLOAT_EQ(set.GetPointLampIntensity(3), 1.0f);
    ExpectVec(set.GetPointLampPosition(3), 0.0f, 100.0f, 0.0f);
    for (int i = 0; i < 7; ++i) {
        if (i == 3) continue;
        EXPECT_FLOAT_EQ(set.GetPointLampIntensity(i), 0.3f) << i;
        EXPECT_FLOAT_EQ(set.GetPointLampRange(i), 100.0f) << i;
    }
    set.Render();
    EXPECT_NEAR(rc->GetPointLightPosition(3).w, 20.0f, kEps);
    EXPECT_NEAR(rc->GetPointLightColor(3).x, 1.0f, kEps);
    EXPECT_NEAR(rc->GetPointLightColor(2).x, 0.3f, kEps);

    // The sky colour is stored without the intensity and read back with it.
    set.SetAmbientSkyColor(Vec<3>(1.0f, 0.5f, 0.25f));
    ExpectVec(set.GetAmbientSkyColor(), 1.0f, 0.5f, 0.25f);
    // Setting the sky colour created the ambient record, and its ground colour still reads as the
    // default.
    ExpectVec(set.GetAmbientGroundColor(), 0.4f, 0.2f, 0.0f);
    set.SetDistanceFogFar(80.0f);
    EXPECT_FLOAT_EQ(set.GetDistanceFogNear(), 0.1f);
    EXPECT_FLOAT_EQ(set.GetDistanceFogFar(), 80.0f);
    EXPECT_FLOAT_EQ(set.GetDistanceFogAlpha(), 1.0f);
    const float c = 5.0f / std::sqrt(75.0f);
    set.SetDirectionalLampIntensity(1, 0.5f);
    ExpectVec(set.GetDirectionalLampDirection(1), c, c, c);
    EXPECT_FLOAT_EQ(set.GetDirectionalLampIntensity(1), 0.5f);
}

TEST_F(EnvironmentSetTest, IndicesOutOfRangeAreIgnored) {
    zorvoEnvironmentSet set("lights");
    // Valid directional indices are 0 to 2, so 3 is the first one past the end. Setters do
    // nothing, getters answer the default and CreateDir() returns null.
    for (int index : {-1, 3, 100}) {
        set.SetDirectionalLampIntensity(index, 9.0f);
        set.SetDirectionalLampColor(index, Vec<3>(9.0f, 9.0f, 9.0f));
        EXPECT_FLOAT_EQ(set.GetDirectionalLampIntensity(index), 0.3f);
        EXPECT_EQ(set.CreateDir(index), nullptr);
    }
    // Point lamps run from 0 to 6, which makes 7 the boundary case here.
    for (int index : {-1, 7, 1000}) {
        set.SetPointLampRange(index, 9.0f);
        EXPECT_FLOAT_EQ(set.GetPointLampRange(index), 100.0f);
        ExpectVec(set.GetPointLampPosition(index), 0.0f, 100.0f, 0.0f);
        EXPECT_EQ(set.CreatePoint(index), nullptr);
    }
    EXPECT_EQ(set.GetOwnedSources(), 0u);
}

TEST_F(EnvironmentSetTest, CreateStoresItsRecordAndReusesAnOwnedOne) {
    zorvoEnvironmentSet set("lights");
    EnvironmentSource* first = set.CreateDir(2);
    ASSERT_NE(first, nullptr);
    // Directional lamp 2 lies in slot 1 + 2 = 3 of the common numbering that GetSource() takes.
    EXPECT_EQ(set.GetSource(3), first);
    set.SetDirectionalLampIntensity(2, 4.0f);
    // A second create keeps the address but resets the contents, so earlier pointers stay valid
    // while the intensity of 4.0 is lost.
    EnvironmentSource* again = set.CreateDir(2);
    EXPECT_EQ(again, first);
    EXPECT_FLOAT_EQ(set.GetDirectionalLampIntensity(2), 1.0f); // back to the new-record default
    EXPECT_NE(set.CreateFog(), nullptr);
    EXPECT_NE(set.CreateAmbient(), nullptr);
    EXPECT_EQ(set.GetOwnedSources(), (1u << 3) | (1u << 11) | 1u);
}

TEST_F(EnvironmentSetTest, AFigureSetUsesItsRecordsAndFollowsJoints) {
    FigureBuilder b = LightFigure();
    EnvironmentSource point = Source(EnvironmentPointLamp, 2, "lamp");
    point.range = 30.0f;
    b.AddSource(point);
    EnvironmentSource first = Source(EnvironmentDirectionalLamp, 1);
    first.intensity = 0.25f;
    b.AddSource(first);
    EnvironmentSource second = Source(EnvironmentDirectionalLamp, 1);
    second.intensity = 0.75f;
    // The other two components are still zero, which makes the direction (1, 0, 0) and tells this
    // record apart from the first one.
    second.direction[0] = 1.0f;
    b.AddSource(second);
    // The record's own direction is zero, so the expected (0, -1, 0) can come only from the joint.
    b.AddSource(Source(EnvironmentDirectionalLamp, 0, "sun"));
    EnvironmentSource ambient = Source(EnvironmentAmbient, 0, "lamp");
    b.AddSource(ambient);
    // A type value outside the known ones must not make the figure fail to build.
    EnvironmentSource unknown = Source(static_cast<EnvironmentSourceType>(7), 0);
    b.AddSource(unknown);
    zorvoFigure* figure = Load("lit", b.Build());
    ASSERT_TRUE(figure->IsBuidSuccess());

    zorvoEnvironmentSet* set = zorvoEnvironmentSet::GetFigureEnvironmentSet(figure);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->ResourceName(), "lit");
    EXPECT_EQ(zorvoEnvironmentSet::GetFigureEnvironmentSet(figure), set);
    EXPECT_EQ(set->ReferenceCount(), 1); // the registry's
    // One reference is the registry's and the other is the set's, which keeps the figure alive
    // while the set uses it.
    EXPECT_EQ(figure->ReferenceCount(), 2);
    // The records in use lie in the figure's image, so the set's mask of owned slots stays empty.
    EXPECT_EQ(set->GetOwnedSources(), 0u);

    PoseNow(figure);
    set->Render();
    const Vec<4>& p = rc->GetPointLightPosition(2);
    // The lamp joint stands at (10, 0, 0). A y of 0 instead of the default 100 shows that the
    // joint's position replaced the default.
    EXPECT_NEAR(p.x, 10.0f, kEps);
    EXPECT_NEAR(p.y, 0.0f, kEps);
    EXPECT_NEAR(p.w, 30.0f, kEps);
    // Two records for directional slot 1: the second wins.
    EXPECT_FLOAT_EQ(set->GetDirectionalLampIntensity(1), 0.75f);
    ExpectVec(set->GetDirectionalLampDirection(1), 1.0f, 0.0f, 0.0f);
    // The sun's third axis after a quarter turn about x.
    ExpectVec(set->GetDirectionalLampDirection(0), 0.0f, -1.0f, 0.0f);
    // The ambient light carried by the lamp joint points towards it.
    ExpectVec(set->GetAmbientDirection(), 1.0f, 0.0f, 0.0f);
    // Unused slots keep their defaults.
    EXPECT_FLOAT_EQ(set->GetPointLampIntensity(0), 0.3f);

    // Moving the figure moves its lamp once it is posed.
    figure->SetPosition(Vec<3>(0.0f, 5.0f, 0.0f));
    figure->Pose();
    // The joint's offset (10, 0, 0) plus the figure's position (0, 5, 0).
    ExpectVec(set->GetPointLampPosition(2), 10.0f, 5.0f, 0.0f);

    // A setter writes the figure's record in place: a second set of the figure sees it.
    set->SetPointLampRange(2, 12.0f);
    EXPECT_EQ(set->GetOwnedSources(), 0u);
    zorvoEnvironmentSet other(figure);
    EXPECT_FLOAT_EQ(other.GetPointLampRange(2), 12.0f);
}

TEST_F(EnvironmentSetTest, AJointAtTheOriginGivesTheDefaultAmbientDirection) {
    FigureBuilder b = LightFigure();
    b.AddSource(Source(EnvironmentAmbient, 0, "root"));
    zorvoFigure* figure = Load("origin", b.Build());
    zorvoEnvironmentSet set(figure);
    PoseNow(figure);
    // The direction is taken from the joint's position, which is (0, 0, 0) here. Normalizing that
    // would divide zero by zero and give NaN, so the default has to step in.
    const Vec<3> d = set.GetAmbientDirection();
    EXPECT_FALSE(std::isnan(d.x) || std::isnan(d.y) || std::isnan(d.z));
    ExpectVec(d, 0.0f, -1.0f, 0.0f);
}

TEST_F(EnvironmentSetTest, AFigureCloneGetsItsOwnSetFollowingTheClone) {
    FigureBuilder b = LightFigure();
    b.AddSource(Source(EnvironmentPointLamp, 0, "lamp"));
    zorvoFigure* figure = Load("hero", b.Build());
    zorvoFigure* clone = CloneOf(figure);
    // The original is instance 1 and its first clone instance 2; the clone's set carries that
    // number in its name, "hero#2".
    ASSERT_EQ(clone->InstanceID(), 2);

    zorvoEnvironmentSet* originalSet = zorvoEnvironmentSet::GetFigureEnvironmentSet(figure);
    zorvoEnvironmentSet* cloneSet = zorvoEnvironmentSet::GetFigureEnvironmentSet(clone);
    ASSERT_NE(originalSet, nullptr);
    ASSERT_NE(cloneSet, nullptr);
    EXPECT_NE(originalSet, cloneSet);
    EXPECT_STREQ(cloneSet->ResourceName(), "hero#2");
    EXPECT_STREQ(originalSet->ResourceName(), "hero");
    EXPECT_EQ(cloneSet->GetFigure(), clone);

    PoseNow(figure);
    // The clone gets a position of its own, so a set that followed the wrong figure would show z =
    // 0 instead of 3. This move also changes the clone's pose, so it needs no PoseNow().
    clone->SetPosition(Vec<3>(0.0f, 0.0f, 3.0f));
    clone->Pose();
    ExpectVec(originalSet->GetPointLampPosition(0), 10.0f, 0.0f, 0.0f);
    ExpectVec(cloneSet->GetPointLampPosition(0), 10.0f, 0.0f, 3.0f);
}

TEST_F(EnvironmentSetTest, AFailedFigureLeavesTheDefaults) {
    FigureBuilder b = LightFigure();
    b.AddSource(Source(EnvironmentPointLamp, 0));
    std::string bytes = b.Build();
    // The file starts with its version number, and changing its low byte makes the loader refuse
    // the whole figure.
    bytes[0] = 11; // another version
    zorvoFigure* figure = Load("broken", bytes);
    EXPECT_FALSE(figure->IsBuidSuccess());
    // The lookup gives no set for a failed figure, whereas constructing one directly, as below,
    // still yields a usable set that renders defaults.
    EXPECT_EQ(zorvoEnvironmentSet::GetFigureEnvironmentSet(figure), nullptr);

    zorvoEnvironmentSet set(figure);
    EXPECT_TRUE(set.IsBuidSuccess());
    set.Render();
    EXPECT_NEAR(rc->GetPointLightColor(0).x, 0.3f, kEps);
    // Slot 4 is point lamp 0, the one the refused file had a record for; nothing of it was taken
    // over.
    EXPECT_EQ(set.GetSource(4), nullptr);
}

TEST_F(EnvironmentSetTest, ASlotOutOfRangeInAFileIsRefusedWithoutAnOverrun) {
    // Slot 200 fits the 8-bit field but is far beyond the 7 point and 3 directional lamps, so
    // using it unchecked as an index would reach outside the table.
    for (uint16_t type : {uint16_t(EnvironmentPointLamp), uint16_t(EnvironmentDirectionalLamp)}) {
        FigureBuilder b = LightFigure();
        b.AddSource(Source(static_cast<EnvironmentSourceType>(type), 200));
        zorvoFigure* figure = Load(type == 0 ? "farpoint" : "fardir", b.Build());
        zorvoEnvironmentSet set(figure);
        set.Render();
        // The 12 slots are 1 ambient, 3 directional, 7 point and 1 fog.
        for (int slot = 0; slot < 12; ++slot) EXPECT_EQ(set.GetSource(slot), nullptr) << slot;
    }
}

TEST_F(EnvironmentSetTest, ClonesShareRecordsBeforeAndAfterRender) {
    auto* original = new zorvoEnvironmentSet("shared");
    ASSERT_TRUE(Manager().AddResource(original));
    original->SetPointLampRange(1, 40.0f);

    // Cloning before any Render() is the first of two cases; "late" below is cloned after
    // rendering. Both must end up on the same records as the original.
    auto* early = new zorvoEnvironmentSet(original);
    ASSERT_TRUE(Manager().AddResource(early));
    EXPECT_TRUE(early->IsInitializeSuccess());
    // A setter on a fresh clone changes the shared record.
    early->SetPointLampRange(1, 41.0f);
    EXPECT_FLOAT_EQ(original->GetPointLampRange(1), 41.0f);
    // A record the clone makes is seen by the original.
    early->SetDistanceFogNear(2.0f);
    EXPECT_FLOAT_EQ(original->GetDistanceFogNear(), 2.0f);

    original->Render();
    early->Render();
    auto* late = new zorvoEnvironmentSet(original);
    ASSERT_TRUE(Manager().AddResource(late));
    late->Render();
    original->SetDirectionalLampIntensity(0, 0.9f);
    EXPECT_FLOAT_EQ(late->GetDirectionalLampIntensity(0), 0.9f);
    EXPECT_FLOAT_EQ(early->GetDirectionalLampIntensity(0), 0.9f);
    // Slot 5 is point lamp 1. Equal addresses prove that the record is shared and not merely equal
    // in value.
    EXPECT_EQ(late->GetSource(5), original->GetSource(5));

    // Clones die first: the records stay with the original (no free, no leak under ASan).
    Drop(early);
    Drop(late);
    // The record is still readable after both clones are gone, so their deletion did not free it.
    EXPECT_FLOAT_EQ(original->GetPointLampRange(1), 41.0f);
    Drop(original);
}

TEST_F(EnvironmentSetTest, ShutDownWithLiveSetsHoldingFiguresIsClean) {
    FigureBuilder b = LightFigure();
    b.AddSource(Source(EnvironmentPointLamp, 0, "lamp"));
    zorvoFigure* figure = Load("kept", b.Build());
    zorvoFigure* clone = CloneOf(figure);
    ASSERT_NE(zorvoEnvironmentSet::GetFigureEnvironmentSet(figure), nullptr);
    zorvoEnvironmentSet* set = zorvoEnvironmentSet::GetFigureEnvironmentSet(clone);
    ASSERT_NE(set, nullptr);
    // The set clone, the two sets and the two figures stay registered on purpose: none is dropped
    // here, so shut-down meets them while sets still hold references to figures.
    auto* setClone = new zorvoEnvironmentSet(set);
    ASSERT_TRUE(Manager().AddResource(setClone));
    // Point lamp 3 has no record in the figure's file, so this creates one. Shut-down then has to
    // deal with a set-made record as well as those inside the figure.
    setClone->SetPointLampIntensity(3, 2.0f);
    // The manager's shut-down in TearDown deletes the figures and the sets in one pass.
}

} // namespace
