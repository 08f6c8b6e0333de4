#pragma once

#include <cmath>

#include <zorvo/core/Vec.h>

namespace zorvo {

// Spherical interpolation of two quaternions (x, y, z, w) by u along the shorter arc; linear
// weights without renormalisation once the arc is short (dot >= 0.999).
inline Vec<4> SlerpValue(const Vec<4>& a, const Vec<4>& b, float u) {
    float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    float sa = 1.0f;
    if (c < 0.0f) {
        sa = -1.0f;
        c = -c;
    }
    float wa, wb;
    if (c < 0.999f) {
        const float theta = std::acos(c);
        const float s = std::sin(theta);
        wa = std::sin((1.0f - u) * theta) / s;
        wb = std::sin(u * theta) / s;
    } else {
        wa = 1.0f - u;
        wb = u;
    }
    wa *= sa;
    return Vec<4>(wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z,
                  wa * a.w + wb * b.w);
}

// a + (b - a) * u, component by component.
inline Vec<4> LerpValue(const Vec<4>& a, const Vec<4>& b, float u) {
    return Vec<4>(a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u,
                  a.w + (b.w - a.w) * u);
}

} // namespace zorvo
