/*
 * Builds the matrix that maps world space into a shadow map, fitted around eight points spanning
 * the main camera's view. FitLightViewProjection drives the rest: it compares the light's axis
 * with the frustum to choose a variant, gets the corners and a focus point, undoes the light's
 * rotation, runs one of the two fits and then replaces the depth row. Each fit multiplies its
 * steps onto the left of the result and applies the early ones to a local copy of the corners too,
 * so matrix and points must advance together. Finiteness tests at the stage boundaries turn
 * overflow and NaN into a false return.
 */
#include <zorvo/render/detail/ShadowViewFit.h>

#include <cmath>
#include <numbers>

namespace zorvo {

namespace {

// Start value for running minima and maxima. As a slope y / x it stands for a ray that is almost
// vertical, and the product of two of them, 1e32, still fits in a float.
constexpr float FarAway = 1e16f;
// cos(0.785398): at or above it the light's axis is too close to y to build x from (0, 1, 0).
constexpr float SteepAxisCos = 0.70710689f;

bool AllFinite(const Mat<4, 4>& m) {
    for (float e : m.m) {
        if (!std::isfinite(e)) return false;
    }
    return true;
}

bool AllFinite(const Vec<3>& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Vec<3> Cross(const Vec<3>& a, const Vec<3>& b) {
    return Vec<3>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// False, leaving v alone, when v has no finite direction.
bool NormalizeIfPossible(Vec<3>& v) {
    const float length = v.Length();
    // Written as a negated comparison so that a NaN length is refused along with 0.
    if (!(length > 0.0f) || !std::isfinite(length)) return false;
    v = v / length;
    return AllFinite(v);
}

// (x, y) normalised in the plane, or (0, 1) when it has no finite direction.
void NormalizeInPlaneOrUp(float& x, float& y) {
    const float length = std::sqrt(x * x + y * y);
    if (length > 0.0f && std::isfinite(length)) {
        x /= length;
        y /= length;
        if (std::isfinite(x) && std::isfinite(y)) return;
    }
    x = 0.0f;
    y = 1.0f;
}

Mat<4, 4> Translation(float x, float y, float z) {
    Mat<4, 4> t = Mat<4, 4>::IdentityMat();
    t.m[12] = x;
    t.m[13] = y;
    t.m[14] = z;
    return t;
}

// Columns (c0, c1, 0, 0), (-c1, c0, 0, 0), (0, 0, 1, 0), (0, 0, 0, 1).
Mat<4, 4> RotationInPlane(float c0, float c1) {
    Mat<4, 4> r = Mat<4, 4>::IdentityMat();
    r.m[0] = c0;
    r.m[1] = c1;
    r.m[4] = -c1;
    r.m[5] = c0;
    return r;
}

// The resulting w is dropped, which is right only for affine matrices. The fits pass rotations,
// translations and a shear here, and stop moving points before the warp.
Vec<3> ApplyToPoint(const Mat<4, 4>& m, const Vec<3>& p) {
    const Vec<4> r = m * Vec<4>(p, 1.0f);
    return Vec<3>(r.x, r.y, r.z);
}

void ApplyToPoints(const Mat<4, 4>& m, Vec<3>* points) {
    for (int32_t i = 0; i < ShadowCornerCount; ++i) points[i] = ApplyToPoint(m, points[i]);
}

// Takes count points starting at first; count is a divisor and must not be 0.
Vec<3> Mean(const Vec<3>* points, int32_t first, int32_t count) {
    Vec<3> sum(0.0f, 0.0f, 0.0f);
    for (int32_t i = first; i < first + count; ++i) sum = sum + points[i];
    return sum / static_cast<float>(count);
}

// Divides x, y, z by w and sets w to 1; false when w is 0.
bool Homogenize(Vec<4>& p) {
    if (p.w == 0.0f) return false;
    p = Vec<4>(p.x / p.w, p.y / p.w, p.z / p.w, 1.0f);
    return true;
}

// Light rotation whose third column is the light matrix's normalised z axis, its inverse in
// rotationInverse; the identity when that axis has length 0. False for an axis that is not
// finite.
bool LightRotationInverse(const Mat<4, 4>& light, Mat<4, 4>& rotationInverse) {
    Mat<4, 4> rotation = Mat<4, 4>::IdentityMat();
    Vec<3> axis(light.m[8], light.m[9], light.m[10]);
    if (!AllFinite(axis)) return false;
    if (NormalizeIfPossible(axis)) {
        Vec<3> xAxis;
        Vec<3> yAxis;
        bool ok;
        // The helper vector must not be nearly parallel to the axis, or the cross product shrinks
        // towards 0. For the axis (0, 1, 0) the other branch gives y = (0, 0, -1) and x = (1, 0,
        // 0).
        if (std::fabs(axis.y) < SteepAxisCos) {
            xAxis = Cross(Vec<3>(0.0f, 1.0f, 0.0f), axis);
            ok = NormalizeIfPossible(xAxis);
            yAxis = Cross(axis, xAxis);
            ok = ok && NormalizeIfPossible(yAxis);
        } else {
            yAxis = Cross(axis, Vec<3>(1.0f, 0.0f, 0.0f));
            ok = NormalizeIfPossible(yAxis);
            xAxis = Cross(yAxis, axis);
            ok = ok && NormalizeIfPossible(xAxis);
        }
        if (ok) {
            rotation = Mat<4, 4>(Vec<4>(xAxis, 0.0f), Vec<4>(yAxis, 0.0f), Vec<4>(axis, 0.0f),
                                 Vec<4>(0.0f, 0.0f, 0.0f, 1.0f));
        }
    }
    rotationInverse = rotation.Inverse();
    return AllFinite(rotationInverse);
}

// Tests x and y against w without dividing. A point with w at or below 0 is behind the eye or
// level with it and does not count as outside.
bool OutsideView(const Vec<4>& q) {
    return q.w > 0.0f && (std::fabs(q.x) >= q.w || std::fabs(q.y) >= q.w);
}

} // namespace

bool BuildShadowLightProjection(Mat<4, 4>& out, float fov, float zNear, float zFar) {
    const float depth = zNear - zFar;
    if (!(std::sin(fov * 0.5f) != 0.0f) || !(depth != 0.0f)) return false;
    // Cleared in full, because only five elements are written below.
    for (float& e : out.m) e = 0.0f;
    const float f = std::tan(std::numbers::pi_v<float> / 2.0f - fov / 2.0f);
    out.m[0] = f;
    out.m[5] = f;
    out.m[10] = (zNear + zFar) / depth;
    out.m[11] = -1.0f;
    out.m[14] = 2.0f * zNear * zFar / depth;
    return AllFinite(out);
}

bool ComputeShadowFrustumCorners(const Mat<4, 4>& lightProjection, const Mat<4, 4>& view,
                                 float focusFraction, Vec<3>* corners, float fitFar,
                                 Vec<3>& focus) {
    const float* p = lightProjection.m;
    const float nearDen = p[10] - 1.0f;
    if (nearDen == 0.0f) return false;
    // Recovers the distances from the projection itself. Near 1 and far 3 give elements 10 and 14
    // of -2 and -3, so n = -3 / -3 = 1 and f = -3 / -1 = 3.
    const float n = p[14] / nearDen;
    float f = fitFar;
    if (fitFar == 0.0f) {
        const float farDen = p[10] + 1.0f;
        if (farDen == 0.0f) return false;
        f = p[14] / farDen;
    }
    const Mat<4, 4> clipToWorld = (lightProjection * view).Inverse();
    const Mat<4, 4> viewToWorld = view.Inverse();
    if (!AllFinite(clipToWorld) || !AllFinite(viewToWorld)) return false;

    const Vec<4> clip[ShadowCornerCount] = {
        Vec<4>(-n, n, -n, n), Vec<4>(-n, -n, -n, n), Vec<4>(n, -n, -n, n), Vec<4>(n, n, -n, n),
        Vec<4>(-f, f, f, f),  Vec<4>(-f, -f, f, f),  Vec<4>(f, -f, f, f),  Vec<4>(f, f, f, f),
    };
    // The order matters to the fits: 0 to 3 are the near face, 4 to 7 the far face, and 5 and 6
    // the far face's lower edge. After a false return some corners may already be overwritten.
    for (int32_t i = 0; i < ShadowCornerCount; ++i) {
        // No division by w, as the fit expects (see the header).
        const Vec<4> c = clipToWorld * clip[i];
        corners[i] = Vec<3>(c.x, c.y, c.z);
        if (!AllFinite(corners[i])) return false;
    }
    // The camera looks along -z in view space, hence the sign. With n = 1, f = 101 and a fraction
    // of 0.16 the focus lies at z = -17.
    const Vec<4> onAxis = viewToWorld * Vec<4>(0.0f, 0.0f, -(n + focusFraction * (f - n)), 1.0f);
    focus = Vec<3>(onAxis.x, onAxis.y, onAxis.z);
    return AllFinite(focus);
}

bool FitOrthographicShadow(Mat<4, 4>& out, const Vec<3>* corners,
                           const Mat<4, 4>& lightRotationInverse) {
    out = lightRotationInverse;
    Vec<3> local[ShadowCornerCount];
    for (int32_t i = 0; i < ShadowCornerCount; ++i) local[i] = corners[i];
    ApplyToPoints(out, local);

    // Both means are taken before the points move, so the edge direction below is still a
    // difference of two points in the same space.
    const Vec<3> farCentre = Mean(local, 4, 4);
    const Vec<3> lowerEdge = Mean(local, 5, 2);
    out = Translation(-farCentre.x, -farCentre.y, 0.0f) * out;
    for (Vec<3>& v : local) v -= farCentre;

    // A light axis along the camera's up axis leaves no direction here: no turn then.
    float c = lowerEdge.x - farCentre.x;
    float s = lowerEdge.y - farCentre.y;
    NormalizeInPlaneOrUp(c, s);
    // With the direction (c, s) of length 1, this rotation sends it to (s * c - c * s, c * c + s *
    // s) = (0, 1). The fallback (0, 1) makes it the identity.
    const Mat<4, 4> turn = RotationInPlane(s, c);
    out = turn * out;
    ApplyToPoints(turn, local);

    float minX = local[0].x, maxX = local[0].x, minY = local[0].y, maxY = local[0].y;
    for (const Vec<3>& v : local) {
        minX = std::fmin(minX, v.x);
        maxX = std::fmax(maxX, v.x);
        minY = std::fmin(minY, v.y);
        maxY = std::fmax(maxY, v.y);
    }
    // Negative on purpose, which mirrors the box. For x from -3 to 5 the width is -8, the scale
    // -0.25 and the offset 0.25, so 5 lands on -1 and -3 on 1.
    const float width = minX - maxX;
    const float height = minY - maxY;
    // A flat box has no finite mapping.
    if (!(width != 0.0f) || !(height != 0.0f)) return false;
    Mat<4, 4> box = Mat<4, 4>::IdentityMat();
    box.m[0] = 2.0f / width;
    box.m[5] = 2.0f / height;
    box.m[10] = -1.0f;
    box.m[12] = -(maxX + minX) / width;
    box.m[13] = -(maxY + minY) / height;
    out = box * out;
    return AllFinite(out);
}

bool FitPerspectiveShadow(Mat<4, 4>& out, const Vec<3>* corners,
                          const Mat<4, 4>& lightRotationInverse, const Vec<3>& focus) {
    out = lightRotationInverse;
    Vec<3> local[ShadowCornerCount];
    for (int32_t i = 0; i < ShadowCornerCount; ++i) local[i] = corners[i];
    ApplyToPoints(out, local);

    const Vec<3> nearCentre = Mean(local, 0, 4);
    const Vec<3> farCentre = Mean(local, 4, 4);
    // The mean of all eight points, so after centring their y values average 0 and the lowest is
    // not above 0, apart from rounding.
    const Vec<3> mid = (nearCentre + farCentre) * 0.5f;
    const Mat<4, 4> centre = Translation(-mid.x, -mid.y, 0.0f);
    out = centre * out;
    ApplyToPoints(centre, local);

    // Near-to-far along the light's axis leaves no direction here: no turn then.
    float dx = farCentre.x - mid.x;
    float dy = farCentre.y - mid.y;
    NormalizeInPlaneOrUp(dx, dy);
    const Mat<4, 4> turn = RotationInPlane(dy, dx);
    out = turn * out;
    ApplyToPoints(turn, local);

    float minY = FarAway;
    float maxY = -FarAway;
    for (const Vec<3>& v : local) {
        minY = std::fmin(minY, v.y);
        maxY = std::fmax(maxY, v.y);
    }
    const float range = maxY - minY;

    // The focus as a direction: out's first three columns only.
    const float focusY = out.m[1] * focus.x + out.m[5] * focus.y + out.m[9] * focus.z;
    // Height of the focus value above the lowest point. At exactly half the range the distance d
    // below would be infinite, which is why warpDen is tested.
    const float a = focusY - minY;
    const float warpDen = range - 2.0f * a;
    if (warpDen == 0.0f) return false;
    // Distance from the warp's centre to the lowest point, chosen so that height a ends up midway
    // after the warp. With range 10 and a = 2.5, d is 5 and y runs from 5 to 15; the warp turns 5,
    // 7.5 and 15 into 2, 1.667 and 1.333, and 1.667 is the middle.
    const float d = a * range / warpDen;
    if (!(d != 0.0f) || !std::isfinite(d)) return false;
    const float shift = std::fabs(minY) + d;
    // Adding to element 13 equals multiplying by a translation because out is still affine here.
    // The lowest point moves to y = d.
    out.m[13] += shift;
    for (Vec<3>& v : local) v.y += shift;

    // Slopes y / x of the points on either side of x = 0; a point on x = 0 bounds no slope.
    float kMin = FarAway;
    float kMax = -FarAway;
    for (const Vec<3>& v : local) {
        if (v.x == 0.0f) continue;
        const float k = v.y / v.x;
        if (v.x > 0.0f) {
            kMin = std::fmin(kMin, k);
        } else {
            kMax = std::fmax(kMax, k);
        }
    }
    // Makes the outermost rays on both sides equally wide. With kMin = 2 and kMax = -1, x / y
    // spans -1 to 0.5; the factor is 0.25, and adding 0.25 * y to x gives -0.75 to 0.75.
    const float shearDen = kMax * kMin;
    const float shearFactor = shearDen != 0.0f ? -0.5f * (kMax + kMin) / shearDen : 0.0f;
    if (std::isfinite(shearFactor)) {
        Mat<4, 4> shear = Mat<4, 4>::IdentityMat();
        shear.m[4] = shearFactor;
        out = shear * out;
        ApplyToPoints(shear, local);
    }

    // The smallest non-negative slope after the shear belongs to the widest ray on the right.
    // Scaling x by k2 / d and y by 1 / d turns it into x = y, which the division by w = y then
    // puts at x = 1.
    float k2 = FarAway;
    for (const Vec<3>& p : local) {
        if (p.x == 0.0f) continue;
        const float k = p.y / p.x;
        if (k >= 0.0f) k2 = std::fmin(k2, k);
    }
    if (!(k2 != 0.0f)) return false;
    Mat<4, 4> scale = Mat<4, 4>::IdentityMat();
    scale.m[0] = k2 / d;
    scale.m[5] = 1.0f / d;
    out = scale * out;
    // p1 and p2 follow that ray at the lowest and highest y through the remaining steps, to
    // measure where the two ends of the range land.
    Vec<4> p1 = scale * Vec<4>(d / k2, d, 0.0f, 1.0f);
    Vec<4> p2 = scale * Vec<4>((d + range) / k2, d + range, 0.0f, 1.0f);
    if (!Homogenize(p1) || !Homogenize(p2)) return false;

    // (x, y, z, w) -> (x, y + w, z, y).
    Mat<4, 4> warp;
    for (float& e : warp.m) e = 0.0f;
    warp.m[0] = 1.0f;
    warp.m[5] = 1.0f;
    warp.m[7] = 1.0f;
    warp.m[10] = 1.0f;
    warp.m[13] = 1.0f;
    out = warp * out;
    p1 = warp * p1;
    p2 = warp * p2;
    if (!Homogenize(p1) || !Homogenize(p2)) return false;

    // A translation applied after the warp adds its offset times w, so it shifts y by a constant
    // once divided. Ends at 2 and 1.333 move to 0.333 and -0.333, and the fit below scales them to
    // 1 and -1.
    const Mat<4, 4> recentre = Translation(0.0f, -0.5f * (p1.y + p2.y), 0.0f);
    out = recentre * out;
    p1 = recentre * p1;
    if (!Homogenize(p1) || !(p1.y != 0.0f)) return false;

    Mat<4, 4> fit = Mat<4, 4>::IdentityMat();
    fit.m[5] = 1.0f / p1.y;
    out = fit * out;
    return AllFinite(out);
}

bool FitLightViewProjection(Mat<4, 4>& out, const Mat<4, 4>& lightProjection, const Mat<4, 4>& view,
                            const Mat<4, 4>& light, Vec<3>* corners, float fitFar,
                            int32_t& variantUsed) {
    // The light's z axis in main-view space, and where either direction of it lands in clip
    // space.
    const Vec<4> axis = (view * light) * Vec<4>(0.0f, 0.0f, 1.0f, 0.0f);
    // The direction is used as a point one axis length from the eye. With a 90 degree field of
    // view, (0.8, 0, -0.6) has x = 0.8 against w = 0.6 and selects the perspective fit, while
    // (0.6, 0, -0.8) stays inside and selects the orthographic one.
    const Vec<4> ahead = lightProjection * Vec<4>(axis.x, axis.y, axis.z, 1.0f);
    const Vec<4> behind = lightProjection * Vec<4>(-axis.x, -axis.y, -axis.z, 1.0f);
    variantUsed =
        OutsideView(ahead) || OutsideView(behind) ? ShadowFitPerspective : ShadowFitOrthographic;

    Vec<3> focus;
    if (!ComputeShadowFrustumCorners(lightProjection, view, ShadowFocusFraction, corners, fitFar,
                                     focus)) {
        return false;
    }
    Mat<4, 4> rotationInverse;
    if (!LightRotationInverse(light, rotationInverse)) return false;

    Mat<4, 4> fitted;
    const bool ok = variantUsed == ShadowFitPerspective
                        ? FitPerspectiveShadow(fitted, corners, rotationInverse, focus)
                        : FitOrthographicShadow(fitted, corners, rotationInverse);
    if (!ok) return false;

    // Depth is -0.02 times the distance along the light's axis, whatever the variant.
    const Mat<4, 4> depth = Mat<4, 4>::Scale(Vec<3>(2.0f, 2.0f, -0.02f)) * rotationInverse;
    // Only elements 2, 6, 10 and 14 are replaced, so x, y and w stay as fitted and the x and y
    // scales in depth have no effect. A point 10 units along the axis gets -0.2 in this row.
    out = fitted;
    for (int32_t j = 0; j < 4; ++j) out.m[4 * j + 2] = depth.m[4 * j + 2];
    return AllFinite(out);
}

} // namespace zorvo
