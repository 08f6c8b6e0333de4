/*
 * Implements flat float-array arithmetic for vectors, matrices and quaternion conversion. Inputs
 * come through raw pointers whose sizes the caller guarantees, and no state is kept between calls.
 * The length functions build on ArrayDot, while MatrixInverse assembles its adjugate from the 3 x
 * 3 determinants of Minor. Whether a group of floats is a row or a column is purely a matter of
 * index order, so the loops must keep theirs.
 */
#include <zorvo/core/MathArray.h>

#include <cmath>

#include <zorvo/core/Quat.h>

namespace zorvo {

void ArrayCopy(const float* src, int n, float* dst) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

void ArrayAdd(const float* a, const float* b, int n, float* out) {
    for (int i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

void ArraySub(const float* a, const float* b, int n, float* out) {
    for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

float ArrayDot(const float* a, const float* b, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

float ArrayLengthSqr(const float* a, int n) { return ArrayDot(a, a, n); }

void ArrayNormalize(const float* src, int n, float* dst) {
    // For (3, 4) the squared length is 25 and inv is 0.2, giving (0.6, 0.8).
    const float inv = 1.0f / std::sqrt(ArrayLengthSqr(src, n));
    for (int i = 0; i < n; ++i) dst[i] = src[i] * inv;
}

// A quarter turn about z, q = (0, 0, 0.7071, 0.7071), gives g0 = (0, 1, 0) and g1 = (-1, 0, 0).
// The diagonal formulas hold only for unit length.
void QuatToMatrix(const float* q, int stride, float* out) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    float* g0 = out;
    float* g1 = out + stride;
    float* g2 = out + 2 * stride;
    g0[0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
    g0[1] = 2.0f * x * y + 2.0f * w * z;
    g0[2] = 2.0f * x * z - 2.0f * w * y;
    g1[0] = 2.0f * x * y - 2.0f * w * z;
    g1[1] = 1.0f - 2.0f * x * x - 2.0f * z * z;
    g1[2] = 2.0f * y * z + 2.0f * w * x;
    g2[0] = 2.0f * x * z + 2.0f * w * y;
    g2[1] = 2.0f * y * z - 2.0f * w * x;
    g2[2] = 1.0f - 2.0f * x * x - 2.0f * y * y;
    if (stride == 4) {
        g0[3] = g1[3] = g2[3] = 0.0f;
        float* g3 = out + 12;
        g3[0] = g3[1] = g3[2] = 0.0f;
        g3[3] = 1.0f;
    }
}

Quat MatrixToQuat(const float* m) {
    // Columns (xx, yx, zx), (xy, yy, zy), (xz, yz, zz); the first letter names the row.
    float xx = m[0], yx = m[1], zx = m[2];
    float xy = m[3], yy = m[4], zy = m[5];
    float xz = m[6], yz = m[7], zz = m[8];

    // With a negative trace, sign flips move the largest diagonal term of x, y, z into the
    // position of w; the swaps at the end move the components back.
    const bool negative = xx + yy + zz < 0.0f;
    // When the trace is negative, exactly one flag stays false: b if xx is largest, c if yy is, a
    // if zz is. The two true flags negate the other two diagonal terms.
    const bool a = negative && !(zz > xx && zz > yy);
    const bool b = negative && (yy > xx || zz > xx);
    const bool c = negative && (!(yy > xx) || zz > yy);
    if (a) {
        zz = -zz;
        xy = -xy;
    }
    if (b) {
        xx = -xx;
        yz = -yz;
    }
    if (c) {
        yy = -yy;
        zx = -zx;
    }

    // For a rotation matrix this is four times the square of the chosen component and at least 1,
    // keeping the division well-conditioned. A half turn about x has diagonal (1, -1, -1), which
    // becomes (1, 1, 1): radicand 4, scale 0.25, fourth slot 1, which the swap under a moves to x.
    const float radicand = xx + yy + zz + 1.0f;
    const float scale = 0.5f / std::sqrt(radicand);
    Quat r((zy - yz) * scale, (xz - zx) * scale, (yx - xy) * scale, radicand * scale);
    if (a) r = Quat(r.w, r.z, r.y, r.x);
    if (b) r = Quat(r.y, r.x, r.w, r.z);
    return r;
}

void MatrixMultiply(const float* a, const float* b, int n, int m, float* out) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < m; ++k) sum += b[i * m + k] * a[k * n + j];
            out[i * n + j] = sum;
        }
    }
}

void MatrixTranspose(const float* src, int n, float* out) {
    for (int i = 0; i < n; ++i) {
        // In place, out[n] would be overwritten in the first pass before the second pass reads it.
        for (int k = 0; k < n; ++k) out[k * n + i] = src[i * n + k];
    }
}

namespace {

// Determinant of the 3 x 3 minor of the row-major 4 x 4 matrix a without row r and column c.
float Minor(const float* a, int r, int c) {
    // r and c must lie in 0..3 so that exactly three indices remain; r = 1 leaves rows 0, 2, 3.
    int rows[3], cols[3];
    for (int i = 0, k = 0; i < 4; ++i) {
        if (i != r) rows[k++] = i;
    }
    for (int i = 0, k = 0; i < 4; ++i) {
        if (i != c) cols[k++] = i;
    }
    auto e = [&](int i, int j) { return a[rows[i] * 4 + cols[j]]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

} // namespace

void MatrixInverse(const float* src, int n, float* out) {
    (void)n; // always 4
    float adj[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const float cofactor = ((r + c) & 1) ? -Minor(src, r, c) : Minor(src, r, c);
            // Swapped indices transpose the cofactors into the adjugate.
            adj[c * 4 + r] = cofactor;
        }
    }
    // Expansion along row 0: its cofactors are column 0 of the adjugate.
    const float det = src[0] * adj[0] + src[1] * adj[4] + src[2] * adj[8] + src[3] * adj[12];
    const float inv = 1.0f / det;
    for (int i = 0; i < 16; ++i) out[i] = adj[i] * inv;
}

} // namespace zorvo
