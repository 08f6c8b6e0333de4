/*
 * Checks a whole figure image before anything is built from it, reading it only as raw offsets and
 * never changing it. The header and skeleton come first because the later steps use their counts,
 * then the animation blobs, materials and light sources. Next, the byte ranges that loading or
 * posing will write to are collected and must not overlap. Mesh data, animation blobs, inverse
 * bind poses and names are then tested against those ranges, so that data meant to stay constant
 * cannot be changed through another record. The first failed rule ends the run, and the summary is
 * filled only when all of them hold.
 */
#include <zorvo/scene/FigureValidator.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include <zorvo/render/detail/VertexComponentType.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/detail/MaterialHashIndex.h>

namespace zorvo {

namespace {

constexpr uint64_t HeaderBytes = sizeof(FigureHeader);
// Longest accepted name in bytes, without its terminating zero.
constexpr uint32_t MaxNameLength = 255;
// Both ends of the key range are accepted for a render-state record.
constexpr uint32_t FirstRenderStateKey = 220;
constexpr uint32_t LastRenderStateKey = 238;
constexpr uint32_t SamplerType = 0;

// Half-open: end is one past the last byte, so begin == end is an empty range.
struct Range {
    uint64_t begin;
    uint64_t end;
};

bool Overlap(const Range& a, const Range& b) {
    // The first two tests make an empty range overlap nothing. Without them [100, 100) would count
    // as overlapping [96, 160), and a section with no records could fail the image.
    return a.begin < a.end && b.begin < b.end && a.begin < b.end && b.begin < a.end;
}

// Component bytes of a vertex attribute type; 0 for a type GL refuses itself, which includes the
// list-only byte-count types.
uint32_t GLTypeSize(uint16_t type) {
    if (type >= VertexComponentType::TwoBytes && type <= VertexComponentType::FourBytes) return 0;
    return VertexComponentBytes(type);
}

// Holds the state of one run. The written ranges and counters only grow, so an object serves a
// single call of Run.
class FigureCheck {
public:
    FigureCheck(const uint8_t* image, uint64_t size) : p_(image), size_(size) {}

    _ErrorCode Run(FigureSummary* summary);

private:
    // [off, off + len) inside the image, in 64 bits.
    bool Has(uint64_t off, uint64_t len) const { return off <= size_ && len <= size_ - off; }
    // A header section: a count > 0 needs an offset; any non-zero offset lies in [96, size];
    // the records lie inside the image.
    bool Section(uint64_t off, uint64_t count, uint64_t recordSize) const {
        // Offset 0 means absent, which is valid only together with a count of 0.
        if (off == 0) return count == 0;
        // The product cannot overflow: counts come from 16-bit header fields and records are at
        // most 64 bytes. With a count of 0 the offset may equal the image size.
        return off >= HeaderBytes && Has(off, count * recordSize);
    }
    template <class T>
    T At(uint64_t off) const {
        // Does no bounds check; the caller must have proved that the bytes lie inside the image.
        return LoadUnaligned<T>(p_ + off);
    }

    // Does not check the capacity of written_, which holds 8 ranges; Run adds 7. A further written
    // section must stay within that size.
    bool AddWritten(uint64_t off, uint64_t len) {
        written_[numWritten_++] = Range{off, off + len};
        return true;
    }
    // A read-only range must not overlap a range that is written to.
    bool ReadOnly(uint64_t off, uint64_t len) const {
        // The answer is meaningful only after Run has added its written ranges; before that every
        // range would pass. The sum cannot wrap because callers have already bounded the range by
        // the image size.
        const Range r{off, off + len};
        for (uint32_t i = 0; i < numWritten_; ++i) {
            if (Overlap(r, written_[i])) return false;
        }
        return true;
    }
    bool WrittenDisjoint() const {
        for (uint32_t i = 0; i < numWritten_; ++i) {
            for (uint32_t k = i + 1; k < numWritten_; ++k) {
                if (Overlap(written_[i], written_[k])) return false;
            }
        }
        return true;
    }

    bool CheckAnimations();
    bool AnimationsReadOnly() const;
    bool CheckMaterials();
    bool CheckMesh(uint64_t record);
    bool CheckNames();
    bool CheckSources() const;
    // The bytes a checked animation blob spans: its header part, its weight array and the copies
    // of its searchable frame sets (each with the next set's initial pose).
    uint64_t AnimationExtent(uint64_t blob) const;

