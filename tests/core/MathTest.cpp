/*
 * Checks the vector, matrix, quaternion, joint and float-array maths against hand-worked numbers
 * and against each other. VecNear, QuatNear and SameRotation pass raw floats to FloatsNear, so one
 * rule decides what counts as equal. Matrix types are stored as groups that act as columns, and
 * quaternions as x, y, z, w; the conversion tests tie these layouts together. Spare floats and
 * sentinels filled with known values reveal writes that go too far. Each random test seeds its own
 * generator, so the tests share no changing state and can run in any order.
 */
#include <zorvo/core/Joint.h>
#include <zorvo/core/Mat.h>
#include <zorvo/core/Quat.h>
#include <zorvo/core/Vec.h>
#include <zorvo/core/MathArray.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zorvo {
namespace {

using Mat33 = Mat<3, 3>;
using Mat34 = Mat<3, 4>;
using Mat44 = Mat<4, 4>;

constexpr float kPi = 3.14159265358979f;
// Sine and cosine of 45 degrees, the half angle of a quarter turn, so it appears in the
// quaternions for 90 degrees.
const float kHalfSqrt2 = std::sqrt(0.5f);

::testing::AssertionResult FloatsNear(const float* actual, const float* expected, int n,
                                      float tol) {
    for (int i = 0; i < n; ++i) {
        // The equality test comes first so that equal infinities pass, since their difference is
        // NaN. NaN fails both tests, and the negation turns that into a mismatch. A tolerance of 0
        // demands equal values, though 0 and -0 still match.
        if (!(actual[i] == expected[i] || std::fabs(actual[i] - expected[i]) <= tol)) {
            std::string a, e;
            for (int k = 0; k < n; ++k) {
                a += std::to_string(actual[k]) + " ";
                e += std::to_string(expected[k]) + " ";
            }
            return ::testing::AssertionFailure()
                   << "element " << i << " differs; actual [ " << a << "] expected [ " << e << "]";
        }
    }
    return ::testing::AssertionSuccess();
}

template <int N>
::testing::AssertionResult VecNear(const Vec<N>& a, const Vec<N>& b, float tol = 1e-6f) {
    // Compares N floats, so the spare w of a Vec<3> is ignored; tests that care about it check it
    // separately.
    return FloatsNear(a.P(), b.P(), N, tol);
}

::testing::AssertionResult QuatNear(const Quat& a, const Quat& b, float tol = 1e-6f) {
    return FloatsNear(a.P(), b.P(), 4, tol);
}

// q and -q are the same rotation.
::testing::AssertionResult SameRotation(const Quat& a, const Quat& b, float tol = 1e-5f) {
    const Quat nb(-b.x, -b.y, -b.z, -b.w);
    if (FloatsNear(a.P(), b.P(), 4, tol) || FloatsNear(a.P(), nb.P(), 4, tol)) {
        return ::testing::AssertionSuccess();
    }
    // Neither sign matched, so the comparison is repeated just to return its failure message with
    // both quaternions.
    return FloatsNear(a.P(), b.P(), 4, tol);
}

// Takes the floats in memory order, so f[4] to f[7] become group 1. The parameter is a reference
// to an array, which makes sizeof f the full 64 bytes; a plain pointer parameter would copy only a
// pointer's worth.
Mat44 MatFromFloats(const float (&f)[16]) {
    Mat44 m;
    std::memcpy(m.P(), f, sizeof f);
    return m;
}

// Uniformly distributed unit quaternion.
Quat RandomRotation(std::mt19937& rng) {
    // Four independent normal samples have no preferred direction, so scaling them to length 1
    // gives evenly spread rotations. Samples from a plain range would crowd towards the corners of
    // a cube.
    std::normal_distribution<float> n(0.0f, 1.0f);
    return Quat::Normalize(Quat(n(rng), n(rng), n(rng), n(rng)));
}

// ---------------------------------------------------------------------------------------------
// Layout

TEST(MathLayoutTest, EveryVecHasA16ByteStride) {
    Vec<2> v2[2];
    Vec<3> v3[2];
    // Vec<2> and Vec<3> fill the same 16 bytes as Vec<4>, which leaves spare floats behind their
    // own components. The copy tests below rely on those spares.
    EXPECT_EQ(reinterpret_cast<char*>(&v2[1]) - reinterpret_cast<char*>(&v2[0]), 16);
    EXPECT_EQ(reinterpret_cast<char*>(&v3[1]) - reinterpret_cast<char*>(&v3[0]), 16);
    EXPECT_EQ(offsetof(Vec<4>, w), 12u);
    EXPECT_EQ(offsetof(Quat, w), 12u);
}

TEST(MathLayoutTest, JointStoresRotationPositionScaleInOrder) {
    EXPECT_EQ(offsetof(Joint, rotation), 0u);
    // Each member takes 16 bytes: four floats of rotation, three of position plus a spare, and
    // four of scale.
    EXPECT_EQ(offsetof(Joint, position), 16u);
    EXPECT_EQ(offsetof(Joint, scale), 32u);
}

// ---------------------------------------------------------------------------------------------
// Vec

TEST(VecTest, NotEqualUsesA2PowMinus23Tolerance) {
    // 2^-23 is about 1.19e-7, so 1e-7 lies inside the tolerance and 2e-7 outside. A difference of
    // exactly 2^-23 already counts as different, and so does NaN.
    const float eps = 0x1p-23f;
    struct Case {
        Vec<3> a, b;
        bool differs;
    } cases[] = {
        {Vec<3>(0, 0, 0), Vec<3>(0, 0, 0), false},
        {Vec<3>(0, 0, 0), Vec<3>(0, 0, 1e-7f), false},
        {Vec<3>(0, 0, 0), Vec<3>(0, 0, 2e-7f), true},
        {Vec<3>(0, 0, 0), Vec<3>(0, 0, -2e-7f), true},
        {Vec<3>(0, 0, 0), Vec<3>(eps, 0, 0), true},                        // exactly 2^-23
        {Vec<3>(0, 0, 0), Vec<3>(0, std::nextafter(eps, 0.0f), 0), false}, // just below
        {Vec<3>(5, -3, 1), Vec<3>(5, -3, 1), false},
        {Vec<3>(5, -3, 1), Vec<3>(5, -2, 1), true},
        {Vec<3>(0, std::numeric_limits<float>::quiet_NaN(), 0), Vec<3>(0, 0, 0), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a != c.b, c.differs) << c.a.x << " " << c.a.y << " " << c.a.z << " vs " << c.b.x
                                         << " " << c.b.y << " " << c.b.z;
        EXPECT_EQ(c.b != c.a, c.differs);
    }

    // Vec<4> compares the fourth component too, each component on its own.
    EXPECT_FALSE(Vec<4>(0, 0, 0, 0) != Vec<4>(0, 0, 0, 1e-7f));
    EXPECT_TRUE(Vec<4>(0, 0, 0, 0) != Vec<4>(0, 0, 0, 2e-7f));
    // Added up, these differences come to 4e-7, above the tolerance, so a test on the sum would
    // report a difference here.
    EXPECT_FALSE(Vec<4>(0, 0, 0, 0) != Vec<4>(1e-7f, 1e-7f, 1e-7f, 1e-7f));
}

TEST(VecTest, Vec3Arithmetic) {
    const Vec<3> a(1, 2, 3), b(4, -5, 6);
    // Tolerance 0 is fine here because small whole numbers and binary fractions such as 2.5 are
    // exact in float.
    EXPECT_TRUE(VecNear(a + b, Vec<3>(5, -3, 9), 0));
    EXPECT_TRUE(VecNear(a - b, Vec<3>(-3, 7, -3), 0));
    EXPECT_TRUE(VecNear(-a, Vec<3>(-1, -2, -3), 0));
    EXPECT_TRUE(VecNear(a * 2.5f, Vec<3>(2.5f, 5, 7.5f), 0));
    EXPECT_TRUE(VecNear(Vec<3>(2, 4, -6) / 2.0f, Vec<3>(1, 2, -3), 0));
    // 1*4 + 2*(-5) + 3*6 = 12.
    EXPECT_EQ(Vec<3>::Dot(a, b), 12.0f);
    EXPECT_EQ(Vec<3>::LengthSqr(Vec<3>(3, 4, 12)), 169.0f);
    EXPECT_EQ(Vec<3>::Length(Vec<3>(3, 4, 12)), 13.0f);
    EXPECT_EQ(Vec<3>(-3, 4, -12).Length(), 13.0f);

    Vec<3> c(1, 2, 3);
    Vec<3>& r = (c -= b);
    EXPECT_EQ(&r, &c);
    EXPECT_TRUE(VecNear(c, Vec<3>(-3, 7, -3), 0));

    c[1] = 42.0f;
    const Vec<3>& cc = c;
    EXPECT_EQ(cc[1], 42.0f);
    EXPECT_EQ(cc[2], -3.0f);
    EXPECT_EQ(&cc[0], c.P());
}

TEST(VecTest, DefaultsAndConstants) {
    const Vec<2> v2;
    EXPECT_EQ(v2.x, 0.0f);
    EXPECT_EQ(v2.y, 0.0f);
    EXPECT_TRUE(VecNear(Vec<3>(), Vec<3>(0, 0, 0), 0));
    EXPECT_TRUE(VecNear(Vec<4>(), Vec<4>(0, 0, 0, 0), 0));
    // zAxis is (1, 0, 0) by definition of the engine, not (0, 0, 1).
    EXPECT_TRUE(VecNear(Vec<3>::zAxis(), Vec<3>(1, 0, 0), 0));
}

TEST(VecTest, NormalizeInPlaceAndByValue) {
    Vec<3> v(3, 0, 4);
    // The static form returns a new vector, while the member form below changes its object and
    // returns a reference to it. The length is 5, so 3 and 4 become 0.6 and 0.8.
    const Vec<3> n = Vec<3>::Normalize(v);
    EXPECT_TRUE(VecNear(n, Vec<3>(0.6f, 0, 0.8f)));
    EXPECT_TRUE(VecNear(v, Vec<3>(3, 0, 4), 0)); // argument untouched
    Vec<3>& r = v.Normalize();
    EXPECT_EQ(&r, &v);
    EXPECT_TRUE(VecNear(v, Vec<3>(0.6f, 0, 0.8f)));

    Vec<4> v4(1, -1, 1, -1);
    const Vec<4> n4 = Vec<4>::Normalize(v4);
    EXPECT_TRUE(VecNear(n4, Vec<4>(0.5f, -0.5f, 0.5f, -0.5f)));
    EXPECT_EQ(&v4.Normalize(), &v4);
    EXPECT_TRUE(VecNear(v4, n4, 0));
    EXPECT_EQ(Vec<4>(2, 4, 4, 1).Length(), std::sqrt(37.0f));
}

TEST(VecTest, NormalizeOfZeroIsNotFinite) {
    // Collects the results of every normalize variant for zero input. None of them reports an
    // error, so callers that may hold a zero vector must test for it beforehand.
    std::vector<std::vector<float>> results;
    Vec<3> z3;
    results.push_back({Vec<3>::Normalize(z3).x, Vec<3>::Normalize(z3).y, Vec<3>::Normalize(z3).z});
    z3.Normalize();
    results.push_back({z3.x, z3.y, z3.z});
    Vec<4> z4 = Vec<4>::Normalize(Vec<4>());
    results.push_back({z4.x, z4.y, z4.z, z4.w});
    Quat q = Quat::Normalize(Quat(0, 0, 0, 0));
    results.push_back({q.x, q.y, q.z, q.w});
    float zeros[5] = {0, 0, 0, 0, 0}, out[5];
    ArrayNormalize(zeros, 5, out);
    results.push_back(std::vector<float>(out, out + 5));

    for (size_t r = 0; r < results.size(); ++r) {
        // Accepts both NaN and infinity, so the test does not depend on how the division by zero
        // length is written.
        for (float f : results[r]) EXPECT_FALSE(std::isfinite(f)) << "result " << r;
    }
}

TEST(VecTest, Vec3CopiesTouchOnlyXyz) {
    Vec<3> src(1, 2, 3);
    // The two spare w values differ, so an assignment that copied all 16 bytes would replace the
    // 42 below.
    src.w = -1.0f;
    Vec<3> dst(4, 5, 6);
    dst.w = 42.0f;
    dst = src;
    EXPECT_TRUE(VecNear(dst, Vec<3>(1, 2, 3), 0));
    EXPECT_EQ(dst.w, 42.0f);

    Vec<2> s2(1, 2);
    s2.z = s2.w = -1.0f;
    Vec<2> d2(3, 4);
    d2.z = 7.0f;
    d2.w = 8.0f;
    d2 = s2;
    EXPECT_EQ(d2.x, 1.0f);
    EXPECT_EQ(d2.y, 2.0f);
    EXPECT_EQ(d2.z, 7.0f);
    EXPECT_EQ(d2.w, 8.0f);
}

TEST(VecTest, Vec2Arithmetic) {
    const Vec<2> a(3, -4), b(1, 2);
    const Vec<2> d = a - b;
    EXPECT_EQ(d.x, 2.0f);
    EXPECT_EQ(d.y, -6.0f);
    const Vec<2> s = a * 0.5f;
    EXPECT_EQ(s.x, 1.5f);
    EXPECT_EQ(s.y, -2.0f);
    Vec<2> c(3, -4);
    EXPECT_EQ(&(c *= -2.0f), &c);
    EXPECT_EQ(c.x, -6.0f);
    EXPECT_EQ(c.y, 8.0f);
    EXPECT_EQ(c.P(), &c.x);
}

TEST(VecTest, Vec4Arithmetic) {
    Vec<3> v3(1, 2, 3);
    // The 99 must not reach the result: the fourth component comes from the second constructor
    // argument.
    v3.w = 99.0f;
    EXPECT_TRUE(VecNear(Vec<4>(v3, 5), Vec<4>(1, 2, 3, 5), 0));
    EXPECT_TRUE(VecNear(Vec<4>(1, 2, 3, 4).DownD(), Vec<3>(1, 2, 3), 0));

    const Vec<4> a(1, 2, 3, 4), b(-1, 0.5f, 2, -8);
    EXPECT_TRUE(VecNear(a * 2.0f, Vec<4>(2, 4, 6, 8), 0));
    EXPECT_TRUE(VecNear(a / 4.0f, Vec<4>(0.25f, 0.5f, 0.75f, 1), 0));
    EXPECT_TRUE(VecNear(a + b, Vec<4>(0, 2.5f, 5, -4), 0));

    Vec<4> c = a;
    EXPECT_EQ(&(c *= 2.0f), &c);
    EXPECT_TRUE(VecNear(c, Vec<4>(2, 4, 6, 8), 0));
    EXPECT_EQ(&(c /= 4.0f), &c);
    EXPECT_TRUE(VecNear(c, Vec<4>(0.5f, 1, 1.5f, 2), 0));
    // c is (0.5, 1, 1.5, 2) at this point, so adding b gives (-0.5, 1.5, 3.5, -6).
    EXPECT_EQ(&(c += b), &c);
    EXPECT_TRUE(VecNear(c, Vec<4>(-0.5f, 1.5f, 3.5f, -6), 0));

    c[3] = 10.0f;
    const Vec<4>& cc = c;
    EXPECT_EQ(cc[3], 10.0f);
    EXPECT_EQ(c.w, 10.0f);
}

TEST(VecTest, AbsAndNegativeWorkOnSignBits) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // Computing 0 - x would give +0 here, so the sign bit is checked on its own; the equality test
    // cannot tell -0 from 0.
    const Vec<4> zero = Vec<4>(0, 0, 0, 0).Negative();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(zero[i], 0.0f);
        EXPECT_TRUE(std::signbit(zero[i])) << i;
    }

    const Vec<4> n = Vec<4>(1, -2, 0.5f, -0.0f).Negative();
    EXPECT_TRUE(VecNear(n, Vec<4>(-1, 2, -0.5f, 0), 0));
    EXPECT_FALSE(std::signbit(n.w));

    // The infinite component passes VecNear through its equality test.
    const Vec<4> a = Vec<4>(-1, 2, -0.0f, -inf).Abs();
    EXPECT_TRUE(VecNear(a, Vec<4>(1, 2, 0, inf), 0));
    EXPECT_FALSE(std::signbit(a.z));

    // A NaN with its sign bit set. Abs written as "negate if below zero" would leave the bit
    // alone, because comparisons with NaN are false.
    const Vec<4> an = Vec<4>(std::copysign(nan, -1.0f), 0, 0, 0).Abs();
    EXPECT_TRUE(std::isnan(an.x));
    EXPECT_FALSE(std::signbit(an.x));
}

