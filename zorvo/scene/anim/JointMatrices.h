#pragma once

#include <cstdint>

#include <zorvo/core/Joint.h>
#include <zorvo/Export.h>

namespace zorvo {

// Local joints to world joint matrices and world matrices to skinning matrices. A world or
// skinning matrix is 12 floats, a 3 x 4 matrix stored row by row as [R*S | t], one per joint in
// joint order. The hierarchy entries are the skeleton's quads (AnimSkeleton::Hierarchy): pairs
// (joint index, parent entry), numEntries = 4 x numSimdHierarchyQuads, every parent before its
// children; repeated pairs in a short quad are evaluated again. Indices are trusted: they come
// from a validated skeleton (ValidateSkeletonBlob).
//
// Posing runs on one thread at a time (the host's thread): LocalJointsToWorldMatrices keeps a
// process-wide scratch list of the joints' local matrices (3 x 4, 48 bytes a joint), grown to the
// largest joint count seen, never shrunk, and not locked.

// Without scale compensation: world = parent world x T x R x S, roots under the root joint's
// matrix; bit 15 of a parent entry is ignored. The local matrices are made several joints at a
// time, then each entry's world matrix goes straight to `worldOut` (parents read from there).
// Returns false, leaving `worldOut` untouched, when the scratch list cannot grow (logged once).
ZORVO_API bool LocalJointsToWorldMatrices(const Joint* localJoints, const Joint& root,
                                          const uint16_t* hierarchy, uint32_t numEntries,
                                          float* worldOut, uint32_t numJoints);

// LocalJointsToWorldMatrices in a chosen build, for the tests: Auto takes the eight-lane AVX2
// build where the processor has it (ProcessorHasAvx2), else the four-lane baseline; AVX2 only
// where the processor has it. Every build gives the bits of the scalar products.
enum class JointMatrixBuild { Auto, Baseline, Avx2 };
bool LocalJointsToWorldMatricesWith(JointMatrixBuild build, const Joint* localJoints,
                                    const Joint& root, const uint16_t* hierarchy,
                                    uint32_t numEntries, float* worldOut, uint32_t numJoints);

// The AVX2 build's kernel: local matrices of joints 0 .. numJoints - 1 (12 floats each) into
// `locals`, then world[joint] = (root or world[parent]) x locals[joint] for each entry in order.
void LocalsToWorldAvx2(const float* joints, const float* rootMatrix, const uint16_t* hierarchy,
                       uint32_t numEntries, uint32_t numJoints, float* locals, float* world);

// With scale compensation: the rotation part of the parent is divided column by column by the
// parent's local scale (the root joint's scale for roots) unless bit 15 of the parent entry is
// set; the position is placed by the uncompensated parent. Writes the world matrices of the
// joints the entries name.
ZORVO_API void CalcWorldJointMatrices(float* worldOut, const Joint* localJoints, const Joint& root,
                                      const uint16_t* hierarchy, uint32_t numEntries);

// skin_j = world_j x inbind_j for j < numJoints, each read as a 4 x 4 affine matrix with the
// implicit last row (0, 0, 0, 1). `skinOut` may not overlap the inputs.
ZORVO_API void CalcSkinMatrices(float* skinOut, const float* world, const float* inbind,
                                uint32_t numJoints);

// A 16-byte-aligned buffer of (count rounded up to 4, at least 4) identity matrices, freed with
// AlignedFree; null when memory runs out.
ZORVO_API float* NewMatrixArray(uint32_t count);

} // namespace zorvo
