/*
 * Checks the shadow fit, which turns a main camera view and a light direction into one light
 * view-projection matrix. The tests aim the main camera, hand a light to SetShadowViewProjection
 * and read the result back from the LightViewProj entry of the shader parameter table, which a
 * later call overwrites. The expected values come from matrices built here by hand, while some
 * tests call the fitting functions directly. The camera has to be set before the light, because
 * the fit reads the render view matrix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>

#include <zorvo/render/detail/ShadowViewFit.h>
#include <zorvo/render/zorvoRenderContext.h>

namespace {

using namespace zorvo;

constexpr float Pi = std::numbers::pi_v<float>;
// Also passed as the light's field of view, so the fitted frustum opens as wide as the main
// camera's.
constexpr float MainFov = Pi / 3.0f;
constexpr float LightNear = 1.0f;
constexpr float LightFar = 100.0f;

Vec<3> Cross(const Vec<3>& a, const Vec<3>& b) {
    return Vec<3>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Camera-to-world of a camera at `position` looking along `forward` (its -z axis).
Mat<4, 4> LookAlong(const Vec<3>& position, const Vec<3>& forward, const Vec<3>& up) {
    // The camera looks down its -z axis, hence the sign. `up` must not be parallel to `forward`:
    // the cross product below would be zero and have no direction. y needs no normalising, since z
    // and x are already unit length and at right angles.
    const Vec<3> z = Vec<3>::Normalize(-forward);
    const Vec<3> x = Vec<3>::Normalize(Cross(up, z));
    const Vec<3> y = Cross(z, x);
    return Mat<4, 4>(Vec<4>(x, 0.0f), Vec<4>(y, 0.0f), Vec<4>(z, 0.0f), Vec<4>(position, 1.0f));
}

Mat<4, 4> Translated(Mat<4, 4> m, const Vec<3>& by) {
    // Storage is column by column, so elements 12 to 14 are the position. `m` is a copy and the
    // caller's matrix stays as it was.
    m.m[12] += by.x;
    m.m[13] += by.y;
    m.m[14] += by.z;
    return m;
}

// The light projection as the shadow fit defines it: aspect 1, f = tan(pi/2 - fov/2).
Mat<4, 4> LightProjection(float fov, float zNear, float zFar) {
    Mat<4, 4> p;
    for (float& e : p.m) e = 0.0f;
    const float f = 1.0f / std::tan(fov / 2.0f);
    p.m[0] = f;
    p.m[5] = f;
    // Elements 10 and 14 send the near plane to depth -1 and the far plane to 1. With 1 and 100, a
    // point at z = -1 gives 101/99 - 200/99 = -1 with w = 1, and one at z = -100 gives 100 with w
    // = 100.
    p.m[10] = (zNear + zFar) / (zNear - zFar);
    p.m[11] = -1.0f;
    p.m[14] = 2.0f * zNear * zFar / (zNear - zFar);
    return p;
}

// The eight fitted points: inverse(P x V) applied to the near face at zNear and the far face
// at zFar / 2, without the division by w.
void FitCorners(const Mat<4, 4>& view, Vec<3>* corners) {
    const float n = LightNear;
    const float f = LightFar * 0.5f;
    const Mat<4, 4> m = (LightProjection(MainFov, LightNear, LightFar) * view).Inverse();
    // Each point is a clip-space corner multiplied by a chosen w. For the near face w is the true
    // near distance, so the inverse returns w = 1. For the far face w is 50 where the true value
    // is 100, so the inverse returns the far corner scaled by one half, with w = 0.5.
    const Vec<4> clip[8] = {
        Vec<4>(-n, n, -n, n), Vec<4>(-n, -n, -n, n), Vec<4>(n, -n, -n, n), Vec<4>(n, n, -n, n),
        Vec<4>(-f, f, f, f),  Vec<4>(-f, -f, f, f),  Vec<4>(f, -f, f, f),  Vec<4>(f, f, f, f),
    };
    for (int i = 0; i < 8; ++i) {
        const Vec<4> c = m * clip[i];
        corners[i] = Vec<3>(c.x, c.y, c.z);
    }
}

bool AllFinite(const Mat<4, 4>& m) {
    return std::all_of(m.m, m.m + 16, [](float e) { return std::isfinite(e); });
}

void ExpectVecNear(const Vec<3>& a, const Vec<3>& b, float tolerance, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// A render context without GL, in its second scene.
class ShadowViewFitTest : public ::testing::Test {
protected:
    void SetUp() override {
        zorvoRenderContext::New(nullptr);
        rc = zorvoRenderContext::InstancePtr();
        ASSERT_NE(rc, nullptr);
        NextScene();
    }
    void TearDown() override { zorvoRenderContext::Delete(); }

    void NextScene() {
        rc->BeginScene(nullptr, Vec<4>(0.0f, 0.0f, 0.0f, 0.0f), false, false);
        rc->EndScene();
    }
    void SetMainCamera(const Mat<4, 4>& camera) {
        // The main camera's own range, 0.5 to 300, differs from the light's 1 to 100, so a fit
        // made with the wrong range would not match the expected corners.
        rc->SetViewProjection(camera, MainFov, 0.5f, 300.0f, false, Mat<4, 4>::IdentityMat(), 1.0f);
    }
    static ShaderParameterInfo& LightViewProjEntry() {
        return *zorvoRenderContext::GetShaderParameterInfoByKey(SPK_LightViewProj);
    }
    // The stored value, transposed back to the fitted matrix.
    static Mat<4, 4> Fitted() {
        Mat<4, 4> stored;
        const float* value = static_cast<const float*>(LightViewProjEntry().value);
        // Copied out, so that a matrix kept from one call can be compared after the next call has
        // rewritten the entry.
        std::copy(value, value + 16, stored.m);
        return stored.Transpose();
    }

    // Borrowed from the singleton, not owned: TearDown ends it through Delete().
    zorvoRenderContext* rc = nullptr;
};

// One camera and light pair with the kind of fit it must lead to. Directions need not be unit
// length, because LookAlong normalises them.
struct FitCase {
    const char* name;
    Vec<3> cameraPosition;
    Vec<3> cameraForward;
    Vec<3> lightForward;
    // A light pointing straight down needs an up vector other than +y, which would be parallel to
    // its axis.
    Vec<3> lightUp;
    int32_t variant;
};

// These must stay above FitCases, which reads them while it is being initialised at run time. A
// direction of (0, -Sin60, -Cos60) points 60 degrees below the horizon.
const float Sin60 = std::sin(Pi / 3.0f);
const float Cos60 = std::cos(Pi / 3.0f);

// Orthographic fits are expected here where the light runs along the camera's direction or at
// right angles to it, perspective ones where the angle between them is roughly 50 to 60 degrees.
const FitCase FitCases[] = {
    // The main camera stands away from the origin, so that the far points, which are not
    // divided by w, are not the far corners of the view.
    {"along the view", {3, 2, 10}, {0, 0, -1}, {0, 0, -1}, {0, 1, 0}, ShadowFitOrthographic},
    {"60 degrees down",
     {3, 2, 10},
     {0, 0, -1},
     {0, -Sin60, -Cos60},
     {0, 1, 0},
     ShadowFitPerspective},
    {"from the side", {3, 2, 10}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, ShadowFitOrthographic},
    {"oblique", {3, 2, 10}, {0, 0, -1}, {1, -1, -1}, {0, 1, 0}, ShadowFitPerspective},
    {"overhead, level camera",
     {3, 2, 10},
     {0, 0, -1},
     {0, -1, 0},
     {0, 0, -1},
     ShadowFitOrthographic},
    {"overhead, level camera turned",
     {-4, 1, 6},
     {1, 0, -1},
     {0, -1, 0},
     {0, 0, -1},
     ShadowFitOrthographic},
    {"along a pitched and turned view",
     {-5, 8, 2},
     {1, -0.5f, -2},
     {1, -0.5f, -2},
     {0, 1, 0},
     ShadowFitOrthographic},
    {"60 degrees down, turned camera",
     {-5, 8, 2},
     {1, -0.2f, -1},
     {Cos60 * 0.7071f, -Sin60, -Cos60 * 0.7071f},
     {0, 1, 0},
     ShadowFitPerspective},
};

TEST_F(ShadowViewFitTest, FitsTheViewForEveryLightDirection) {
    for (const FitCase& c : FitCases) {
        SCOPED_TRACE(c.name);
        SetMainCamera(LookAlong(c.cameraPosition, c.cameraForward, Vec<3>(0, 1, 0)));
        const Mat<4, 4> light = LookAlong(Vec<3>(20, 30, -40), c.lightForward, c.lightUp);
        rc->SetShadowViewProjection(light, MainFov, LightNear, LightFar);
        const Mat<4, 4> g = Fitted();
        ASSERT_TRUE(AllFinite(g));

        // The variant the fit chose, and that the stored value is that fit of the main view.
        Mat<4, 4> direct;
        Vec<3> fitPoints[ShadowCornerCount];
        int32_t variant = -1;
        // The same inputs given straight to the fitting function, including half the light's far
        // distance. Comparing both results ties the stored matrix to this fit and reveals the
        // variant, which the table entry does not hold.
        ASSERT_TRUE(FitLightViewProjection(direct, LightProjection(MainFov, LightNear, LightFar),
                                           rc->GetRenderViewMatrix(), light, fitPoints,
                                           LightFar * 0.5f, variant));
        EXPECT_EQ(variant, c.variant);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(direct.m[i], g.m[i], 1e-4f) << i;

        // Row 2: depth is -0.02 times the distance along the light's z axis.
        const Vec<3> a = Vec<3>::Normalize(-c.lightForward);
        // Elements 2, 6, 10 and 14 form row 2. For the light 60 degrees down, a is (0, 0.866,
        // 0.5), giving -0.01732 and -0.01 for y and z. The zero in element 14 means depth is
        // measured from the world origin, not from the light's position.
        EXPECT_NEAR(g.m[2], -0.02f * a.x, 1e-6f);
        EXPECT_NEAR(g.m[6], -0.02f * a.y, 1e-6f);
        EXPECT_NEAR(g.m[10], -0.02f * a.z, 1e-6f);
        EXPECT_NEAR(g.m[14], 0.0f, 1e-6f);

        Vec<3> corners[8];
        FitCorners(rc->GetRenderViewMatrix(), corners);
        float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
        for (int i = 0; i < 8; ++i) {
            const Vec<4> p = g * Vec<4>(corners[i], 1.0f);
            if (c.variant == ShadowFitOrthographic) {
                EXPECT_NEAR(p.w, 1.0f, 1e-5f) << "corner " << i;
            } else {
                // A point with w at or below zero would flip or blow up in the division below and
                // make the bounds meaningless.
                EXPECT_GT(p.w, 0.0f) << "corner " << i;
            }
            minX = std::min(minX, p.x / p.w);
            maxX = std::max(maxX, p.x / p.w);
            minY = std::min(minY, p.y / p.w);
            maxY = std::max(maxY, p.y / p.w);
        }
        // The points must fill the whole height of the map in both variants. Full width is
        // required of orthographic fits only.
        EXPECT_NEAR(minY, -1.0f, 1e-4f);
        EXPECT_NEAR(maxY, 1.0f, 1e-4f);
        if (c.variant == ShadowFitOrthographic) {
            EXPECT_NEAR(minX, -1.0f, 1e-4f);
            EXPECT_NEAR(maxX, 1.0f, 1e-4f);
        }
    }
}

TEST_F(ShadowViewFitTest, TranslatingTheLightChangesNothing) {
    for (const FitCase& c : FitCases) {
        SCOPED_TRACE(c.name);
        SetMainCamera(LookAlong(c.cameraPosition, c.cameraForward, Vec<3>(0, 1, 0)));
        const Mat<4, 4> light = LookAlong(Vec<3>(20, 30, -40), c.lightForward, c.lightUp);
        rc->SetShadowViewProjection(light, MainFov, LightNear, LightFar);
        const Mat<4, 4> first = Fitted();
        rc->SetShadowViewProjection(Translated(light, Vec<3>(-70, 5, 300)), MainFov, LightNear,
                                    LightFar);
        const Mat<4, 4> moved = Fitted();
        // Only the light's rotation may enter the fit, so even a large move must leave each
        // element equal to within float rounding.
        for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(moved.m[i], first.m[i]) << i;
    }
}

TEST_F(ShadowViewFitTest, LightProjection) {
    Mat<4, 4> p;
    ASSERT_TRUE(BuildShadowLightProjection(p, Pi / 2.0f, 1.0f, 100.0f));
    for (int i = 0; i < 16; ++i) {
        float expected = 0.0f;
        // At 90 degrees the scale is 1 / tan(45 degrees) = 1. The depth terms are (1 + 100) / (1 -
        // 100) and 2 x 1 x 100 / (1 - 100).
        if (i == 0 || i == 5) expected = 1.0f;
        if (i == 10) expected = -101.0f / 99.0f;
        if (i == 11) expected = -1.0f;
        if (i == 14) expected = -200.0f / 99.0f;
        EXPECT_NEAR(p.m[i], expected, 1e-6f) << i;
    }
    // No field of view, or no depth range.
    EXPECT_FALSE(BuildShadowLightProjection(p, 0.0f, 1.0f, 100.0f));
    EXPECT_FALSE(BuildShadowLightProjection(p, Pi / 2.0f, 5.0f, 5.0f));
    // NaN compares false with everything, so a plain "fov <= 0" check would let it through.
    EXPECT_FALSE(
        BuildShadowLightProjection(p, std::numeric_limits<float>::quiet_NaN(), 1.0f, 100.0f));
}

// The near points are the view's near corners; the far ones are the corners at the projection's
// far distance scaled by fitFar / far about the world origin, not the corners at fitFar.
TEST_F(ShadowViewFitTest, CornersAreNotDividedByW) {
    // The eye must be away from the origin. From the origin, halving the corners at 100 would give
    // exactly the corners at 50, and the two readings could not be told apart.
    const Vec<3> eye(10, 4, -6);
    const Mat<4, 4> view = LookAlong(eye, Vec<3>(0, 0, -1), Vec<3>(0, 1, 0)).Inverse();
    Mat<4, 4> p;
    ASSERT_TRUE(BuildShadowLightProjection(p, Pi / 2.0f, 1.0f, 100.0f));
    Vec<3> corners[ShadowCornerCount];
    Vec<3> focus;
    ASSERT_TRUE(ComputeShadowFrustumCorners(p, view, ShadowFocusFraction, corners, 50.0f, focus));
    // Order is top left, bottom left, bottom right, top right, as in FitCorners. At 90 degrees the
    // half width equals the distance, so the signs serve directly as offsets at distance 1.
    const float sx[4] = {-1, -1, 1, 1};
    const float sy[4] = {1, -1, -1, 1};
    for (int i = 0; i < 4; ++i) {
        ExpectVecNear(corners[i], eye + Vec<3>(sx[i], sy[i], -1.0f), 1e-4f,
                      "near " + std::to_string(i));
        // For i = 0 the corner at distance 100 is (-90, 104, -106), and half of it is (-45, 52,
        // -53). The view's real corner at distance 50 would be (-40, 54, -56).
        ExpectVecNear(corners[4 + i], (eye + Vec<3>(100 * sx[i], 100 * sy[i], -100)) * 0.5f, 2e-3f,
                      "far " + std::to_string(i));
    }
    // 16 % of the way from the near plane (1) to the fitted far distance (50).
    ExpectVecNear(focus, eye + Vec<3>(0, 0, -(1.0f + 0.16f * 49.0f)), 1e-4f, "focus");

    // fitFar 0: the projection's own far distance.
    ASSERT_TRUE(ComputeShadowFrustumCorners(p, view, ShadowFocusFraction, corners, 0.0f, focus));
    // The scale is now 1, so this is the true far corner, (-90, 104, -106).
    ExpectVecNear(corners[4], eye + Vec<3>(-100, 100, -100), 2e-2f, "far at the far plane");
}

TEST_F(ShadowViewFitTest, StampsWithTheFrameCounter) {
    SetMainCamera(LookAlong(Vec<3>(0, 2, 5), Vec<3>(0, 0, -1), Vec<3>(0, 1, 0)));
    // Cleared after the camera is set, so that any stamp found below comes from
    // SetShadowViewProjection alone.
    for (uint32_t key = 0; key < SPK_Num; ++key) {
        zorvoRenderContext::GetShaderParameterInfoByKey(key)->updateFrame = 0;
    }
    const Mat<4, 4> light = LookAlong(Vec<3>(0, 10, 0), Vec<3>(1, -1, -1), Vec<3>(0, 1, 0));
    rc->SetShadowViewProjection(light, MainFov, LightNear, LightFar);
    for (uint32_t key = 0; key < SPK_Num; ++key) {
        const uint32_t expected = key == SPK_LightViewProj ? rc->GetFrameCounter() : 0u;
        EXPECT_EQ(zorvoRenderContext::GetShaderParameterInfoByKey(key)->updateFrame, expected)
            << key;
    }
    // Stamped again in a later scene even when the value is the same.
    NextScene();
    rc->SetShadowViewProjection(light, MainFov, LightNear, LightFar);
    EXPECT_EQ(LightViewProjEntry().updateFrame, rc->GetFrameCounter());
}

TEST_F(ShadowViewFitTest, DegenerateInputKeepsThePreviousMatrixAndLogsOnce) {
    SetMainCamera(LookAlong(Vec<3>(0, 2, 5), Vec<3>(0, 0, -1), Vec<3>(0, 1, 0)));
    const Mat<4, 4> light = LookAlong(Vec<3>(0, 10, 0), Vec<3>(1, -1, -1), Vec<3>(0, 1, 0));
    rc->SetShadowViewProjection(light, MainFov, LightNear, LightFar);
    const Mat<4, 4> good = Fitted();
    ASSERT_TRUE(AllFinite(good));

    Mat<4, 4> nanLight = light;
    // Element 9 is the y component of the light's z axis, so the NaN reaches the direction. The
    // fit does not depend on the position in elements 12 to 14.
    nanLight.m[9] = std::numeric_limits<float>::quiet_NaN();
    struct Degenerate {
        const char* name;
        Mat<4, 4> light;
        float fov, zNear, zFar;
    };
    const Degenerate cases[] = {
        {"fov 0", light, 0.0f, LightNear, LightFar},
        {"zNear == zFar", light, MainFov, 10.0f, 10.0f},
        {"zFar 0", light, MainFov, LightNear, 0.0f},
        {"zNear 0", light, MainFov, 0.0f, LightFar},
        {"NaN in the light", nanLight, MainFov, LightNear, LightFar},
    };
    std::string out;
    for (const Degenerate& d : cases) {
        SCOPED_TRACE(d.name);
        // A new scene for each case, so the stamp is checked against the current frame and not one
        // left by the case before.
        NextScene();
        testing::internal::CaptureStdout();
        rc->SetShadowViewProjection(d.light, d.fov, d.zNear, d.zFar);
        out += testing::internal::GetCapturedStdout();
        const Mat<4, 4> kept = Fitted();
        // Compared exactly, since the old matrix must be kept, not recomputed. The stamp still
        // moves on to the current frame.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(kept.m[i], good.m[i]) << i;
        EXPECT_EQ(LightViewProjEntry().updateFrame, rc->GetFrameCounter());
    }
    size_t lines = 0;
    // Counts mentions of the function's name in the output of all five cases together, so a
    // message for each failing call would give 5.
    for (size_t at = out.find("SetShadowViewProjection"); at != std::string::npos;
         at = out.find("SetShadowViewProjection", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << out;

    // A sound light afterwards is fitted again.
    const Mat<4, 4> other = LookAlong(Vec<3>(0, 10, 0), Vec<3>(-1, -1, -1), Vec<3>(0, 1, 0));
    rc->SetShadowViewProjection(other, MainFov, LightNear, LightFar);
    // The x direction is mirrored, so a fresh fit has to differ from the kept matrix. This shows
    // that earlier failures do not block later fits.
    EXPECT_TRUE(Fitted() != good);
}

// A light matrix whose z axis cannot be normalised is fitted with the identity rotation.
TEST_F(ShadowViewFitTest, ZeroLightAxisUsesTheIdentityRotation) {
    SetMainCamera(LookAlong(Vec<3>(3, 2, 10), Vec<3>(0, -0.3f, -1), Vec<3>(0, 1, 0)));
    Mat<4, 4> light = LookAlong(Vec<3>(0, 10, 0), Vec<3>(1, -1, -1), Vec<3>(0, 1, 0));
    // The third column is the light's z axis. Unlike the NaN case, a zero axis does not keep the
    // previous matrix but still yields a new fit.
    light.m[8] = light.m[9] = light.m[10] = 0.0f;
    rc->SetShadowViewProjection(light, MainFov, LightNear, LightFar);
    const Mat<4, 4> g = Fitted();
    ASSERT_TRUE(AllFinite(g));
    EXPECT_FLOAT_EQ(g.m[2], 0.0f);
    EXPECT_FLOAT_EQ(g.m[6], 0.0f);
    // The identity's z axis is (0, 0, 1), so row 2 becomes -0.02 times that, with no offset.
    EXPECT_FLOAT_EQ(g.m[10], -0.02f);
    EXPECT_FLOAT_EQ(g.m[14], 0.0f);
}

} // namespace
