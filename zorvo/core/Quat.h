/*
 * Represents rotations as four packed floats that can be composed, normalised and converted to and
 * from 3 x 3 matrices. The conversions hand the raw floats to QuatToMatrix and MatrixToQuat, which
 * expect a unit quaternion and a pure rotation. The factories take radians and yield unit length
 * if the axis has it.
 */
#pragma once

#include <cmath>

#include <zorvo/core/Mat.h>
#include <zorvo/core/Vec.h>
#include <zorvo/core/MathArray.h>
#include <zorvo/Export.h>

namespace zorvo {

// Rotation quaternion (x, y, z, w); the identity is (0, 0, 0, 1).
struct ZORVO_API Quat {
    float x, y, z, w;

    Quat() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
    Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    Quat(const Mat<3, 3>& m) : Quat(MatrixToQuat(m.P())) {}

    // Steps through memory from x, so i must be 0 to 3.
    float& operator[](int i) { return (&x)[i]; }
    float X() const { return x; }
    float Y() const { return y; }
    float Z() const { return z; }
    float W() const { return w; }
    void X(float f) { x = f; }
    void Y(float f) { y = f; }
    void Z(float f) { z = f; }
    void W(float f) { w = f; }

    // Hamilton product this x q: the rotation of q1 * q2 is rotation(q1) x rotation(q2).
    Quat operator*(const Quat& q) const {
        // Order matters: applied to a column vector, q acts first and this second.
        return Quat(w * q.x + x * q.w + y * q.z - z * q.y, w * q.y + y * q.w + z * q.x - x * q.z,
                    w * q.z + z * q.w + x * q.y - y * q.x, w * q.w - x * q.x - y * q.y - z * q.z);
    }

    // No guard for length 0.
    Quat& Normalize() {
        // For (0, 0, 0, 2) inv is 0.5, giving the identity.
        const float inv = 1.0f / std::sqrt(x * x + y * y + z * z + w * w);
        x *= inv;
        y *= inv;
        z *= inv;
        w *= inv;
        return *this;
    }
    static Quat Normalize(const Quat& q) {
        Quat r(q);
        r.Normalize();
        return r;
    }

    // (axis * sin(angle / 2), cos(angle / 2)); the axis is used as given, not normalised.
    static Quat Rotation(float angle, const Vec<3>& axis) {
        // The half angle is needed because the matrix terms are products of two components; a
        // quarter turn about z stores 0.7071 in z and w.
        const float s = std::sin(angle * 0.5f);
        return Quat(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
    }
    static Quat RotationX(float angle) {
        return Quat(std::sin(angle * 0.5f), 0.0f, 0.0f, std::cos(angle * 0.5f));
    }
    static Quat RotationY(float angle) {
        return Quat(0.0f, std::sin(angle * 0.5f), 0.0f, std::cos(angle * 0.5f));
    }
    static Quat RotationZ(float angle) {
        return Quat(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f));
    }

    Mat<3, 3> ToMatrix() const {
        Mat<3, 3> r;
        QuatToMatrix(&x, 3, r.P());
        return r;
    }

    float* P() { return &x; }
    const float* P() const { return &x; }
};

// Indexing, P() and ToMatrix rely on the members lying together without padding.
static_assert(sizeof(Quat) == 16 && alignof(Quat) == 4);

} // namespace zorvo
