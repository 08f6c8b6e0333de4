/*
 * Checks the scene camera's numbers and ownership: projection and screen matrices, lock-on,
 * orbiting, shadow views, clones and the cameras that a figure brings along. The fixture opens a
 * scene without GL, then sets a 100 x 100 screen and a game width of 500, and many expected values
 * are worked out from those. Plain cameras live on the stack, while figures and clones go through
 * the resource manager. Angles, rotation and position feed one another, partly when the view
 * matrix is read, so the order of setters and reads matters in these tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include <zorvo/core/Mat.h>
#include <zorvo/core/Quat.h>
#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/ShaderParameterInfo.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/zorvoCamera.h>
#include <zorvo/scene/zorvoFigure.h>

#include "support/FigureBuilder.h"
#include "support/FigureLoader.h"
#include "support/GlScene.h"
#include "support/SkeletonBlobBuilder.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;

constexpr float kPi = 3.14159265358979f;

// Value-initialised first, so fields not set here are zero. The joint is stored as the hash of its
// name.
FigureCamera CameraRecord(const char* joint, float fov = 60.0f) {
    FigureCamera c{};
    c.jointNameHash = GenerateNameHash(joint);
    c.fieldOfView = fov;
    c.aspectRate = 1.0f;
    c.nearPlane = 0.5f;
    c.farPlane = 200.0f;
    return c;
}

// "root" at the origin and "eye" at (0, 2, 0) below it, cameras on "eye" and "root"; no meshes.
std::string CameraFigure() {
    // The list gives each joint's parent: -1 marks the root, and 0 puts joint 1 under joint 0. The
    // hashes have to come from the same function as in CameraRecord, or the cameras would match no
    // joint.
    test::SkeletonBlobBuilder skeleton({-1, 0});
    skeleton.JointHash(0, GenerateNameHash("root"));
    skeleton.JointHash(1, GenerateNameHash("eye"));
    Joint eye;
    eye.position = Vec<3>(0.0f, 2.0f, 0.0f);
    skeleton.BasePose(1, eye);
    FigureBuilder b;
    b.Skeleton(skeleton.Build());
    // The order matters: a lookup without a joint name returns the first record, so "eye" with 60
    // degrees has to come before "root" with 30.
    b.AddCamera(CameraRecord("eye"));
    b.AddCamera(CameraRecord("root", 30.0f));
    return b.Build();
}

// Poses a figure whose pose may not be marked changed yet (a figure without animations).
void PoseNow(zorvoFigure* figure) {
    // SetPosition ignores a value equal to the current one, so writing the same position would
    // leave the state alone. Moving by 1 along x and back marks the pose changed yet ends at the
    // starting position, and Pose then has work to do.
    const Vec<3> at = figure->GetPosition();
    figure->SetPosition(at + Vec<3>(1.0f, 0.0f, 0.0f));
    figure->SetPosition(at);
    figure->Pose();
}

// Matrices are stored column by column, so column c starts at element 4 * c. Columns 0 to 2 are
// the axes, and column 3, elements 12 to 14, is the translation. The fourth row is left out.
Vec<3> Column(const Mat<4, 4>& m, int c) {
    return Vec<3>(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]);
}

Vec<3> Cross(const Vec<3>& a, const Vec<3>& b) {
    return Vec<3>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Unit lengths and zero dot products alone would also accept a mirrored matrix. The last check
// rejects it, since x cross y then points against z and gives -1.
void ExpectRotation(const Mat<4, 4>& m, float eps = 1e-5f) {
    const Vec<3> x = Column(m, 0), y = Column(m, 1), z = Column(m, 2);
    EXPECT_NEAR(Vec<3>::Dot(x, x), 1.0f, eps);
    EXPECT_NEAR(Vec<3>::Dot(y, y), 1.0f, eps);
    EXPECT_NEAR(Vec<3>::Dot(z, z), 1.0f, eps);
    EXPECT_NEAR(Vec<3>::Dot(x, y), 0.0f, eps);
    EXPECT_NEAR(Vec<3>::Dot(y, z), 0.0f, eps);
    EXPECT_NEAR(Vec<3>::Dot(x, z), 0.0f, eps);
    EXPECT_NEAR(Vec<3>::Dot(Cross(x, y), z), 1.0f, eps); // det +1
}

void ExpectVec(const Vec<3>& v, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// GoogleTest builds a new fixture for each test, but the manager and the system info are
// singletons, so what a test leaves in them has to be undone in TearDown.
class CameraTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in Begin would otherwise return from Begin alone; the wrapper ends SetUp
        // too, before the render context is fetched.
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.gl = false, .root = dir.Path()}));
        rc = zorvoRenderContext::InstancePtr();
        // Equal sides give an aspect of 1. Half the game width is 250, the figure behind the 0.004
        // expected of the orthographic projection.
        zorvoSystemInfo::Instance().SetDeviceScreen(100, 100);
        zorvoSystemInfo::Instance().SetGemeScreenSize(500.0f);
    }
    void TearDown() override {
        // The orthographic test switches to 200 x 100 and the setting outlives the fixture, so it
        // is put back here, even after a test that stopped at a failed assertion.
        zorvoSystemInfo::Instance().SetDeviceScreen(100, 100);
        scene.End();
    }

    zorvoResourceManager& Manager() { return zorvoResourceManager::Instance(); }

    // The name becomes the figure's resource name, and the keys of its cameras begin with it, as
    // in "hero/root".
    zorvoFigure* Load(const char* name, const std::string& bytes) {
        return test::LoadFigure(dir, name, bytes);
    }

    // Declared before the scene, which is given its path, so the directory is destroyed after the
    // scene.
    test::TempDir dir;
    test::GlScene scene;
    zorvoRenderContext* rc = nullptr;
};

TEST_F(CameraTest, ANamedCameraIsCompleteWithItsDefaults) {
    zorvoCamera camera("cam");
    EXPECT_EQ(camera.ResourceType(), TypeCamera);
    // A camera made from a name needs neither a build step nor the manager: both stages count as
    // complete right after construction.
    EXPECT_TRUE(camera.IsBuidSuccess() && camera.IsInitializeSuccess());
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 45.0f);
    EXPECT_FLOAT_EQ(camera.GetNearPlane(), 1.0f);
    EXPECT_FLOAT_EQ(camera.GetFarPlane(), 5000.0f);
    EXPECT_FALSE(camera.IsOrthographicProjection());
    EXPECT_FLOAT_EQ(camera.GetOrthoWidth(), 0.0f);
    EXPECT_FALSE(camera.GetLockon());
    EXPECT_FLOAT_EQ(camera.GetScreenScale().x, 1.0f);
    // The getter works from the device screen, 100 / 100, and not from the record, which is why it
    // still answers 1 after the setter below has stored 3.
    EXPECT_FLOAT_EQ(camera.GetAspectRate(), 1.0f);
    camera.SetAspectRate(3.0f); // stored only
    EXPECT_FLOAT_EQ(camera.GetAspectRate(), 1.0f);
    EXPECT_FLOAT_EQ(camera.GetParameters()->aspectRate, 3.0f);
}

TEST_F(CameraTest, PerspectiveProjection) {
    zorvoCamera camera("cam");
    camera.SetFieldOfView(90.0f);
    camera.SetNearPlane(1.0f);
    camera.SetFarPlane(100.0f);
    Mat<4, 4> p;
    // With 90 degrees the focal term is 1 / tan(45) = 1, and the aspect of 1 leaves both axes
    // equal. Near 1 and far 100 give (100 + 1) / (1 - 100) and 2 * 100 * 1 / (1 - 100) for depth.
    // The -1 in m[11] turns the distance in front of the camera into w.
    camera.GetProjectionMatrix(p);
    EXPECT_NEAR(p.m[0], 1.0f, 2e-6f);
    EXPECT_NEAR(p.m[5], 1.0f, 2e-6f);
    EXPECT_NEAR(p.m[10], 101.0f / -99.0f, 1e-6f); // m[2][2]
    EXPECT_FLOAT_EQ(p.m[11], -1.0f);              // m[2][3]
    EXPECT_NEAR(p.m[14], 200.0f / -99.0f, 1e-6f); // m[3][2]
    EXPECT_FLOAT_EQ(p.m[15], 0.0f);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13}) EXPECT_FLOAT_EQ(p.m[i], 0.0f) << i;
}

TEST_F(CameraTest, OrthographicProjectionAndItsDepthMap) {
    zorvoCamera camera("cam");
    camera.SetOrthographicProjection(true);
    camera.SetNearPlane(1.0f);
    camera.SetFarPlane(100.0f);
    camera.SetWidthBase(true);
    Mat<4, 4> p;
    camera.GetProjectionMatrix(p);
    // 0.004 is 1 / 250, so an orthographic width counts from the centre to the edge, not from edge
    // to edge.
    EXPECT_NEAR(p.m[0], 0.004f, 1e-7f); // width 0: half the game width
    EXPECT_NEAR(p.m[5], 0.004f, 1e-7f);
    EXPECT_FLOAT_EQ(p.m[15], 1.0f);
    const Vec<4> far = p * Vec<4>(0.0f, 0.0f, -100.0f, 1.0f);
    const Vec<4> near = p * Vec<4>(0.0f, 0.0f, -1.0f, 1.0f);
    // For near 1 and far 100 these values amount to a depth of (-2 * z - 99) / 101: z = -100 gives
    // 101 / 101 = 1, and z = -1 gives -97 / 101, about -0.96. w stays 1, so distance does not
    // shrink anything.
    EXPECT_NEAR(far.z, 1.0f, 1e-6f);
    EXPECT_NEAR(near.z, (3.0f - 100.0f) / 101.0f, 1e-6f);
    EXPECT_FLOAT_EQ(far.w, 1.0f);

    // The height base on a wide screen (500 x 250 game units).
    zorvoSystemInfo::Instance().SetDeviceScreen(200, 100);
    // The existing camera follows the new screen without being told. The values below rest on this
    // ratio of 2, hence the ASSERT.
    ASSERT_FLOAT_EQ(camera.GetAspectRate(), 2.0f);
    camera.SetWidthBase(false);
    camera.SetOrthoHeight(10.0f);
    // Whichever side is set, the other follows from the aspect: height 10 gives width 10 * 2 = 20,
    // and width 30 gives height 30 / 2 = 15. The matrix holds the reciprocals, 1 / 10 and 1 / 20.
    EXPECT_FLOAT_EQ(camera.GetOrthoWidth(), 20.0f);
    camera.GetProjectionMatrix(p);
    EXPECT_FLOAT_EQ(p.m[5], 0.1f);
    EXPECT_FLOAT_EQ(p.m[0], 0.05f);
    camera.SetOrthoWidth(30.0f);
    EXPECT_FLOAT_EQ(camera.GetOrthoHeight(), 15.0f);
}

TEST_F(CameraTest, ScreenMatrixOffsetAndRotation) {
    zorvoCamera camera("cam");
    Mat<4, 4> s, p;
    // p stays valid to the end of the test, because the setters below touch the screen settings
    // and the camera position but not the projection.
    camera.GetProjectionMatrix(p);
    const Vec<4> point(3.0f, -2.0f, -10.0f, 1.0f);
    const Vec<4> plain = p * point;

    camera.SetScreenOffset(Vec<2>(50.0f, 0.0f));
    camera.GetScreenMatrix(s);
    const Vec<4> moved = (s * p) * point;
    // An offset of 50 on a game width of 500 is 0.1 after the perspective division. The screen
    // matrix is applied before that division, so x has to move by 0.1 * w. For a point at z = -10,
    // w is 10 and the move is 1.
    EXPECT_NEAR(moved.x, plain.x + 0.1f * plain.w, 1e-5f);
    EXPECT_NEAR(moved.y, plain.y, 1e-5f);
    EXPECT_NEAR(moved.w, plain.w, 1e-5f);

    camera.SetScreenOffset(Vec<2>(0.0f, 0.0f));
    camera.SetScreenRadian(kPi / 2);
    camera.SetScreenScale(Vec<2>(2.0f, 3.0f));
    camera.GetScreenMatrix(s);
    // Scale is applied before rotation: (1, 0) becomes (2, 0) and a quarter turn makes it (0, 2),
    // while (0, 1) becomes (0, 3) and then (-3, 0). The other order would swap the factors 2 and
    // 3.
    const Vec<4> x = s * Vec<4>(1.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(x.x, 0.0f, 1e-6f);
    EXPECT_NEAR(x.y, 2.0f, 1e-6f);
    const Vec<4> y = s * Vec<4>(0.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_NEAR(y.x, -3.0f, 1e-6f);
    EXPECT_NEAR(y.y, 0.0f, 1e-6f);

    // Render hands the view inverse and screen x projection to the render context.
    camera.SetCameraPosition(Vec<3>(1.0f, 2.0f, 3.0f));
    camera.Render();
    Mat<4, 4> expected = s * p;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(rc->GetRenderProjectionMatrix().m[i], expected.m[i], 1e-6f) << i;
    // The context receives the inverse of the camera's placement. Without rotation, position (1,
    // 2, 3) becomes translation (-1, -2, -3).
    EXPECT_NEAR(rc->GetRenderViewMatrix().m[12], -1.0f, 1e-6f);
    EXPECT_NEAR(rc->GetRenderViewMatrix().m[14], -3.0f, 1e-6f);
}

TEST_F(CameraTest, LockOnFacesTheTarget) {
    struct Case {
        Vec<3> position;
        Vec<3> target;
        int32_t upAxis;
    };
    // The second and fourth cases look exactly along the up axis. Its cross product with the view
    // direction is zero there, so the sideways axis has to come from somewhere else for the
    // rotation check to hold.
    const Case cases[] = {
        {Vec<3>(0.0f, 0.0f, 0.0f), Vec<3>(0.0f, 0.0f, -1.0f), 1}, // the creator's default
        {Vec<3>(0.0f, 10.0f, 0.0f), Vec<3>(0.0f, 0.0f, 0.0f), 1}, // straight down the up axis
        {Vec<3>(4.0f, 3.0f, -2.0f), Vec<3>(1.0f, 1.0f, 1.0f), 1},
        {Vec<3>(0.0f, 0.0f, 7.0f), Vec<3>(0.0f, 0.0f, 0.0f), 2}, // Z up, along Z
        {Vec<3>(5.0f, 1.0f, 2.0f), Vec<3>(0.0f, 0.0f, 0.0f), 2},
    };
    for (const Case& c : cases) {
        zorvoCamera camera("cam");
        camera.SetUpAxis(c.upAxis);
        camera.SetCameraPosition(c.position);
        camera.SetTarget(c.target);
        // SetTarget alone switches lock-on on.
        EXPECT_TRUE(camera.GetLockon());
        Mat<4, 4> v;
        camera.GetViewInverseMatrix(v);
        ExpectRotation(v);
        // The camera looks along its negative z axis, so column 2 points from the target back to
        // the camera. From (0, 0, 7) towards the origin it is (0, 0, 1).
        const Vec<3> z = Vec<3>::Normalize(c.position - c.target);
        ExpectVec(Column(v, 2), z.x, z.y, z.z);
        ExpectVec(Column(v, 3), c.position.x, c.position.y, c.position.z);
    }
    // The default named camera comes out with the identity rotation.
    zorvoCamera camera("cam");
    camera.SetTarget(Vec<3>(0.0f, 0.0f, -1.0f));
    Mat<4, 4> v;
    camera.GetViewInverseMatrix(v);
    // Indices divisible by 5 (0, 5, 10, 15) are the diagonal of a 4 x 4 matrix.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(v.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6f) << i;
}

TEST_F(CameraTest, LockOnAtTheTargetLeavesTheRotation) {
    zorvoCamera camera("cam");
    const Quat q = Quat::Normalize(Quat(0.1f, 0.2f, 0.3f, 0.9f));
    camera.SetRotation(q);
    camera.SetCameraPosition(Vec<3>(2.0f, 2.0f, 2.0f));
    // Camera and target coincide, so the direction has length zero and normalising it would give
    // NaN. Lock-on has to keep the rotation set beforehand.
    camera.SetTarget(Vec<3>(2.0f, 2.0f, 2.0f));
    Mat<4, 4> v;
    camera.GetViewInverseMatrix(v);
    for (float e : v.m) EXPECT_FALSE(std::isnan(e));
    EXPECT_FLOAT_EQ(camera.GetRotation().x, q.x);
    EXPECT_FLOAT_EQ(camera.GetRotation().w, q.w);
}

TEST_F(CameraTest, AnglesRoundTripThroughTheRotation) {
    struct Case {
        float pan, tilt, roll;
    };
    const Case cases[] = {{0.3f, -0.4f, 0.2f},
                          {-2.0f, 1.0f, 3.0f},
                          {1.2f, 0.0f, 0.0f},
                          {0.0f, 0.0f, -1.0f},
                          {0.5f, kPi / 2, 0.25f}};
    for (const Case& c : cases) {
        zorvoCamera camera("cam");
        camera.SetPan(c.pan);
        camera.SetTilt(c.tilt);
        camera.SetRoll(c.roll);
        // Saved before the view matrix is read, so the final comparison is against the rotation
        // built from the angles as they were set.
        const Quat q = camera.GetRotation();
        Mat<4, 4> v;
        camera.GetViewInverseMatrix(v); // update derives the angles from the rotation
        // At a tilt of 90 degrees pan and roll turn about the same axis, so the two cannot be told
        // apart. Pan then comes back as 0 and roll carries the rest. The limit of 1.5 separates pi
        // / 2, about 1.571, from the other tilts, which reach 1.0 at most.
        const bool gimbal = std::fabs(c.tilt) > 1.5f;
        if (!gimbal) {
            EXPECT_NEAR(camera.GetPan(), c.pan, 1e-4f);
            EXPECT_NEAR(camera.GetTilt(), c.tilt, 1e-4f);
            EXPECT_NEAR(camera.GetRoll(), c.roll, 1e-4f);
        } else {
            EXPECT_FLOAT_EQ(camera.GetPan(), 0.0f);
        }
        // Setting the derived angles again gives the same rotation (up to sign).
        zorvoCamera again("again");
        again.SetPan(camera.GetPan());
        again.SetTilt(camera.GetTilt());
        again.SetRoll(camera.GetRoll());
        const Quat r = again.GetRotation();
        const float dot = q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w;
        // Unit quaternions describe the same rotation when their dot product is 1 or -1. This has
        // to hold in the 90 degree case too, although pan has gone from 0.5 to 0 there.
        EXPECT_NEAR(std::fabs(dot), 1.0f, 2e-3f) << c.pan << " " << c.tilt << " " << c.roll;
    }
}

TEST_F(CameraTest, OrbitAlongTheRotatedXAxis) {
    zorvoCamera camera("cam");
    camera.SetCameraPosition(Vec<3>(0.0f, 0.0f, 5.0f));
    // The distance to the target, 5, becomes the orbit radius. Once an angle is set, the camera
    // sits at the target plus 5 times its rotated x axis, so it leaves (0, 0, 5) for (5, 0, 0).
    camera.SetTarget(Vec<3>(0.0f, 0.0f, 0.0f));
    // Tilt does not move the X axis while roll is 0; pan moves the camera onto the X column.
    camera.SetTilt(0.5f);
    ExpectVec(camera.GetPosition(), 5.0f, 0.0f, 0.0f);
    camera.SetTilt(0.7f);
    ExpectVec(camera.GetPosition(), 5.0f, 0.0f, 0.0f);
    camera.SetPan(kPi / 2);
    // A quarter turn about y takes the x axis to (0, 0, -1), which times 5 is the new position.
    ExpectVec(camera.GetPosition(), 0.0f, 0.0f, -5.0f);
    // Roll is set last: once it is not 0, a later tilt would swing the x axis and the camera with
    // it.
    camera.SetRoll(1.0f); // roll does not move the camera
    ExpectVec(camera.GetPosition(), 0.0f, 0.0f, -5.0f);

    // SetCameraRotation moves the camera even without lock-on.
    zorvoCamera free("free");
    free.SetCameraPosition(Vec<3>(0.0f, 3.0f, 0.0f));
    // The radius is 3, the distance from the origin. A quarter turn about z takes the x axis to y,
    // so the camera ends where it was; the half turn about y takes it to -x, giving (-3, 0, 0).
    free.SetCameraRotation(Quat::RotationZ(kPi / 2));
    ExpectVec(free.GetPosition(), 0.0f, 3.0f, 0.0f);
    free.SetCameraRotation(Quat::RotationY(kPi));
    ExpectVec(free.GetPosition(), -3.0f, 0.0f, 0.0f);
    EXPECT_FALSE(free.GetLockon());
}

TEST_F(CameraTest, RenderShadowView) {
    zorvoCamera main("main");
    main.SetFieldOfView(70.0f);
    zorvoCamera light("light");
    light.SetCameraPosition(Vec<3>(0.0f, 50.0f, 0.0f));
    light.SetTarget(Vec<3>(0.0f, 0.0f, 0.0f));
    // Without a main camera the light keeps its own 45 degrees. With one it takes over that
    // camera's field of view, and the 70 remains set after the call.
    light.RenderShadowView(nullptr);
    EXPECT_FLOAT_EQ(light.GetFieldOfView(), 45.0f);

    ShaderParameterInfo* entry = zorvoRenderContext::GetShaderParameterInfoByKey(SPK_LightViewProj);
    ASSERT_NE(entry, nullptr);
    // Cleared so that a stamp left by the first call cannot satisfy the check below; the second
    // call has to write the current frame.
    entry->updateFrame = 0;
    light.RenderShadowView(&main);
    EXPECT_FLOAT_EQ(light.GetFieldOfView(), 70.0f);
    EXPECT_EQ(entry->updateFrame, rc->GetFrameCounter());
    // The light looks straight down the y axis, where a lock-on with y up has no unique sideways
    // axis. A failed normalisation would show here as NaN or infinity.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(static_cast<const float*>(entry->value)[i])) << i;
}

TEST_F(CameraTest, ClonesShareTheRecord) {
    auto* original = new zorvoCamera("shared");
    ASSERT_TRUE(Manager().AddResource(original));
    original->SetCameraPosition(Vec<3>(1.0f, 0.0f, 0.0f));
    original->SetPan(0.5f);
    original->SetScreenScale(Vec<2>(2.0f, 2.0f));
    original->SetTarget(Vec<3>(0.0f, 1.0f, 0.0f));
    auto* clone = new zorvoCamera(original);
    ASSERT_TRUE(Manager().AddResource(clone));
    // Instances under one name are numbered from 1, so the clone is number 2.
    EXPECT_EQ(clone->InstanceID(), 2);
    EXPECT_TRUE(clone->IsBuidSuccess() && clone->IsInitializeSuccess());
    // Pan, screen scale and target carry over to the clone, but lock-on does not. The parameter
    // record is shared by pointer, so a field of view set on the clone is seen by the first camera
    // as well.
    EXPECT_FLOAT_EQ(clone->GetPan(), 0.5f);
    EXPECT_FLOAT_EQ(clone->GetScreenScale().x, 2.0f);
    ExpectVec(clone->GetTarget(), 0.0f, 1.0f, 0.0f);
    EXPECT_FALSE(clone->GetLockon());
    EXPECT_EQ(clone->GetParameters(), original->GetParameters());
    clone->SetFieldOfView(20.0f);
    EXPECT_FLOAT_EQ(original->GetFieldOfView(), 20.0f);
    // Giving up the clone must not take the shared record with it: the first camera still reads 20
    // from it afterwards.
    clone->DecReference();
    Manager().DeleteDaemon();
    EXPECT_FLOAT_EQ(original->GetFieldOfView(), 20.0f);
}

TEST_F(CameraTest, FigureCamerasAreRegisteredOncePerKey) {
    zorvoFigure* figure = Load("hero", CameraFigure());
    ASSERT_TRUE(figure->IsBuidSuccess());
    // Without a joint name the first record is used, "eye" at 60 degrees, and the key is the bare
    // figure name.
    zorvoCamera* first = zorvoCamera::GetFigureCamera(figure, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(zorvoCamera::GetFigureCamera(figure, nullptr), first);
    EXPECT_STREQ(first->ResourceName(), "hero");
    // Two lookups have returned the same camera and the count is still 1, so a lookup adds no
    // reference that the caller would have to release.
    EXPECT_EQ(first->ReferenceCount(), 1);
    EXPECT_FLOAT_EQ(first->GetFieldOfView(), 60.0f);

    zorvoCamera* root = zorvoCamera::GetFigureCamera(figure, "root");
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root, first);
    EXPECT_EQ(zorvoCamera::GetFigureCamera(figure, "root"), root);
    EXPECT_STREQ(root->ResourceName(), "hero/root");
    EXPECT_FLOAT_EQ(root->GetFieldOfView(), 30.0f);
    EXPECT_EQ(Manager().GetResource("hero/root", TypeCamera, 1), root);
    EXPECT_EQ(zorvoCamera::GetFigureCamera(figure, "nose"), nullptr);
    EXPECT_EQ(zorvoCamera::GetFigureCamera(nullptr, "root"), nullptr);
    // The figure is held by each camera as its owner and as its parent drawable.
    EXPECT_EQ(figure->ReferenceCount(), 1 + 2 * 2);
    EXPECT_EQ(root->GetOwnerFigure(), figure);
    EXPECT_EQ(root->GetParentDrawable(), figure);

    // With "hero/" in front, a joint name of this length makes a key longer than MaxKeyLength. The
    // answer has to be null, not a camera under a shortened key.
    const std::string longName(zorvoCamera::MaxKeyLength, 'n');
    EXPECT_EQ(zorvoCamera::GetFigureCamera(figure, longName.c_str()), nullptr);

    // A failed figure has no cameras.
    std::string bytes = CameraFigure();
    bytes[0] = 11;
    zorvoFigure* broken = Load("broken", bytes);
    EXPECT_EQ(zorvoCamera::GetFigureCamera(broken, nullptr), nullptr);

    // A figure without cameras has none; a record on an unknown joint gives a free camera.
    test::SkeletonBlobBuilder skeleton({-1});
    FigureBuilder plain;
    plain.Skeleton(skeleton.Build());
    zorvoFigure* bare = Load("bare", plain.Build());
    ASSERT_TRUE(bare->IsBuidSuccess());
    EXPECT_EQ(zorvoCamera::GetFigureCamera(bare, nullptr), nullptr);
    // The same builder is built again with one more record, so "loose" is "bare" plus a camera
    // whose hash matches no joint. That camera has an owner but no parent, and its own position is
    // therefore its world position.
    plain.AddCamera(CameraRecord("nowhere"));
    zorvoFigure* loose = Load("loose", plain.Build());
    zorvoCamera* free = zorvoCamera::GetFigureCamera(loose, "nowhere");
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->GetParentDrawable(), nullptr);
    EXPECT_EQ(free->GetOwnerFigure(), loose);
    free->SetCameraPosition(Vec<3>(1.0f, 2.0f, 3.0f));
    Mat<4, 4> v;
    free->GetViewInverseMatrix(v);
    ExpectVec(Column(v, 3), 1.0f, 2.0f, 3.0f);
}

TEST_F(CameraTest, AJointCameraFollowsItsJointAndACloneFollowsTheClone) {
    zorvoFigure* figure = Load("hero", CameraFigure());
    auto* clone = new zorvoFigure(figure);
    ASSERT_TRUE(Manager().AddResource(clone));
    ASSERT_TRUE(clone->WaitBuild());
    zorvoCamera* camera = zorvoCamera::GetFigureCamera(figure, "eye");
    zorvoCamera* cloneCamera = zorvoCamera::GetFigureCamera(clone, "eye");
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(cloneCamera, nullptr);
    EXPECT_NE(camera, cloneCamera);
    // The instance number goes into the key, which keeps the clone's "eye" camera apart from the
    // one on the first figure.
    EXPECT_STREQ(cloneCamera->ResourceName(), "hero#2/eye");
    EXPECT_EQ(cloneCamera->GetOwnerFigure(), clone);
    EXPECT_EQ(cloneCamera->GetParentDrawable(), clone);

    // From here the figure counts as posed, so the moves below have to be noticed by the camera
    // itself.
    PoseNow(figure);
    figure->SetPosition(Vec<3>(5.0f, 0.0f, 0.0f));
    clone->SetPosition(Vec<3>(0.0f, 0.0f, -4.0f));
    camera->SetCameraPosition(Vec<3>(0.0f, 0.0f, 1.0f));
    Mat<4, 4> v;
    camera->GetViewInverseMatrix(v); // poses the figure first
    // The figure at (5, 0, 0), the joint at (0, 2, 0) and the camera's own offset (0, 0, 1) add up
    // to (5, 2, 1). The clone's camera gives (0, 2, -4) without that offset, so positions are kept
    // per camera.
    ExpectVec(Column(v, 3), 5.0f, 2.0f, 1.0f);
    cloneCamera->GetViewInverseMatrix(v);
    ExpectVec(Column(v, 3), 0.0f, 2.0f, -4.0f);
    figure->SetPosition(Vec<3>(6.0f, 0.0f, 0.0f));
    camera->GetViewInverseMatrix(v);
    // A joint matrix left over from the previous read would still give x = 5.
    ExpectVec(Column(v, 3), 6.0f, 2.0f, 1.0f);
    // Shut-down in TearDown deletes the cameras while they hold the figures.
}

} // namespace
