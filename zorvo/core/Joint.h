#pragma once

#include <zorvo/core/Mat.h>
#include <zorvo/core/Quat.h>
#include <zorvo/core/Vec.h>
#include <zorvo/Export.h>

namespace zorvo {

// Transform record: rotation, position and a scale whose fourth component is 1. Its joint matrix
// is 3 x 4 floats stored row by row as [R*S | t]: R the rotation matrix, S the diagonal of the
// scale (column j of R times scale component j), t the position in elements 3, 7 and 11.
struct ZORVO_API Joint {
    Quat rotation;
    Vec<3> position;
    Vec<4> scale;

    Joint() : rotation(), position(), scale(1.0f, 1.0f, 1.0f, 1.0f) {}
    // From a 3 x 4 joint matrix (12 floats, rows of 4).
    explicit Joint(const float* m);
    Joint(const Joint& j) = default;

    // Both copy rotation (4 floats), position (3) and scale (4).
    Joint& operator=(const Joint& j) {
        rotation = j.rotation;
        position = j.position;
        scale = j.scale;
        return *this;
    }
    Joint& operator=(Joint&& j) noexcept {
        rotation = j.rotation;
        position = j.position;
        scale = j.scale;
        return *this;
    }

    // Writes the 12-float joint matrix.
    void JointMatrix(float* out) const;

    // Mat<4,4> of a joint: groups 0 to 2 are the columns of R times the matching scale component,
    // group 3 is (position, 1).
    static void ToMatrix(const Joint& joint, Mat<4, 4>& out);
};

static_assert(sizeof(Joint) == 48);

// The Joint of an affine 4 x 4 matrix (group 3 the translation): position from group 3, scale
// from the lengths of groups 0 to 2 (over their four components), rotation of the orthonormal
// basis X = normalise(group 0), Z = normalise(X x group 1), Y = normalise(Z x X).
ZORVO_API Joint MatrixToJoint(const Mat<4, 4>& m);

} // namespace zorvo
