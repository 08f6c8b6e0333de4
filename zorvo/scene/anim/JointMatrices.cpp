#include <zorvo/scene/anim/JointMatrices.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdlib>
#include <cstring>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/scene/FigureRecords.h>

namespace zorvo {

namespace {

// 3 x 4 row-major affine matrices: m[4 * i + j], j < 3 the linear part, j = 3 the translation.

// a x b.
inline void MulAffine(const float* a, const float* b, float* out) {
#if defined(__SSE2__)
    // Row by row with the scalar sums' order; the translation lane adds a3, the others -0 (which
    // leaves every sum, -0 included, as it is).
    const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4), b2 = _mm_loadu_ps(b + 8);
    for (int i = 0; i < 3; ++i) {
        const __m128 row = _mm_loadu_ps(a + 4 * i);
        const __m128 a0 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 a1 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 a2 = _mm_shuffle_ps(row, row, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 a3 = _mm_or_ps(_mm_and_ps(row, _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1))),
                                    _mm_setr_ps(-0.0f, -0.0f, -0.0f, 0.0f));
        const __m128 sum = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, b0), _mm_mul_ps(a1, b1)), _mm_mul_ps(a2, b2)), a3);
        _mm_storeu_ps(out + 4 * i, sum);
    }
#else
    for (int i = 0; i < 3; ++i) {
        const float a0 = a[4 * i], a1 = a[4 * i + 1], a2 = a[4 * i + 2], a3 = a[4 * i + 3];
        out[4 * i + 0] = a0 * b[0] + a1 * b[4] + a2 * b[8];
        out[4 * i + 1] = a0 * b[1] + a1 * b[5] + a2 * b[9];
        out[4 * i + 2] = a0 * b[2] + a1 * b[6] + a2 * b[10];
        out[4 * i + 3] = a0 * b[3] + a1 * b[7] + a2 * b[11] + a3;
    }
#endif
}

// Rotation part of the unit-quaternion formula (not normalised first), times the scale column by
// column: the linear part of T x R x S.
inline void RotationScale(const Joint& j, float* out) {
    const float x = j.rotation.x, y = j.rotation.y, z = j.rotation.z, w = j.rotation.w;
    const float sx = j.scale.x, sy = j.scale.y, sz = j.scale.z;
    out[0] = (1.0f - 2.0f * y * y - 2.0f * z * z) * sx;
    out[1] = (2.0f * x * y - 2.0f * z * w) * sy;
    out[2] = (2.0f * x * z + 2.0f * y * w) * sz;
    out[4] = (2.0f * x * y + 2.0f * z * w) * sx;
    out[5] = (1.0f - 2.0f * x * x - 2.0f * z * z) * sy;
    out[6] = (2.0f * y * z - 2.0f * x * w) * sz;
    out[8] = (2.0f * x * z - 2.0f * y * w) * sx;
    out[9] = (2.0f * y * z + 2.0f * x * w) * sy;
    out[10] = (1.0f - 2.0f * x * x - 2.0f * y * y) * sz;
}

// T(position) x R(rotation) x S(scale).
inline void LocalMatrix(const Joint& j, float* out) {
    RotationScale(j, out);
    out[3] = j.position.x;
    out[7] = j.position.y;
    out[11] = j.position.z;
}

// The scratch list of LocalJointsToWorldMatrices: 4 x 4 matrices stored row by row (the first 12
// floats of each are the 3 x 4 world matrix, the last row is implicit). Grown to the largest joint
// count posed, freed when the library unloads. Used by the posing thread only.
class ScratchMatrices {
public:
    ~ScratchMatrices() { std::free(matrices_); }

    float* Reserve(uint32_t count) {
        if (count <= capacity_) return matrices_;
        void* grown = std::realloc(matrices_, size_t(count) * 16 * sizeof(float));
        if (!grown) {
            if (!failureLogged_) {
                zorvo_printf("LocalJointsToWorldMatrices: out of memory for %u joints\n", count);
                failureLogged_ = true;
            }
            return nullptr;
        }
        matrices_ = static_cast<float*>(grown);
        capacity_ = count;
        return matrices_;
    }

private:
    float* matrices_ = nullptr;
    uint32_t capacity_ = 0;
    bool failureLogged_ = false;
};

