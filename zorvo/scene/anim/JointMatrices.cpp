/*
 * Turns local joints into world matrices and world matrices into skinning matrices, all in
 * 12-float rows. World matrices come by one of two paths: a lane kernel chosen by build, which
 * first writes every local matrix to a process-wide scratch list, or a scalar walk of the
 * hierarchy that needs no scratch and can undo the parent's scale. Both read a parent's result
 * back from the output array, so entries must list parents first. CalcSkinMatrices runs after
 * either path, on finished world matrices.
 */
#include <zorvo/scene/anim/JointMatrices.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/anim/detail/JointMatrixLanes.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>

namespace zorvo {

namespace {

// Joints are read as flat float arrays, so position must start at float 4 (byte 16) and scale at
// float 8 (byte 32); a changed Joint layout stops the build here instead of giving wrong matrices.
static_assert(sizeof(Joint) == joint_lanes::kJointFloats * sizeof(float) &&
              offsetof(Joint, position) == 16 && offsetof(Joint, scale) == 32);

// A joint array as floats (null for none).
const float* Floats(const Joint* j) { return reinterpret_cast<const float*>(j); }

// The scratch list of LocalJointsToWorldMatrices: the local matrices of the joints, 3 x 4 rows (the
// world matrices go straight to the output). Grown to the largest joint count posed, freed when
// the library unloads. Used by the posing thread only.
class ScratchMatrices {
public:
    ~ScratchMatrices() { std::free(matrices_); }

    float* Reserve(uint32_t count) {
        if (count <= capacity_) return matrices_;
        void* grown =
            std::realloc(matrices_, size_t(count) * joint_lanes::kMatrixFloats * sizeof(float));
        // A failed realloc leaves the old block allocated, so matrices_ and capacity_ stay as they
        // were and later requests within that capacity still succeed.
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

bool LocalJointsToWorldMatricesWith(JointMatrixBuild build, const Joint* localJoints,
                                    const Joint& root, const uint16_t* hierarchy,
                                    uint32_t numEntries, float* worldOut, uint32_t numJoints) {
    // Entries may name any joint below 0x4000 (the validator keeps them below numJoints).
    float* locals = scratchMatrices.Reserve(numJoints);
    // With no joints on a fresh list, Reserve returns null without allocating; that is not a
    // failure, hence the test of numJoints.
    if (!locals && numJoints != 0) return false;

    float rootMatrix[12];
    joint_lanes::LocalMatrix(Floats(&root), rootMatrix);
    if (build == JointMatrixBuild::Auto)
        build = ProcessorHasAvx2() ? JointMatrixBuild::Avx2 : JointMatrixBuild::Baseline;
    if (build == JointMatrixBuild::Avx2)
        LocalsToWorldAvx2(Floats(localJoints), rootMatrix, hierarchy, numEntries, numJoints, locals,
                          worldOut);
    else
        joint_lanes::LocalsToWorld<slerp_lanes::LaneF<4>>(
            Floats(localJoints), rootMatrix, hierarchy, numEntries, numJoints, locals, worldOut);
    return true;
}

bool LocalJointsToWorldMatrices(const Joint* localJoints, const Joint& root,
                                const uint16_t* hierarchy, uint32_t numEntries, float* worldOut,
                                uint32_t numJoints) {
    return LocalJointsToWorldMatricesWith(JointMatrixBuild::Auto, localJoints, root, hierarchy,
                                          numEntries, worldOut, numJoints);
}

void CalcWorldJointMatrices(float* worldOut, const Joint* localJoints, const Joint& root,
                            const uint16_t* hierarchy, uint32_t numEntries) {
    float rootMatrix[12];
    joint_lanes::LocalMatrix(Floats(&root), rootMatrix);

    for (uint32_t e = 0; e < numEntries; ++e) {
        const uint16_t joint = hierarchy[2 * e];
        const uint16_t entry = hierarchy[2 * e + 1];
        const uint16_t parent = entry & AnimSkeleton::ParentMask;
        // The mask drops the flag bit first, so a flagged root entry is still recognised; any
        // masked value from RootSpace up takes the root matrix and never indexes worldOut.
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
        joint_lanes::LocalMatrix(Floats(&local), rs);

        float* out = worldOut + 12 * size_t(joint);
        const float px = local.position.x, py = local.position.y, pz = local.position.z;
        for (int i = 0; i < 3; ++i) {
            // Factors scale the parent's columns for the rotation part only, while t uses the bare
            // parent. With an unrotated parent whose matrix and local scale are both 2 in x, c[0]
            // is 0.5 and a0 in the first row is 1, yet a child at x = 3 still lands 6 from the
            // parent.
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
        joint_lanes::MulAffine(world + 12 * size_t(j), inbind + 12 * size_t(j),
                               skinOut + 12 * size_t(j));
    }
}

float* NewMatrixArray(uint32_t count) {
    // Rounds up to whole groups of four: 5 gives 8, and 0 gives 4, so a successful call never
    // returns an empty buffer. The padding matrices are set to identity too.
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
