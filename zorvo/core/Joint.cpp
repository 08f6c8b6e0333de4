/*
 * Converts a Joint to and from two matrix layouts: 3 x 4 floats in rows, and Mat<4,4> in column
 * groups. The quaternion helpers work on column groups too, so the row layout has its indices
 * swapped on the way in and out. Scale is always split off as column lengths before a rotation is
 * taken.
 */
#include <zorvo/core/Joint.h>

#include <cmath>

#include <zorvo/core/MathArray.h>

namespace zorvo {

Joint::Joint(const float* m) {
    // Columns of R*S are (m0, m4, m8), (m1, m5, m9), (m2, m6, m10); their lengths are the scale.
    float s[3];
    for (int j = 0; j < 3; ++j) {
        s[j] = std::sqrt(m[j] * m[j] + m[4 + j] * m[4 + j] + m[8 + j] * m[8 + j]);
    }
    scale = Vec<4>(s[0], s[1], s[2], 1.0f);
    position = Vec<3>(m[3], m[7], m[11]);

    float r[9];
    for (int j = 0; j < 3; ++j) {
        // Column j of the input becomes group j of r. Dividing by s[j] leaves unit columns, so
        // every column needs a non-zero length.
        for (int i = 0; i < 3; ++i) r[3 * j + i] = m[4 * i + j] / s[j];
    }
    rotation = MatrixToQuat(r);
}

void Joint::JointMatrix(float* out) const {
    float r[9];
    QuatToMatrix(rotation.P(), 3, r);
    const float* s = scale.P();
    const float* t = position.P();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[4 * i + j] = r[3 * j + i] * s[j];
        out[4 * i + 3] = t[i];
    }
}

void Joint::ToMatrix(const Joint& joint, Mat<4, 4>& out) {
    float* o = out.P();
    QuatToMatrix(joint.rotation.P(), 4, o);
    const float* s = joint.scale.P();
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) o[4 * j + i] *= s[j];
    }
    o[12] = joint.position.x;
    o[13] = joint.position.y;
    o[14] = joint.position.z;
    o[15] = 1.0f;
}

Joint MatrixToJoint(const Mat<4, 4>& m) {
    const float* g = m.P();
    Joint j;
    j.position = Vec<3>(g[12], g[13], g[14]);
    float s[3];
    for (int i = 0; i < 3; ++i) {
        const float* c = g + 4 * i;
        s[i] = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    }
    j.scale = Vec<4>(s[0], s[1], s[2], 1.0f);

    auto normalise = [](float v[3]) {
        const float inv = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    };
    auto cross = [](const float a[3], const float b[3], float out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    // Only X keeps its exact direction. Group 1 just fixes the plane, so shear is dropped, and
    // group 2 gives nothing but its length. The basis is always right-handed: groups (1,0,0),
    // (0,1,0), (0,0,-1) yield Z = (0,0,1) and scale 1, losing the mirroring.
    float x[3] = {g[0], g[1], g[2]};
    normalise(x);
    float z[3];
    cross(x, g + 4, z);
    normalise(z);
    float y[3];
    cross(z, x, y);
    normalise(y);

    // r[row][col] of the rotation whose columns are X, Y, Z.
    const float r00 = x[0], r10 = x[1], r20 = x[2];
    const float r01 = y[0], r11 = y[1], r21 = y[2];
    const float r02 = z[0], r12 = z[1], r22 = z[2];
    const float trace = r00 + r11 + r22;
    float q[4]; // x, y, z, w
    // Each branch divides by t, four times the component it takes from the diagonal, and is picked
    // to keep t well above zero. A quarter turn about Z has trace 1, so t = 2.83, w = 0.71 and z =
    // 2 / 2.83 = 0.71.
    if (trace >= 0.0f) {
        const float t = std::sqrt(trace + 1.0f) * 2.0f;
        q[3] = 0.25f * t;
        q[0] = (r21 - r12) / t;
        q[1] = (r02 - r20) / t;
        q[2] = (r10 - r01) / t;
    } else if (r00 > r11 && r00 > r22) {
        // A half turn about X has diagonal (1, -1, -1): trace -1, t = 4, giving (1, 0, 0, 0),
        // where dividing by w would fail.
        const float t = std::sqrt(1.0f + r00 - r11 - r22) * 2.0f;
        q[3] = (r21 - r12) / t;
        q[0] = 0.25f * t;
        q[1] = (r01 + r10) / t;
        q[2] = (r02 + r20) / t;
    } else if (r11 > r22) {
        const float t = std::sqrt(1.0f + r11 - r00 - r22) * 2.0f;
        q[3] = (r02 - r20) / t;
        q[0] = (r01 + r10) / t;
        q[1] = 0.25f * t;
        q[2] = (r12 + r21) / t;
    } else {
        const float t = std::sqrt(1.0f + r22 - r00 - r11) * 2.0f;
        q[3] = (r10 - r01) / t;
        q[0] = (r02 + r20) / t;
        q[1] = (r12 + r21) / t;
        q[2] = 0.25f * t;
    }
    j.rotation = Quat(q[0], q[1], q[2], q[3]);
    return j;
}

} // namespace zorvo
