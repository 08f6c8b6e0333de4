#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

namespace detail {
// Components closer than 2^-23 count as equal in the != operators of the math types; a NaN
// difference counts as differing.
inline bool MathDiffers(float a, float b) { return !(std::fabs(a - b) < 0x1p-23f); }
} // namespace detail

// Vector of N floats (N = 2, 3 or 4). Every Vec holds x, y, z, w and occupies 16 bytes, so
// arrays of Vec<2> and Vec<3> have a 16-byte stride; operations touch only the first N floats.
// That includes copies: a Vec<3> may be a view over three floats with nothing behind them.
template <int N>
struct Vec;

template <>
struct ZORVO_API Vec<2> {
    float x, y, z, w;

    Vec() : x(0.0f), y(0.0f) {}
    Vec(float x_, float y_) : x(x_), y(y_) {}
    Vec(const Vec& v) : x(v.x), y(v.y) {}
    Vec& operator=(const Vec& v) {
        x = v.x;
        y = v.y;
        return *this;
    }

    Vec operator*(float s) const { return Vec(x * s, y * s); }
    Vec& operator*=(float s) {
        x *= s;
        y *= s;
        return *this;
    }
    Vec operator-(const Vec& v) const { return Vec(x - v.x, y - v.y); }

    float* P() { return &x; }
    const float* P() const { return &x; }
};

template <>
struct ZORVO_API Vec<3> {
    float x, y, z, w;

    Vec() : x(0.0f), y(0.0f), z(0.0f) {}
    Vec(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    Vec(const Vec& v) : x(v.x), y(v.y), z(v.z) {}
    Vec& operator=(const Vec& v) {
        x = v.x;
        y = v.y;
        z = v.z;
        return *this;
    }

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }

    Vec operator+(const Vec& v) const { return Vec(x + v.x, y + v.y, z + v.z); }
    Vec operator-(const Vec& v) const { return Vec(x - v.x, y - v.y, z - v.z); }
    Vec operator-() const { return Vec(-x, -y, -z); }
    Vec& operator-=(const Vec& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    Vec operator*(float s) const { return Vec(x * s, y * s, z * s); }
    Vec operator/(float s) const { return Vec(x / s, y / s, z / s); }

    bool operator!=(const Vec& v) const {
        using detail::MathDiffers;
        return MathDiffers(x, v.x) || MathDiffers(y, v.y) || MathDiffers(z, v.z);
    }

    static float Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static float LengthSqr(const Vec& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
    static float Length(const Vec& v) { return std::sqrt(LengthSqr(v)); }
    float Length() const { return Length(*this); }

    // No guard for length 0: a zero vector gives non-finite components.
    Vec& Normalize() {
        const float inv = 1.0f / Length();
        x *= inv;
        y *= inv;
        z *= inv;
        return *this;
    }
    static Vec Normalize(const Vec& v) {
        Vec r(v);
        r.Normalize();
        return r;
    }

    // Returns (1, 0, 0); callers depend on this value.
    static Vec zAxis() { return Vec(1.0f, 0.0f, 0.0f); }

    float* P() { return &x; }
    const float* P() const { return &x; }
};

template <>
struct ZORVO_API Vec<4> {
    float x, y, z, w;

    Vec() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
    Vec(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    Vec(const Vec<3>& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }

    Vec operator*(float s) const { return Vec(x * s, y * s, z * s, w * s); }
    Vec operator/(float s) const { return Vec(x / s, y / s, z / s, w / s); }
    Vec operator+(const Vec& v) const { return Vec(x + v.x, y + v.y, z + v.z, w + v.w); }
    Vec& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
        return *this;
    }
    Vec& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        w /= s;
        return *this;
    }
    Vec& operator+=(const Vec& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        w += v.w;
        return *this;
    }

    bool operator!=(const Vec& v) const {
        using detail::MathDiffers;
        return MathDiffers(x, v.x) || MathDiffers(y, v.y) || MathDiffers(z, v.z) ||
               MathDiffers(w, v.w);
    }

    float Length() const { return std::sqrt(x * x + y * y + z * z + w * w); }

    // No guard for length 0: a zero vector gives non-finite components.
    Vec& Normalize() {
        const float inv = 1.0f / Length();
        x *= inv;
        y *= inv;
        z *= inv;
        w *= inv;
        return *this;
    }
    static Vec Normalize(const Vec& v) {
        Vec r(v);
        r.Normalize();
        return r;
    }

    // Sign bit cleared in each component.
    Vec Abs() const { return Vec(ClearSign(x), ClearSign(y), ClearSign(z), ClearSign(w)); }
    // Sign bit flipped in each component, so 0 becomes -0.
    Vec Negative() const { return Vec(FlipSign(x), FlipSign(y), FlipSign(z), FlipSign(w)); }

    Vec<3> DownD() const { return Vec<3>(x, y, z); }

    float* P() { return &x; }
    const float* P() const { return &x; }

private:
    static float ClearSign(float f) {
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) & 0x7FFFFFFFu);
    }
    static float FlipSign(float f) {
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) ^ 0x80000000u);
    }
};

static_assert(sizeof(Vec<2>) == 16 && alignof(Vec<2>) == 4);
static_assert(sizeof(Vec<3>) == 16 && alignof(Vec<3>) == 4);
static_assert(sizeof(Vec<4>) == 16 && alignof(Vec<4>) == 4);

} // namespace zorvo
