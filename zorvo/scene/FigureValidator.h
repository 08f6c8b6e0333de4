#pragma once

#include <cstdint>

#include <zorvo/core/ErrorCode.h>
#include <zorvo/scene/anim/SkeletonValidator.h>
#include <zorvo/Export.h>

namespace zorvo {

// What a checked figure image holds, for the loader: with it the loader relocates and reads the
// records without checking anything again.
struct FigureSummary {
    uint64_t size = 0;          // bytes of the image
    SkeletonSummary skeleton;   // the embedded skeleton blob
    uint32_t numAnimations = 0; // animation table entries that are not 0 (absent)
    uint64_t materialBytes = 0; // bytes of all material records with their parameters
    uint32_t numSamplers = 0;   // sampler parameters over all materials
    uint32_t numNames = 0;      // names table entries (table[0] / 4); 0 without a block
    // Header flags bit 0 with a names block: animation, joint, mesh and material names are
    // listed. Without it only the texture names (positions 0 to numTextures - 1) exist.
    bool hasAllNames = false;
    // Table positions of the first name of each group (valid when hasAllNames).
    uint32_t animationNameBase = 0; // numTextures
    uint32_t jointNameBase = 0;     // + max(0, numAnimes - 1)
    uint32_t meshNameBase = 0;      // + numJoints
    uint32_t materialNameBase = 0;  // + numMeshes
};

// Checks a figure image (a whole ".zorf" file) on its bytes before anything is made from it.
// Pure: no GL, no registry, no side effect; its scratch memory grows with the file (ErrOutOfMemory
// when it cannot be had). `image` need not be aligned, though the loader's 16-byte-aligned image
// is where the alignment rules count from.
// size < 4: ErrInvalidFormat; `ver` other than 12: ErrFileVersion (no other field is read);
// every other violation: ErrInvalidFormat. On success ErrNone and the summary (when given).
// Checked: header sections in range (a count > 0 needs a non-zero offset; a non-zero offset lies
// in [96, size]); the skeleton (required, 16-aligned, ValidateSkeletonBlob); animation table
// entries (0: absent; otherwise 16-aligned, ValidateAnimationBlob and the skeleton-dependent
// checks, once per distinct blob); meshes (attribute, vertex, index and palette ranges, index
// values, palette entries, the material hash, vertex attributes inside the stride); in-bind
// poses (16-aligned, one per joint at least); materials (record walk, render-state keys, sampler
// texture-name indices); names (table, positions, NUL-terminated strings of at most 255 bytes);
// lamp slots; and that no section the loader or the joint API writes to (header, skeleton,
// animation table, mesh records, materials, environment sources, cameras) overlaps any other
// used range. Texture names are not checked as keys: the loader leaves the samplers of a name
// that is no texture key (CheckResourceName) without a texture, and the figure still loads.
ZORVO_API _ErrorCode ValidateFigureImage(const void* image, uint64_t size,
                                         FigureSummary* summary = nullptr);

} // namespace zorvo