// ---------------------------------------------------------------------------------------------
// Mat<3,3> and Mat<3,4>

TEST(Mat33Test, GroupsAreColumns) {
    // The product is 1*(1,2,3) - 1*(4,5,6) + 2*(7,8,10) = (11, 13, 17). Read as rows, the same
    // nine floats would give (5, 11, 19).
    Mat33 m(Vec<3>(1, 2, 3), Vec<3>(4, 5, 6), Vec<3>(7, 8, 10));
    const float expected[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    EXPECT_TRUE(FloatsNear(m.P(), expected, 9, 0));
    EXPECT_TRUE(VecNear(m * Vec<3>(1, -1, 2), Vec<3>(11, 13, 17), 0));

    // GetVec is a view with a 3-float stride.
    EXPECT_EQ(m.GetVec(1).P(), m.P() + 3);
    // y of group 1 is float 3 + 1 = 4 of the matrix, so writing through the view must show up
    // there.
    m.GetVec(1).y = -5.0f;
    EXPECT_EQ(m.P()[4], -5.0f);
    EXPECT_EQ(m.GetVec(2)[2], 10.0f);
}

// Puts a float right behind the matrix, where a fourth component of the last group would lie.
struct GuardedMat33 {
    Mat33 m;
    float sentinel;
};
// Both asserts are needed for the sentinel to work: with padding after the 36 bytes, an overlong
// write could miss it.
static_assert(sizeof(Mat33) == 36);
static_assert(offsetof(GuardedMat33, sentinel) == 36);

TEST(Mat33Test, AssigningThroughLastGroupLeavesFollowingFloatAlone) {
    GuardedMat33 g{Mat33(Vec<3>(1, 2, 3), Vec<3>(4, 5, 6), Vec<3>(7, 8, 9)), 12345.0f};
    Vec<3> src(-7, -8, -9);
    // A 16-byte store into the last group would put this -1 into the sentinel.
    src.w = -1.0f;
    g.m.GetVec(2) = src;
    EXPECT_EQ(g.sentinel, 12345.0f);
    EXPECT_TRUE(VecNear(g.m.GetVec(2), Vec<3>(-7, -8, -9), 0));

    // Source and target are both views into the same matrix. Group 2 becomes (1, 2, 3) and then,
    // less one each, (0, 1, 2).
    g.m.GetVec(2) = g.m.GetVec(0);
    g.m.GetVec(2) -= Vec<3>(1, 1, 1);
    EXPECT_EQ(g.sentinel, 12345.0f);
    const float expected[9] = {1, 2, 3, 4, 5, 6, 0, 1, 2};
    EXPECT_TRUE(FloatsNear(g.m.P(), expected, 9, 0));
}

TEST(Mat33Test, CopyingLastGroupOutLeavesFollowingFloatAlone) {
    GuardedMat33 g{Mat33(Vec<3>(1, 2, 3), Vec<3>(4, 5, 6), Vec<3>(7, 8, 9)), 12345.0f};
    const Vec<3> copy = g.m.GetVec(2);
    Vec<3> assigned(0, 0, 0);
    // If the copy took four floats, this 5 would be replaced by the sentinel's 12345.
    assigned.w = 5.0f;
    assigned = g.m.GetVec(2);
    EXPECT_TRUE(VecNear(copy, Vec<3>(7, 8, 9), 0));
    EXPECT_TRUE(VecNear(assigned, Vec<3>(7, 8, 9), 0));
    EXPECT_EQ(assigned.w, 5.0f);
    EXPECT_EQ(g.sentinel, 12345.0f);

    // On the heap nothing follows the 36 bytes; a sanitizer build reports any read past them.
    auto heap = std::make_unique<Mat33>(Vec<3>(1, 2, 3), Vec<3>(4, 5, 6), Vec<3>(7, 8, 9));
    const Vec<3> last = heap->GetVec(2);
    // Doubles the group in place to (14, 16, 18), which is where the factor 4 in the dot product
    // below comes from. The copy in last must keep its old values.
    heap->GetVec(2) = last * 2.0f;
    const Vec<3> sum = heap->GetVec(2) + heap->GetVec(1) - heap->GetVec(2);
    EXPECT_TRUE(VecNear(last, Vec<3>(7, 8, 9), 0));
    EXPECT_TRUE(VecNear(sum, Vec<3>(4, 5, 6), 0));
    EXPECT_EQ(Vec<3>::Dot(heap->GetVec(2), heap->GetVec(2)), 4.0f * (49 + 64 + 81));
}

TEST(Mat34Test, IdentityAndGroupViews) {
    Mat34 m;
    // Filling with 9 first proves that Identity writes the zeros as well as the ones.
    for (int i = 0; i < 12; ++i) m.P()[i] = 9.0f;
    EXPECT_EQ(&m.Identity(), &m);
    const float expected[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_TRUE(FloatsNear(m.P(), expected, 12, 0));

    // Groups are four floats apart here, against three in Mat33, so group 2 starts at float 8 and
    // its w is float 11.
    EXPECT_EQ(m[2].P(), m.P() + 8);
    m[2].w = 3.0f;
    EXPECT_EQ(m.P()[11], 3.0f);
    Mat34 copy;
    copy = m;
    // Compares all 48 bytes, so a copy that dropped the fourth float of a group would be caught.
    EXPECT_EQ(std::memcmp(copy.P(), m.P(), sizeof m), 0);
}

// ---------------------------------------------------------------------------------------------
// Mat<4,4>

const float kSample[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 100, 200, 300, 400};

TEST(Mat44Test, GroupAccessIsInPlace) {
    Mat44 m(Vec<4>(1, 2, 3, 4), Vec<4>(5, 6, 7, 8), Vec<4>(9, 10, 11, 12),
            Vec<4>(100, 200, 300, 400));
    EXPECT_TRUE(FloatsNear(m.P(), kSample, 16, 0));
    EXPECT_EQ(&m[3], &m.GetVec(3));
    EXPECT_EQ(m.GetVec(3).P(), m.P() + 12);
    // Element 2 of group 1 is float 1*4 + 2 = 6.
    m[1][2] = -7.0f;
    EXPECT_EQ(m.P()[6], -7.0f);
    const Mat44& cm = m;
    EXPECT_EQ(cm[1].z, -7.0f);
    EXPECT_EQ(cm.GetVec(2).x, 9.0f);
}

TEST(Mat44Test, VectorProducts) {
    // For the first product, x is 1 - 5 + 2*9 + 100 = 114; without group 3 it is 14. For MulT, the
    // first component is 1*1 - 1*3 + 2*4 = 6.
    const Mat44 m = MatFromFloats(kSample);
    // Sum of v[i] * group i.
    EXPECT_TRUE(VecNear(m * Vec<4>(1, -1, 2, 1), Vec<4>(114, 216, 318, 420), 0));
    // Vec<3>: groups 0 to 2 only, the translation group is not added.
    EXPECT_TRUE(VecNear(m * Vec<3>(1, -1, 2), Vec<4>(14, 16, 18, 20), 0));
    // MulT: component i is group i . v.
    EXPECT_TRUE(VecNear(m.MulT(Vec<4>(1, 0, -1, 2)), Vec<4>(6, 14, 22, 600), 0));
    // MulT must agree with transposing first and multiplying afterwards.
    EXPECT_TRUE(VecNear(m.Transpose() * Vec<4>(1, 0, -1, 2), Vec<4>(6, 14, 22, 600), 0));
}

TEST(Mat44Test, ProductIsColumnConvention) {
    Mat44 t = Mat44::IdentityMat();
    // The translation sits in group 3, so a vector with w = 1 is moved and one with w = 0 is not.
    t[3] = Vec<4>(1, 2, 3, 1);
    const Mat44 s = Mat44::Scale(Vec<3>(2, 2, 2));
    const Vec<4> p(1, 1, 1, 1);
    // T x S scales first, then translates; S x T the other way round.
    EXPECT_TRUE(VecNear((t * s) * p, Vec<4>(3, 4, 5, 1), 0));
    // Moving (1, 1, 1) first gives (2, 3, 4), and doubling that gives (4, 6, 8). In the other
    // order, (2, 2, 2) is moved to (3, 4, 5).
    EXPECT_TRUE(VecNear((s * t) * p, Vec<4>(4, 6, 8, 1), 0));

    EXPECT_TRUE(VecNear(Mat44::Scale(Vec<3>(2, 3, 4)) * p, Vec<4>(2, 3, 4, 1), 0));

    // (A x B) v == A (B v) on arbitrary matrices.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (int round = 0; round < 5; ++round) {
        Mat44 a, b;
        for (int i = 0; i < 16; ++i) {
            a.P()[i] = u(rng);
            b.P()[i] = u(rng);
        }
        const Vec<4> v(u(rng), u(rng), u(rng), u(rng));
        // The two sides round differently. With entries up to 2 a component can approach 128,
        // where neighbouring floats are about 8e-6 apart, so the default tolerance would be too
        // tight.
        EXPECT_TRUE(VecNear((a * b) * v, a * (b * v), 1e-4f)) << "round " << round;
    }
}

TEST(Mat44Test, IdentityAndTranspose) {
    const Mat44 m = MatFromFloats(kSample);
    const Mat44 id = Mat44::IdentityMat();
    const float idf[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_TRUE(FloatsNear(id.P(), idf, 16, 0));
    EXPECT_TRUE(FloatsNear((id * m).P(), m.P(), 16, 0));
    EXPECT_TRUE(FloatsNear((m * id).P(), m.P(), 16, 0));
    EXPECT_FALSE(id * m != m);

    // Starts from a filled matrix, so Identity has to clear the old values.
    Mat44 g = m;
    EXPECT_EQ(&g.Identity(), &g);
    EXPECT_TRUE(FloatsNear(g.P(), idf, 16, 0));

    const Mat44 t = m.Transpose();
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(t[i][k], m[k][i]) << i << "," << k;
    }
    EXPECT_TRUE(FloatsNear(t.Transpose().P(), m.P(), 16, 0));
}

TEST(Mat44Test, NotEqualUsesToleranceOnEveryElement) {
    const Mat44 m = MatFromFloats(kSample);
    EXPECT_FALSE(m != m);
    Mat44 zero, allNear;
    for (int i = 0; i < 16; ++i) {
        zero.P()[i] = 0.0f;
        // Each element is off by less than the tolerance although the total is 1.6e-6, so the
        // elements must be judged one by one.
        allNear.P()[i] = 1e-7f;
    }
    EXPECT_FALSE(allNear != zero);
    // Covers the first element, the last one and one in between, so a comparison that stops early
    // would be noticed.
    for (int i : {0, 7, 15}) {
        Mat44 other = zero;
        other.P()[i] = 1e-7f;
        EXPECT_FALSE(other != zero) << i;
        other.P()[i] = 2e-7f;
        EXPECT_TRUE(other != zero) << i;
        EXPECT_TRUE(zero != other) << i;
    }
}

TEST(Mat44Test, RotationZTurnsCounterClockwise) {
    const Mat44 r = Mat44::RotationZ(kPi / 2);
    // The float cosine of kPi / 2 is not exactly zero, hence the default tolerance. The z axis
    // takes no part in the turn and is compared exactly below.
    EXPECT_TRUE(VecNear(r * Vec<4>(1, 0, 0, 1), Vec<4>(0, 1, 0, 1)));
    EXPECT_TRUE(VecNear(r * Vec<4>(0, 1, 0, 0), Vec<4>(-1, 0, 0, 0)));
    EXPECT_TRUE(VecNear(r * Vec<4>(0, 0, 1, 0), Vec<4>(0, 0, 1, 0), 0));
    const Mat44 r30 = Mat44::RotationZ(kPi / 6);
    EXPECT_TRUE(VecNear(r30 * Vec<4>(1, 0, 0, 0), Vec<4>(std::sqrt(3.0f) / 2, 0.5f, 0, 0)));
}

TEST(Mat44Test, Inverse) {
    // Known inverses.
    const Mat44 s = Mat44::Scale(Vec<3>(2, 4, 8));
    // Uses the matrix's own operator, so small rounding differences are accepted.
    EXPECT_FALSE(s.Inverse() != Mat44::Scale(Vec<3>(0.5f, 0.25f, 0.125f)));
    Mat44 t = Mat44::IdentityMat();
    t[3] = Vec<4>(1, 2, 3, 1);
    Mat44 ti = Mat44::IdentityMat();
    ti[3] = Vec<4>(-1, -2, -3, 1);
    EXPECT_FALSE(t.Inverse() != ti);

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const Mat44 id = Mat44::IdentityMat();
    for (int round = 0; round < 6; ++round) {
        Mat44 m;
        // Every fifth float is on the diagonal. Adding 2 puts those between 1 and 3 while the
        // others stay within -1 to 1, which makes a nearly singular matrix unlikely.
        for (int i = 0; i < 16; ++i) m.P()[i] = u(rng) + (i % 5 == 0 ? 2.0f : 0.0f);
        EXPECT_TRUE(FloatsNear((m.Inverse() * m).P(), id.P(), 16, 1e-5f)) << "round " << round;
        // Checks the product in both orders, as an inverse has to work from either side.
        EXPECT_TRUE(FloatsNear((m * m.Inverse()).P(), id.P(), 16, 1e-5f)) << "round " << round;
    }

    // No guard for a singular matrix.
    Mat44 zero;
    for (int i = 0; i < 16; ++i) zero.P()[i] = 0.0f;
    const Mat44 zi = zero.Inverse();
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(std::isfinite(zi.P()[i])) << i;
}

// ---------------------------------------------------------------------------------------------
// Float-array helpers

TEST(MathArrayTest, ElementwiseHelpers) {
    const float a[5] = {1, 2, 3, 4, 5};
    const float b[5] = {0.5f, -1, 2, 0, -3};
    float out[6];

    // One float beyond the five in use; it must survive the copy, the sum and the difference.
    out[5] = 77.0f;
    ArrayCopy(a, 5, out);
    EXPECT_TRUE(FloatsNear(out, a, 5, 0));
    EXPECT_EQ(out[5], 77.0f);

    ArrayAdd(a, b, 5, out);
    const float sum[5] = {1.5f, 1, 5, 4, 2};
    EXPECT_TRUE(FloatsNear(out, sum, 5, 0));
    ArraySub(a, b, 5, out);
    const float diff[5] = {0.5f, 3, 1, 4, 8};
    EXPECT_TRUE(FloatsNear(out, diff, 5, 0));
    EXPECT_EQ(out[5], 77.0f);

    EXPECT_EQ(ArrayDot(a, b, 5), 0.5f - 2 + 6 + 0 - 15);
    // A length of zero is allowed and gives an empty sum.
    EXPECT_EQ(ArrayDot(a, b, 0), 0.0f);
    EXPECT_EQ(ArrayLengthSqr(a, 5), 55.0f);

    const float v[4] = {1, 1, 1, 1};
    ArrayNormalize(v, 4, out);
    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_TRUE(FloatsNear(out, half, 4, 0));
}

TEST(MathArrayTest, MatrixHelpersReadRowByRow) {
    // out[i*n + j] = sum over k of b[i*m + k] * a[k*n + j].
    const float a[4] = {1, 2, 3, 4};
    const float b[4] = {5, 6, 7, 8};
    float out[4];
    // out[0] is 5*1 + 6*3 = 23 and out[1] is 5*2 + 6*4 = 34. Read as rows this is b times a; read
    // as columns, as in the Mat types, it is a times b.
    MatrixMultiply(a, b, 2, 2, out);
    const float expected[4] = {23, 34, 31, 46};
    EXPECT_TRUE(FloatsNear(out, expected, 4, 0));

    const float src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    float t[9];
    MatrixTranspose(src, 3, t);
    // t[1] takes src[3] = 4, the start of the second row.
    const float tExpected[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    EXPECT_TRUE(FloatsNear(t, tExpected, 9, 0));
}

TEST(MathArrayTest, QuatToMatrixWithBothStrides) {
    // (0.5, 0.5, 0.5, 0.5) turns 120 degrees about (1, 1, 1): x -> y, y -> z, z -> x.
    const float q[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float m3[10];
    m3[9] = 77.0f;
    // The second argument is the distance between groups. With 3 the function fills nine floats
    // and must leave the tenth alone.
    QuatToMatrix(q, 3, m3);
    const float e3[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
    EXPECT_TRUE(FloatsNear(m3, e3, 9, 0));
    EXPECT_EQ(m3[9], 77.0f);

    float m4[16];
    // With a stride of 4 the function must also write the fourth float of each group and the whole
    // last group, so no 9 may remain.
    for (float& f : m4) f = 9.0f;
    QuatToMatrix(q, 4, m4);
    const float e4[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(FloatsNear(m4, e4, 16, 0));
}

TEST(MathArrayTest, MatrixToQuatKnownAnswers) {
    struct Case {
        const char* name;
        float m[9];
        Quat q;
    } cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, Quat(0, 0, 0, 1)},
        {"pi about x", {1, 0, 0, 0, -1, 0, 0, 0, -1}, Quat(1, 0, 0, 0)},
        {"pi about y", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, Quat(0, 1, 0, 0)},
        {"pi about z", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, Quat(0, 0, 1, 0)},
        {"pi/2 about z", {0, 1, 0, -1, 0, 0, 0, 0, 1}, Quat(0, 0, kHalfSqrt2, kHalfSqrt2)},
        {"pi/2 about x", {1, 0, 0, 0, 0, 1, 0, -1, 0}, Quat(kHalfSqrt2, 0, 0, kHalfSqrt2)},
    };
    // The three half turns have a trace of -1 and a different largest diagonal element each, so
    // they reach the three negative-trace paths. QuatNear is strict about sign, so these cases
    // also fix which of q and -q comes back.
    for (const Case& c : cases) {
        EXPECT_TRUE(QuatNear(MatrixToQuat(c.m), c.q)) << c.name;
    }
}

// Which path MatrixToQuat takes for a rotation matrix: 0 for a non-negative trace, otherwise
// 1 + the index of the largest diagonal element.
int Branch(const Mat33& m) {
    // This repeats the choice instead of asking MatrixToQuat, so it has to be kept in step with
    // that function or the counts below lose their meaning.
    const float* f = m.P();
    // Floats 0, 4 and 8 are the diagonal. For a rotation the trace is 1 + 2 cos(angle), which
    // turns negative beyond 120 degrees.
    if (f[0] + f[4] + f[8] >= 0) return 0;
    if (f[0] >= f[4] && f[0] >= f[8]) return 1;
    return f[4] >= f[8] ? 2 : 3;
}

TEST(MathArrayTest, MatrixToQuatRoundTripsOnEveryBranch) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int count[4] = {0, 0, 0, 0};
    for (int round = 0; round < 400; ++round) {
        Quat q = RandomRotation(rng);
        if (round % 2) {
            // Large angles about an axis near x, y or z reach the negative-trace paths.
            float c[3] = {0.3f * u(rng), 0.3f * u(rng), 0.3f * u(rng)};
            // Odd rounds 1, 3, 5 pick indices 1, 0, 2, so all three axes get their turn.
            c[round % 3] = 1.0f;
            // The vector part is at least 1 long and w at most 0.4, so after normalizing |w| stays
            // below 0.38. The trace is 4w*w - 1, hence negative, and these rounds avoid path 0.
            q = Quat::Normalize(Quat(c[0], c[1], c[2], 0.4f * u(rng)));
        }
        const Mat33 m = q.ToMatrix();
        ++count[Branch(m)];
        // The conversion may return -q for q, so the comparison accepts either sign.
        EXPECT_TRUE(SameRotation(MatrixToQuat(m.P()), q)) << "round " << round;
        EXPECT_TRUE(SameRotation(Quat(m), q)) << "round " << round;
    }
    // Guards the test itself: without enough samples on a path, the round trip would pass without
    // having tested it.
    for (int b = 0; b < 4; ++b) EXPECT_GE(count[b], 20) << "branch " << b;
}

// ---------------------------------------------------------------------------------------------
// Quat

TEST(QuatTest, ConstructionAndAccess) {
    // The default is the identity rotation, not four zeros.
    EXPECT_TRUE(QuatNear(Quat(), Quat(0, 0, 0, 1), 0));
    Quat q(1, 2, 3, 4);
    EXPECT_EQ(q.X(), 1.0f);
    EXPECT_EQ(q.Y(), 2.0f);
    EXPECT_EQ(q.Z(), 3.0f);
    EXPECT_EQ(q.W(), 4.0f);
    // The same names read without an argument and write with one.
    q.X(5);
    q.Y(6);
    q.Z(7);
    q.W(8);
    EXPECT_EQ(q[0], 5.0f);
    EXPECT_EQ(q[1], 6.0f);
    EXPECT_EQ(q[2], 7.0f);
    EXPECT_EQ(q[3], 8.0f);
    q[2] = -1.0f;
    EXPECT_EQ(q.Z(), -1.0f);
    EXPECT_EQ(q.P(), &q[0]);
}

TEST(QuatTest, HamiltonProduct) {
    // x is 4*5 + 1*8 + 2*7 - 3*6 = 24 and w is 4*8 - 1*5 - 2*6 - 3*7 = -6.
    EXPECT_TRUE(QuatNear(Quat(1, 2, 3, 4) * Quat(5, 6, 7, 8), Quat(24, 48, 48, -6), 0));
    // i j = k, j i = -k, i i = -1.
    EXPECT_TRUE(QuatNear(Quat(1, 0, 0, 0) * Quat(0, 1, 0, 0), Quat(0, 0, 1, 0), 0));
    EXPECT_TRUE(QuatNear(Quat(0, 1, 0, 0) * Quat(1, 0, 0, 0), Quat(0, 0, -1, 0), 0));
    EXPECT_TRUE(QuatNear(Quat(1, 0, 0, 0) * Quat(1, 0, 0, 0), Quat(0, 0, 0, -1), 0));
}

TEST(QuatTest, ProductMatchesMatrixProduct) {
    std::mt19937 rng(5);
    for (int round = 0; round < 8; ++round) {
        const Quat q1 = RandomRotation(rng), q2 = RandomRotation(rng);
        Mat33 r1 = q1.ToMatrix(), r2 = q2.ToMatrix();
        Mat33 r12 = (q1 * q2).ToMatrix();
        for (int j = 0; j < 3; ++j) {
            // Column j of a matrix product is the left matrix times column j of the right one. So
            // q1 * q2 applies q2 first and then q1.
            EXPECT_TRUE(VecNear(r12.GetVec(j), r1 * r2.GetVec(j), 1e-5f))
                << "round " << round << " column " << j;
        }
    }
}

TEST(QuatTest, AxisRotationsTurnCounterClockwise) {
    // A quaternion holds the sine and cosine of half the angle, here 0.35 for 0.7. Halving a float
    // is exact, which allows the comparisons with tolerance 0.
    const float s = std::sin(0.35f), c = std::cos(0.35f);
    EXPECT_TRUE(QuatNear(Quat::RotationX(0.7f), Quat(s, 0, 0, c), 0));
    EXPECT_TRUE(QuatNear(Quat::RotationY(0.7f), Quat(0, s, 0, c), 0));
    EXPECT_TRUE(QuatNear(Quat::RotationZ(0.7f), Quat(0, 0, s, c), 0));

    struct Case {
        const char* name;
        Quat q;
        Vec<3> from, to;
    } cases[] = {
        {"z", Quat::RotationZ(kPi / 2), Vec<3>(1, 0, 0), Vec<3>(0, 1, 0)},
        {"x", Quat::RotationX(kPi / 2), Vec<3>(0, 1, 0), Vec<3>(0, 0, 1)},
        {"y", Quat::RotationY(kPi / 2), Vec<3>(0, 0, 1), Vec<3>(1, 0, 0)},
        {"axis z", Quat::Rotation(kPi / 2, Vec<3>(0, 0, 1)), Vec<3>(1, 0, 0), Vec<3>(0, 1, 0)},
    };
    for (const Case& k : cases) {
        // The default tolerance absorbs the rounding of kPi / 2. Each axis turn carries the next
        // axis in the cycle x, y, z onto the one after it.
        EXPECT_TRUE(VecNear(k.q.ToMatrix() * k.from, k.to)) << k.name;
    }
}

TEST(QuatTest, RotationUsesAxisAsGiven) {
    // The axis is not normalized: its length of 2 scales the vector part to 2 * sin 45. The
    // squared length is then 2 + 0.5 = 2.5, so callers must pass a unit axis to get a unit
    // quaternion.
    const Quat q = Quat::Rotation(kPi / 2, Vec<3>(0, 0, 2));
    EXPECT_TRUE(QuatNear(q, Quat(0, 0, 2 * kHalfSqrt2, kHalfSqrt2)));
    const float lengthSqr = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    EXPECT_NEAR(lengthSqr, 2.5f, 1e-5f);
}

TEST(QuatTest, Normalize) {
    Quat q(1, 2, 3, 4);
    const float inv = 1.0f / std::sqrt(30.0f);
    const Quat n = Quat::Normalize(q);
    // The squared length is 1 + 4 + 9 + 16 = 30.
    EXPECT_TRUE(QuatNear(n, Quat(inv, 2 * inv, 3 * inv, 4 * inv)));
    EXPECT_TRUE(QuatNear(q, Quat(1, 2, 3, 4), 0));
    EXPECT_EQ(&q.Normalize(), &q);
    EXPECT_TRUE(QuatNear(q, n, 0));
}

// ---------------------------------------------------------------------------------------------
// Joint

TEST(JointTest, DefaultIsIdentityTransform) {
    const Joint j;
    EXPECT_TRUE(QuatNear(j.rotation, Quat(0, 0, 0, 1), 0));
    EXPECT_TRUE(VecNear(j.position, Vec<3>(0, 0, 0), 0));
    EXPECT_TRUE(VecNear(j.scale, Vec<4>(1, 1, 1, 1), 0));
    float out[12];
    j.JointMatrix(out);
    // Three rows of four floats, with the position as the last float of each row.
    const float id[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_TRUE(FloatsNear(out, id, 12, 0));
}

TEST(JointTest, JointMatrixKnownAnswers) {
    struct Case {
        const char* name;
        Quat rotation;
        Vec<3> position;
        Vec<4> scale;
        float rows[12];
    } cases[] = {
        {"uniform scale",
         Quat(0, 0, 0, 1),
         Vec<3>(1, 2, 3),
         Vec<4>(2, 2, 2, 1),
         {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3}},
        // R has columns (0, 1, 0), (-1, 0, 0), (0, 0, 1); S scales the columns.
        {"quarter turn about z",
         Quat(0, 0, kHalfSqrt2, kHalfSqrt2),
         Vec<3>(5, 6, 7),
         Vec<4>(2, 3, 4, 1),
         {0, -3, 0, 5, 2, 0, 0, 6, 0, 0, 4, 7}},
    };
    for (const Case& c : cases) {
        Joint j;
        j.rotation = c.rotation;
        j.position = c.position;
        j.scale = c.scale;
        float out[13];
        out[12] = 77.0f;
        // Writes R*S row by row with the position at floats 3, 7 and 11. In the quarter turn, the
        // second column (-1, 0, 0) is scaled by 3, which puts -3 at float 1.
        j.JointMatrix(out);
        EXPECT_TRUE(FloatsNear(out, c.rows, 12, 1e-6f)) << c.name;
        EXPECT_EQ(out[12], 77.0f);

        // And back from the matrix.
        const Joint back(c.rows);
        EXPECT_TRUE(SameRotation(back.rotation, c.rotation)) << c.name;
        EXPECT_TRUE(VecNear(back.position, c.position, 0)) << c.name;
        // The scale equals the column lengths of R*S, here 2, 3 and 4 for the quarter turn. Twelve
        // floats have no place for scale.w, which comes back as 1.
        EXPECT_TRUE(VecNear(back.scale, c.scale, 1e-6f)) << c.name;

        // The 4 x 4 form holds the columns of R*S and (position, 1).
        Mat44 m;
        Joint::ToMatrix(j, m);
        for (int col = 0; col < 3; ++col) {
            // Gathers a column from the row layout: for col 1 these are floats 1, 5 and 9. The two
            // matrix forms are therefore transposed to each other in memory.
            const Vec<4> expected(c.rows[col], c.rows[4 + col], c.rows[8 + col], 0);
            EXPECT_TRUE(VecNear(m[col], expected)) << c.name << " group " << col;
        }
        EXPECT_TRUE(VecNear(m[3], Vec<4>(c.position, 1), 0)) << c.name;
    }
}

TEST(JointTest, MatrixRoundTripWithNonUniformScale) {
    std::mt19937 rng(9);
    for (int round = 0; round < 20; ++round) {
        Joint j;
        j.rotation = RandomRotation(rng);
        // Multiples of 0.25 are exact in float, so the position can be compared with tolerance 0
        // after the round trip.
        j.position = Vec<3>(-1.5f, 4, 0.25f * round);
        // The scales are positive because flipping two signs and adding a half turn gives the same
        // matrix, so signed scales could not be recovered for certain.
        j.scale = Vec<4>(0.5f, 2, 3.5f, 1);
        float rows[12];
        j.JointMatrix(rows);
        const Joint back(rows);
        EXPECT_TRUE(SameRotation(back.rotation, j.rotation)) << "round " << round;
        EXPECT_TRUE(VecNear(back.position, j.position, 0)) << "round " << round;
        EXPECT_TRUE(VecNear(back.scale, j.scale, 1e-5f)) << "round " << round;
        EXPECT_EQ(back.scale.w, 1.0f);

        // Both matrix forms move a point the same way.
        Mat44 m;
        Joint::ToMatrix(j, m);
        const Vec<3> p(0.3f, -2, 1);
        const Vec<4> moved = m * Vec<4>(p, 1);
        // Applies the rows by hand as row dot point plus the last float, to compare with the
        // column form in m.
        const Vec<4> viaRows(rows[0] * p.x + rows[1] * p.y + rows[2] * p.z + rows[3],
                             rows[4] * p.x + rows[5] * p.y + rows[6] * p.z + rows[7],
                             rows[8] * p.x + rows[9] * p.y + rows[10] * p.z + rows[11], 1);
        EXPECT_TRUE(VecNear(moved, viaRows, 1e-5f)) << "round " << round;
    }
}

TEST(JointTest, AssignmentCopiesElevenFloats) {
    Joint src;
    src.rotation = Quat(0.5f, -0.5f, 0.5f, 0.5f);
    src.position = Vec<3>(1, 2, 3);
    // The position's spare w is the twelfth float, left out of the 4 + 3 + 4 that assignment
    // copies. Source and targets hold different values there, so a full copy would show.
    src.position.w = -1.0f;
    src.scale = Vec<4>(4, 5, 6, 1);

    Joint copied;
    copied.position.w = 42.0f;
    copied = src;
    Joint moved;
    moved.position.w = 43.0f;
    // The cast makes the temporary an explicit rvalue, so move assignment is picked if Joint has
    // one. It must leave the spare float alone just as copy assignment does.
    moved = static_cast<Joint&&>(Joint(src));

    for (const Joint* j : {&copied, &moved}) {
        EXPECT_TRUE(QuatNear(j->rotation, src.rotation, 0));
        EXPECT_TRUE(VecNear(j->position, src.position, 0));
        EXPECT_TRUE(VecNear(j->scale, src.scale, 0));
    }
    EXPECT_EQ(copied.position.w, 42.0f);
    EXPECT_EQ(moved.position.w, 43.0f);

    // Construction has no earlier value to preserve, so position.w is not checked here.
    const Joint constructed(src);
    EXPECT_TRUE(QuatNear(constructed.rotation, src.rotation, 0));
    EXPECT_TRUE(VecNear(constructed.position, src.position, 0));
    EXPECT_TRUE(VecNear(constructed.scale, src.scale, 0));
}

} // namespace
} // namespace zorvo
