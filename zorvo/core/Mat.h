#pragma once

#include <cmath>

#include <zorvo/core/Vec.h>
#include <zorvo/core/MathArray.h>
#include <zorvo/Export.h>

namespace zorvo {

// Matrix of R groups of C floats stored contiguously. Each group is one column in column-vector
// notation: M x v is the sum of v[i] * group i, A x B is the ordinary product, the translation of
// a Mat<4,4> is group 3 and positive angles turn counter-clockwise. Read row by row, the same
// floats are the transpose, which is how the float-array helpers see them.
template <int R, int C>
struct Mat;

template <>
struct ZORVO_API Mat<3, 3> {
    float m[9];

    // No initialisation.
    Mat() {}
    Mat(const Vec<3>& c0, const Vec<3>& c1, const Vec<3>& c2) {
        GetVec(0) = c0;
        GetVec(1) = c1;
        GetVec(2) = c2;
    }

    // Group i in place. The groups have a 3-float stride, so the view's w lies outside the
    // group (for group 2, past the end of the matrix); Vec<3> never touches it.
    Vec<3>& GetVec(int i) { return *reinterpret_cast<Vec<3>*>(m + 3 * i); }

    Vec<3> operator*(const Vec<3>& v) const {
        return Vec<3>(v.x * m[0] + v.y * m[3] + v.z * m[6], v.x * m[1] + v.y * m[4] + v.z * m[7],
                      v.x * m[2] + v.y * m[5] + v.z * m[8]);
    }

    float* P() { return m; }
    const float* P() const { return m; }
};

template <>
struct ZORVO_API Mat<3, 4> {
    float m[12];

    // Group i in place.
    Vec<4>& operator[](int i) { return *reinterpret_cast<Vec<4>*>(m + 4 * i); }

    // Groups (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), in place.
    Mat& Identity() {
        for (int i = 0; i < 12; ++i) m[i] = 0.0f;
        m[0] = m[5] = m[10] = 1.0f;
        return *this;
    }

    float* P() { return m; }
    const float* P() const { return m; }
};

template <>
struct ZORVO_API Mat<4, 4> {
    float m[16];

    // No initialisation.
    Mat() {}
    Mat(const Vec<4>& c0, const Vec<4>& c1, const Vec<4>& c2, const Vec<4>& c3) {
        GetVec(0) = c0;
        GetVec(1) = c1;
        GetVec(2) = c2;
        GetVec(3) = c3;
    }

    // Group i in place.
    Vec<4>& GetVec(int i) { return *reinterpret_cast<Vec<4>*>(m + 4 * i); }
    const Vec<4>& GetVec(int i) const { return *reinterpret_cast<const Vec<4>*>(m + 4 * i); }
    Vec<4>& operator[](int i) { return GetVec(i); }
    const Vec<4>& operator[](int i) const { return GetVec(i); }

    // this x b.
    Mat operator*(const Mat& b) const {
        Mat r;
        MatrixMultiply(m, b.m, 4, 4, r.m);
        return r;
    }

    // Sum of v[i] * group i.
    Vec<4> operator*(const Vec<4>& v) const {
        return Vec<4>(v.x * m[0] + v.y * m[4] + v.z * m[8] + v.w * m[12],
                      v.x * m[1] + v.y * m[5] + v.z * m[9] + v.w * m[13],
                      v.x * m[2] + v.y * m[6] + v.z * m[10] + v.w * m[14],
                      v.x * m[3] + v.y * m[7] + v.z * m[11] + v.w * m[15]);
    }

    // v.x * group 0 + v.y * group 1 + v.z * group 2: the translation is not added.
    Vec<4> operator*(const Vec<3>& v) const {
        return Vec<4>(v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
                      v.x * m[2] + v.y * m[6] + v.z * m[10], v.x * m[3] + v.y * m[7] + v.z * m[11]);
    }

    // Transpose times v: component i is group i . v.
    Vec<4> MulT(const Vec<4>& v) const {
        return Vec<4>(m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w,
                      m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7] * v.w,
                      m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11] * v.w,
                      m[12] * v.x + m[13] * v.y + m[14] * v.z + m[15] * v.w);
    }

    bool operator!=(const Mat& b) const {
        for (int i = 0; i < 16; ++i) {
            if (detail::MathDiffers(m[i], b.m[i])) return true;
        }
        return false;
    }

    // Identity, in place.
    Mat& Identity() {
        for (int i = 0; i < 16; ++i) m[i] = 0.0f;
        m[0] = m[5] = m[10] = m[15] = 1.0f;
        return *this;
    }
    static Mat IdentityMat() {
        Mat r;
        r.Identity();
        return r;
    }

    // No test for a zero determinant.
    Mat Inverse() const {
        Mat r;
        MatrixInverse(m, 4, r.m);
        return r;
    }
    Mat Transpose() const {
        Mat r;
        MatrixTranspose(m, 4, r.m);
        return r;
    }

    static Mat RotationZ(float angle) {
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        Mat r;
        r.Identity();
        r.m[0] = c;
        r.m[1] = s;
        r.m[4] = -s;
        r.m[5] = c;
        return r;
    }

    // Diagonal (v.x, v.y, v.z, 1).
    static Mat Scale(const Vec<3>& v) {
        Mat r;
        r.Identity();
        r.m[0] = v.x;
        r.m[5] = v.y;
        r.m[10] = v.z;
        return r;
    }

    float* P() { return m; }
    const float* P() const { return m; }
};

static_assert(sizeof(Mat<3, 3>) == 9 * sizeof(float) && alignof(Mat<3, 3>) == 4);
static_assert(sizeof(Mat<3, 4>) == 12 * sizeof(float) && alignof(Mat<3, 4>) == 4);
static_assert(sizeof(Mat<4, 4>) == 16 * sizeof(float) && alignof(Mat<4, 4>) == 4);

} // namespace zorvo
