#pragma once

#include <cstdint>

#include <zorvo/core/Mat.h>
#include <zorvo/core/Vec.h>
#include <zorvo/Export.h>

namespace zorvo {

// The steps behind zorvoRenderContext::SetShadowViewProjection: the light's projection is fitted,
// seen along the light's axis, around eight points spanning the main camera's view. Matrices
// follow Mat's column convention; applying M to a point p means M x (p, 1).
//
// Every step returns false when a divisor or a normalisation it has no finite fallback for is 0,
// or when its result is not finite; `out` is then unspecified. Where a fallback exists it is
// taken instead: an identity light rotation for a light axis that cannot be normalised, the
// identity for an in-plane rotation whose direction has length 0, no shear when the shear factor
// cannot be formed.

constexpr int32_t ShadowCornerCount = 8;
// Fraction of the way from the near plane to the fitted far distance at which the perspective
// fit focuses.
constexpr float ShadowFocusFraction = 0.16f;

enum ShadowFitVariant : int32_t {
    ShadowFitOrthographic = 0,
    ShadowFitPerspective = 1,
};

// Perspective of aspect 1 (column-major): f = tan(pi/2 - fov/2) in elements 0 and 5,
// (zNear + zFar) / (zNear - zFar) in 10, -1 in 11, 2 zNear zFar / (zNear - zFar) in 14, 0
// elsewhere. False for a field of view whose half has sine 0 and for zNear == zFar.
ZORVO_INTERNAL bool BuildShadowLightProjection(Mat<4, 4>& out, float fov, float zNear, float zFar);

// The fitted shadow matrix for `light` (camera-to-world) and the main camera's world-to-view
// `view`. Chooses the perspective variant when the light's axis, taken in either direction,
// points in front of the eye but outside `lightProjection`'s frustum, else the orthographic one
// (reported in `variantUsed`). Row 2 of the result is -0.02 (A, 0), A the light's normalised z
// axis. `corners` receives the ShadowCornerCount points of ComputeShadowFrustumCorners.
ZORVO_INTERNAL bool FitLightViewProjection(Mat<4, 4>& out, const Mat<4, 4>& lightProjection,
                                           const Mat<4, 4>& view, const Mat<4, 4>& light,
                                           Vec<3>* corners, float fitFar, int32_t& variantUsed);

// The eight world points inverse(lightProjection x view) x clip point, near face
// (-n, n, -n, n), (-n, -n, -n, n), (n, -n, -n, n), (n, n, -n, n) and far face the same with F
// and +F in z, taken without the division by w: the near ones are exact, the far ones are the
// true far corners scaled by F / (projection far) about the world origin. n is the projection's
// near distance, F = fitFar, or the projection's far distance when fitFar is 0. `focus` is the
// point on the view axis focusFraction of the way from n to F.
ZORVO_INTERNAL bool ComputeShadowFrustumCorners(const Mat<4, 4>& lightProjection,
                                                const Mat<4, 4>& view, float focusFraction,
                                                Vec<3>* corners, float fitFar, Vec<3>& focus);

// Light space (lightRotationInverse), centred on the far face, turned so that the far face's
// lower edge lies towards +y, then the box of the eight points mapped onto -1..1 in x and y
// (the largest x onto -1). Affine.
ZORVO_INTERNAL bool FitOrthographicShadow(Mat<4, 4>& out, const Vec<3>* corners,
                                          const Mat<4, 4>& lightRotationInverse);

// Light space, turned so that near-to-far runs along +y, then a perspective warp along y that
// maps the points' y range onto -1..1 after the division by w.
ZORVO_INTERNAL bool FitPerspectiveShadow(Mat<4, 4>& out, const Vec<3>* corners,
                                         const Mat<4, 4>& lightRotationInverse,
                                         const Vec<3>& focus);

} // namespace zorvo
