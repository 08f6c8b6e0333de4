#include <zorvo/core/Joint.h>

#include <cmath>

#include <zorvo/core/zorvoMathArray.h>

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

} // namespace zorvo