    const uint8_t* p_;
    uint64_t size_;
    FigureHeader h_{};
    SkeletonSummary skeleton_{};
    Range written_[8]{};
    uint32_t numWritten_ = 0;
    // Counts the non-zero table entries, repeats included, whereas numBlobs_ counts distinct
    // blobs.
    uint32_t numAnimations_ = 0;
    uint64_t materialBytes_ = 0;
    uint32_t numSamplers_ = 0;
    uint32_t numNames_ = 0;
    // One past the last byte used by the name table and the strings it points to.
    uint64_t namesEnd_ = 0;
    bool hasAllNames_ = false;
    // Lets Run tell a failed allocation from a malformed image, since the checks return just false
    // for both.
    bool outOfMemory_ = false;
    // The distinct animation blobs by ascending offset: table entries may name one blob many
    // times, and each distinct blob is checked once.
    std::unique_ptr<uint64_t[]> blobs_;
    uint32_t numBlobs_ = 0;
    MaterialHashIndex materialIndex_;
};

// Takes the largest end among the parts, as offsets relative to the blob. The blob must have
// passed ValidateAnimationBlob, because the offsets read here are followed without bounds checks.
uint64_t FigureCheck::AnimationExtent(uint64_t blob) const {
    const AnimationSet a = AnimationSet::ReadHeader(p_ + blob);
    uint64_t end = a.sizeHeader;
    if (a.sizeJointsWeightArray != 0) {
        const uint64_t w = uint64_t(a.offsetJointsWeightArray) + a.sizeJointsWeightArray;
        if (w > end) end = w;
    }
    const uint64_t dma = a.FrameSetDmaArrayPos();
    // Stops one entry short of the number of frame sets. Writing j + 1 on the left avoids the wrap
    // that numFrameSets - 1 would have at 0.
    for (uint64_t j = 0; j + 1 < a.numFrameSets; ++j) {
        const uint64_t copy = At<uint16_t>(blob + dma + 8 * j + 2);
        const uint64_t offset = At<uint32_t>(blob + dma + 8 * j + 4);
        // A copy of 48 bytes at offset 1000 moves the end to 1048 unless it is already further
        // out.
        if (offset + copy > end) end = offset + copy;
    }
    return end;
}

bool FigureCheck::CheckAnimations() {
    if (!Section(h_.animations, h_.numAnimes, 8)) return false;
    if (h_.numAnimes == 0) return true;
    blobs_.reset(new (std::nothrow) uint64_t[h_.numAnimes]);
    if (!blobs_) {
        outOfMemory_ = true;
        return false;
    }
    for (uint32_t k = 0; k < h_.numAnimes; ++k) {
        const uint64_t entry = At<uint64_t>(h_.animations + 8ull * k);
        if (entry == 0) continue; // a failed compile left the entry absent
        // Tested before the entry is stored, so size_ - entry cannot wrap later and the blob
        // starts past the header on a 16-byte boundary.
        if (entry % 16 != 0 || entry < HeaderBytes || entry >= size_) return false;
        ++numAnimations_;
        blobs_[numBlobs_++] = entry;
    }
    // Sorting puts equal offsets side by side for std::unique and gives the ascending order that
    // the overlap test below needs. A table of 512, 0, 256, 512 gives numAnimations_ 3 and the two
    // blobs 256 and 512.
    std::sort(blobs_.get(), blobs_.get() + numBlobs_);
    numBlobs_ =
        static_cast<uint32_t>(std::unique(blobs_.get(), blobs_.get() + numBlobs_) - blobs_.get());
    // Distinct blobs lie apart (as the writer places them): a blob starts past the bytes of the
    // one before it, so each byte is checked for one blob at most.
    uint64_t freeFrom = 0;
    for (uint32_t i = 0; i < numBlobs_; ++i) {
        const uint64_t entry = blobs_[i];
        if (entry < freeFrom) return false;
        // Must come before AnimationExtent, which relies on a checked blob. The blob may use at
        // most the bytes left in the image.
        if (ValidateAnimationBlob(p_ + entry, size_ - entry, nullptr) != 0) return false;
        if (CheckAnimationBlobForSkeleton(p_ + entry, skeleton_.numJoints,
                                          skeleton_.numUserChannels,
                                          skeleton_.poseWeightAreaBytes) != 0)
            return false;
        // A blob at 96 spanning 200 bytes sets this to 296, so the next one can start at 304 at
        // the earliest, the next multiple of 16.
        freeFrom = entry + AnimationExtent(entry);
    }
    return true;
}

// Each distinct checked blob's bytes are read-only.
bool FigureCheck::AnimationsReadOnly() const {
    for (uint32_t i = 0; i < numBlobs_; ++i) {
        if (!ReadOnly(blobs_[i], AnimationExtent(blobs_[i]))) return false;
    }
    return true;
}

bool FigureCheck::CheckMaterials() {
    if (h_.numMaterials == 0) return h_.mates == 0 || Section(h_.mates, 0, 0);
    // Only the first record's fixed part can be tested here, since materials vary in length; the
    // loop bounds each one as it reaches it.
    if (!Section(h_.mates, 1, sizeof(FigureMaterial))) return false;
    if (!materialIndex_.Reserve(h_.numMaterials)) {
        outOfMemory_ = true;
        return false;
    }
    uint64_t at = h_.mates;
    for (uint32_t m = 0; m < h_.numMaterials; ++m) {
        if (!Has(at, sizeof(FigureMaterial))) return false;
        // Stored in file order, so the index found for a hash is the material's position in the
        // file.
        materialIndex_.Set(m, At<uint32_t>(at + offsetof(FigureMaterial, nameHash)));
        const uint32_t numParams = At<uint8_t>(at + offsetof(FigureMaterial, numParams));
        const uint32_t numStates = At<uint8_t>(at + offsetof(FigureMaterial, numStates));
        const uint64_t bytes = FigureMaterial::SizeWith(numParams, numStates);
        // The counts are read from the fixed part, then the full length is tested before any
        // parameter is read. With 3 parameters and 2 states it is 40 + 24 * 5 = 160 bytes.
        if (!Has(at, bytes)) return false;
        for (uint32_t i = 0; i < numParams + numStates; ++i) {
            const uint64_t rec = at + sizeof(FigureMaterial) + sizeof(FigureMaterialParam) * i;
            const uint32_t key = At<uint32_t>(rec + offsetof(FigureMaterialParam, key));
            const uint32_t type = At<uint32_t>(rec + offsetof(FigureMaterialParam, type));
            // Parameters and states form one run of equal-sized records, so an index from
            // numParams on is a state.
            if (i >= numParams) {
                if (key < FirstRenderStateKey || key > LastRenderStateKey) return false;
            } else if (type == SamplerType) {
                // Bytes 8-11 of a sampler's value: the index of its texture's name.
                const uint32_t texture = At<uint32_t>(rec + 8);
                if (texture >= h_.numTextures || h_.names == 0) return false;
                ++numSamplers_;
            }
        }
        at += bytes;
    }
    // Completes the index before CheckMesh looks up material hashes in it.
    materialIndex_.Finish();
    materialBytes_ = at - h_.mates;
    return true;
}

// Needs the finished material index and the complete list of written ranges. The record's pointer
// fields are still file offsets here.
bool FigureCheck::CheckMesh(uint64_t record) {
    const FigureMesh m = LoadRecord<FigureMesh>(p_ + record);
    const uint32_t J = skeleton_.numJoints;

    if (!Has(m.vertexAttributes, 8ull * m.numVertexAttributes)) return false;
    // Widened first: a 32-bit count times a 16-bit stride always fits in 64 bits.
    const uint64_t vertexBytes = uint64_t(m.numVerticies) * m.vertexFormatSize;
    if (!Has(m.vertices, vertexBytes)) return false;
    // 65535 vertices give 2-byte indices, 65536 give 4-byte ones.
    const uint32_t width = FigureMesh::IndexWidth(m.numVerticies);
    const uint64_t indexBytes = uint64_t(m.numIndices) * width;
    if (!Has(m.indices, indexBytes)) return false;
    const bool contiguous = (m.flags & MeshFlagContiguousPalette) != 0;
    // A contiguous palette is read through its first entry whatever its count.
    const uint64_t paletteEntries =
        contiguous && m.numSkinTransforms == 0 ? 1 : m.numSkinTransforms;
    if (!Has(m.bonePaletteIndeces, 4 * paletteEntries)) return false;

    if (m.numWeightsPerVertex > 4 || m.numSkinTransforms > J) return false;
    // The bounding box reads each vertex's position as its first three floats.
    if (m.numVerticies != 0 && m.vertexFormatSize < 12) return false;

    for (uint32_t a = 0; a < m.numVertexAttributes; ++a) {
        const VertexAttribute va = LoadRecord<VertexAttribute>(p_ + m.vertexAttributes + 8ull * a);
        if (va.id >= NumAttributeIDs) continue; // never bound
        // Records with unset fields are refused by GL itself.
        const uint32_t typeSize = GLTypeSize(va.type);
        // Three floats at offset 12 end at 12 + 3 * 4 = 24, which fits a stride of 24 but not one
        // of 20.
        if (typeSize != 0 && va.size >= 1 && va.size <= 4 &&
            uint64_t(va.offset) + uint64_t(va.size) * typeSize > m.vertexFormatSize)
            return false;
        // The bounding box reads numWeightsPerVertex bytes of the Indices and Weights attributes.
        if ((va.id == AttributeIndices || va.id == AttributeWeights) &&
            uint64_t(va.offset) + m.numWeightsPerVertex > m.vertexFormatSize)
            return false;
    }

    // A mesh without vertices can pass only if it has no indices either, as no index is below 0.
    if (width == 2) {
        for (uint64_t i = 0; i < m.numIndices; ++i) {
            if (At<uint16_t>(m.indices + 2 * i) >= m.numVerticies) return false;
        }
    } else {
        for (uint64_t i = 0; i < m.numIndices; ++i) {
            if (At<uint32_t>(m.indices + 4 * i) >= m.numVerticies) return false;
        }
    }

    if (contiguous) {
        // Read as 64-bit so that a huge first entry cannot wrap the sum. With 14 joints, a first
        // entry of 10 and 4 transforms just fits.
        const uint64_t first = At<uint32_t>(m.bonePaletteIndeces);
        if (first + m.numSkinTransforms > J) return false;
    }
    // The stored entries are tested for a contiguous palette as well, not just its first.
    for (uint32_t k = 0; k < m.numSkinTransforms; ++k) {
        if (At<uint32_t>(m.bonePaletteIndeces + 4ull * k) >= J) return false;
    }

    // At this stage the field is still a name hash; a negative result means that no material has
    // it.
    if (materialIndex_.Find(m.material) < 0) return false;

    return ReadOnly(m.vertexAttributes, 8ull * m.numVertexAttributes) &&
           ReadOnly(m.vertices, vertexBytes) && ReadOnly(m.indices, indexBytes) &&
           ReadOnly(m.bonePaletteIndeces, 4 * paletteEntries);
}

bool FigureCheck::CheckNames() {
    // A record size of 0 tests the offset alone; the length of the table is worked out below.
    // Textures without a name block are refused.
    if (!Section(h_.names, h_.numTextures, 0)) return false;
    if (h_.names == 0) return true;
    hasAllNames_ = (h_.flags & FigureFlagAllNames) != 0;
    uint64_t used = h_.numTextures;
    if (hasAllNames_) {
        // The base animation has no name entry, so 5 animations need 4 names. The test for 0 keeps
        // the subtraction from wrapping.
        const uint64_t animations = h_.numAnimes > 0 ? h_.numAnimes - 1u : 0u;
        used += animations + skeleton_.numJoints + h_.numMeshes + h_.numMaterials;
    }
    namesEnd_ = h_.names;
    if (used == 0) return true;

    if (!Has(h_.names, 4)) return false;
    // The first entry also gives the table's length, taking the first string to start right after
    // the table: a value of 40 means 10 entries. More entries than used are allowed, but only the
    // used ones are followed.
    const uint64_t n = At<uint32_t>(h_.names) / 4;
    if (used > n || !Has(h_.names, 4 * n)) return false;
    numNames_ = static_cast<uint32_t>(n);
    namesEnd_ = h_.names + 4 * n;
    for (uint64_t i = 0; i < used; ++i) {
        const uint64_t start = h_.names + uint64_t(At<uint32_t>(h_.names + 4 * i));
        if (start >= size_) return false;
        // Limits the search to the image and to 256 bytes, so a 255-byte name with its zero passes
        // and a longer one fails.
        const uint64_t room = size_ - start < MaxNameLength + 1 ? size_ - start : MaxNameLength + 1;
        const void* nul = std::memchr(p_ + start, 0, static_cast<size_t>(room));
        if (!nul) return false;
        const uint64_t end = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - p_) + 1;
        // Strings may lie in any order or be shared, so the furthest end is kept.
        if (end > namesEnd_) namesEnd_ = end;
        if (start < h_.names && !ReadOnly(start, end - start)) return false;
    }
    return true;
}

// Reads the records without bounds checks, so Run must have tested the section first. The slot is
// limited just for the two lamp types: 0 to 6 for point lamps, 0 to 2 for directional ones.
bool FigureCheck::CheckSources() const {
    for (uint32_t i = 0; i < h_.numEnvironmentSources; ++i) {
        const uint64_t rec = h_.envsrc + sizeof(EnvironmentSource) * uint64_t(i);
        const uint16_t type = At<uint16_t>(rec + offsetof(EnvironmentSource, type));
        const uint8_t slot = At<uint8_t>(rec + offsetof(EnvironmentSource, slot));
        if (type == EnvironmentPointLamp && slot >= EnvironmentSource::MaxPointLamps) return false;
        if (type == EnvironmentDirectionalLamp && slot >= EnvironmentSource::MaxDirectionalLamps)
            return false;
    }
    return true;
}

_ErrorCode FigureCheck::Run(FigureSummary* summary) {
    if (size_ < 4) return ErrInvalidFormat;
    // Tested before the full header size, so a short file of another version is reported as a
    // version error and not as a bad format.
    if (At<uint32_t>(0) != FigureHeader::Version) return ErrFileVersion;
    if (size_ < HeaderBytes) return ErrInvalidFormat;
    h_ = LoadRecord<FigureHeader>(p_);

    // Skeleton: required (building, posing and drawing read it unconditionally).
    if (h_.skeleton == 0 || h_.skeleton % 16 != 0 || !Section(h_.skeleton, 1, 0) ||
        h_.skeleton >= size_)
        return ErrInvalidFormat;
    if (ValidateSkeletonBlob(p_ + h_.skeleton, size_ - h_.skeleton, &skeleton_) != ErrNone)
        return ErrInvalidFormat;

    if (!Section(h_.meshes, h_.numMeshes, sizeof(FigureMesh)) ||
        !Section(h_.inbindPoses, h_.numInbindPoses, 48) ||
        !Section(h_.envsrc, h_.numEnvironmentSources, sizeof(EnvironmentSource)) ||
        !Section(h_.cameras, h_.numCameras, sizeof(FigureCamera)))
        return ErrInvalidFormat;
    // Each joint needs its own pose, and extra poses are accepted.
    if (h_.numInbindPoses < skeleton_.numJoints || h_.inbindPoses % 16 != 0)
        return ErrInvalidFormat;

    if (!CheckAnimations() || !CheckMaterials() || !CheckSources())
        return outOfMemory_ ? ErrOutOfMemory : ErrInvalidFormat;

    // Everything the loader or the joint API writes into: relocated fields, sampler texture
    // pointers and units, material values, joint-matrix pointers, the base pose.
    AddWritten(0, HeaderBytes);
    AddWritten(h_.skeleton, skeleton_.sizeTotal);
    AddWritten(h_.animations, 8ull * h_.numAnimes);
    AddWritten(h_.meshes, sizeof(FigureMesh) * uint64_t(h_.numMeshes));
    AddWritten(h_.mates, materialBytes_);
    AddWritten(h_.envsrc, sizeof(EnvironmentSource) * uint64_t(h_.numEnvironmentSources));
    AddWritten(h_.cameras, sizeof(FigureCamera) * uint64_t(h_.numCameras));
    // Absent sections add empty ranges and so cannot collide.
    if (!WrittenDisjoint()) return ErrInvalidFormat;

    if (!ReadOnly(h_.inbindPoses, 48ull * h_.numInbindPoses)) return ErrInvalidFormat;
    if (!AnimationsReadOnly()) return ErrInvalidFormat;
    for (uint32_t i = 0; i < h_.numMeshes; ++i) {
        if (!CheckMesh(h_.meshes + sizeof(FigureMesh) * uint64_t(i))) return ErrInvalidFormat;
    }
    // The order matters: CheckNames sets namesEnd_, which the second test uses.
    if (!CheckNames() || !ReadOnly(h_.names, namesEnd_ - h_.names)) return ErrInvalidFormat;

    if (summary) {
        *summary = FigureSummary();
        summary->size = size_;
        summary->skeleton = skeleton_;
        summary->numAnimations = numAnimations_;
        summary->materialBytes = materialBytes_;
        summary->numSamplers = numSamplers_;
        summary->numNames = numNames_;
        summary->hasAllNames = hasAllNames_;
        // The bases follow the order in which CheckNames counts the entries. With 3 textures, 5
        // animations, 20 joints and 2 meshes, they are 3 for animations, 7 for joints, 27 for
        // meshes and 29 for materials. They are filled in even when hasAllNames is false, and then
        // only the texture names were checked.
        summary->animationNameBase = h_.numTextures;
        summary->jointNameBase =
            summary->animationNameBase + (h_.numAnimes > 0 ? h_.numAnimes - 1u : 0u);
        summary->meshNameBase = summary->jointNameBase + skeleton_.numJoints;
        summary->materialNameBase = summary->meshNameBase + h_.numMeshes;
    }
    return ErrNone;
}

} // namespace

// A null image is reported as a bad format. The summary may be null, and on failure it is left
// untouched.
_ErrorCode ValidateFigureImage(const void* image, uint64_t size, FigureSummary* summary) {
    if (!image) return ErrInvalidFormat;
    FigureCheck check(static_cast<const uint8_t*>(image), size);
    return check.Run(summary);
}

} // namespace zorvo