ScratchMatrices scratchMatrices;

} // namespace

bool LocalJointsToWorldMatrices(const Joint* localJoints, const Joint& root,
                                const uint16_t* hierarchy, uint32_t numEntries, float* worldOut,
                                uint32_t numJoints) {
    // Entries may name any joint below 0x4000 (the validator keeps them below numJoints).
    float* scratch = scratchMatrices.Reserve(numJoints);
    if (!scratch && numJoints != 0) return false;

    float rootMatrix[12];
    LocalMatrix(root, rootMatrix);

    for (uint32_t e = 0; e < numEntries; ++e) {
        const uint16_t joint = hierarchy[2 * e];
        const uint16_t parent = hierarchy[2 * e + 1] & AnimSkeleton::ParentMask;
        float local[12];
        LocalMatrix(localJoints[joint], local);
        const float* parentMatrix =
            parent >= AnimSkeleton::RootSpace ? rootMatrix : scratch + 16 * size_t(parent);
        MulAffine(parentMatrix, local, scratch + 16 * size_t(joint));
    }
    for (uint32_t j = 0; j < numJoints; ++j) {
        std::memcpy(worldOut + 12 * size_t(j), scratch + 16 * size_t(j), 12 * sizeof(float));
    }
    return true;
}

void CalcWorldJointMatrices(float* worldOut, const Joint* localJoints, const Joint& root,
                            const uint16_t* hierarchy, uint32_t numEntries) {
    float rootMatrix[12];
    LocalMatrix(root, rootMatrix);

    for (uint32_t e = 0; e < numEntries; ++e) {
        const uint16_t joint = hierarchy[2 * e];
        const uint16_t entry = hierarchy[2 * e + 1];
        const uint16_t parent = entry & AnimSkeleton::ParentMask;
        const bool isRoot = parent >= AnimSkeleton::RootSpace;
        const float* p = isRoot ? rootMatrix : worldOut + 12 * size_t(parent);

        float c[3] = {1.0f, 1.0f, 1.0f};
        if ((entry & AnimSkeleton::NoScaleCompensation) == 0) {
            const Vec<4>& s = isRoot ? root.scale : localJoints[parent].scale;
            c[0] = 1.0f / s.x;
            c[1] = 1.0f / s.y;
            c[2] = 1.0f / s.z;
        }

        const Joint& local = localJoints[joint];
        float rs[12];
        RotationScale(local, rs);

        float* out = worldOut + 12 * size_t(joint);
        const float px = local.position.x, py = local.position.y, pz = local.position.z;
        for (int i = 0; i < 3; ++i) {
            const float a0 = p[4 * i] * c[0], a1 = p[4 * i + 1] * c[1], a2 = p[4 * i + 2] * c[2];
            const float t = p[4 * i] * px + p[4 * i + 1] * py + p[4 * i + 2] * pz + p[4 * i + 3];
            out[4 * i + 0] = a0 * rs[0] + a1 * rs[4] + a2 * rs[8];
            out[4 * i + 1] = a0 * rs[1] + a1 * rs[5] + a2 * rs[9];
            out[4 * i + 2] = a0 * rs[2] + a1 * rs[6] + a2 * rs[10];
            out[4 * i + 3] = t;
        }
    }
}

void CalcSkinMatrices(float* skinOut, const float* world, const float* inbind, uint32_t numJoints) {
    for (uint32_t j = 0; j < numJoints; ++j) {
        MulAffine(world + 12 * size_t(j), inbind + 12 * size_t(j), skinOut + 12 * size_t(j));
    }
}

float* NewMatrixArray(uint32_t count) {
    const size_t n = count == 0 ? 4 : (size_t(count) + 3u) & ~size_t(3);
    float* m = static_cast<float*>(AlignedAlloc(n * 12 * sizeof(float), 16));
    if (!m) return nullptr;
    for (size_t j = 0; j < n; ++j) {
        float* e = m + 12 * j;
        std::memset(e, 0, 12 * sizeof(float));
        e[0] = e[5] = e[10] = 1.0f;
    }
    return m;
}

} // namespace zorvo
