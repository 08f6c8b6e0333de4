#pragma once

#include <zorvo/Export.h>

namespace zorvo {

struct Quat;

// Float-array helpers behind the math types. n is a float count; outputs must not overlap inputs.

ZORVO_API void ArrayCopy(const float* src, int n, float* dst);
ZORVO_API void ArrayAdd(const float* a, const float* b, int n, float* out);
ZORVO_API void ArraySub(const float* a, const float* b, int n, float* out);
// Sum of a[i] * b[i], accumulated from 0 in index order.
ZORVO_API float ArrayDot(const float* a, const float* b, int n);
ZORVO_API float ArrayLengthSqr(const float* a, int n);
// dst[i] = src[i] * (1 / length); no guard for length 0.
ZORVO_API void ArrayNormalize(const float* src, int n, float* dst);

// Rotation matrix of the unit quaternion q (x, y, z, w), written as three groups of `stride`
// floats (3 or 4), group j being column j. With stride 4 the fourth float of each group is 0 and
// a fourth group (0, 0, 0, 1) follows, so 16 floats are written.
ZORVO_API void QuatToMatrix(const float* q, int stride, float* out);
// Quaternion of a rotation matrix given as three groups (columns) of 3 floats.
ZORVO_API Quat MatrixToQuat(const float* m);

// n x n matrices read row by row: out[i*n + j] = sum over k < m of b[i*m + k] * a[k*n + j].
// Read by columns with n = m = 4, out = a x b.
ZORVO_API void MatrixMultiply(const float* a, const float* b, int n, int m, float* out);
// out[k*n + i] = src[i*n + k].
ZORVO_API void MatrixTranspose(const float* src, int n, float* out);
// Inverse of a 4 x 4 matrix (n must be 4): adjugate times 1 / determinant, no test for a zero
// determinant.
ZORVO_API void MatrixInverse(const float* src, int n, float* out);

} // namespace zorvo
