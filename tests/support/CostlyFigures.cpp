/*
 * Lays out animation blobs by hand at computed offsets and wraps blobs into figures through
 * FigureBuilder. Both blob makers compute sizes and positions first, then fill one zeroed buffer
 * with the header, the per-set tables and whatever set contents are not zero. Header offsets are
 * relative to the field that holds them, while set offsets count from the blob start. Counts and
 * sizes go into 16-bit fields, so the arguments must keep them below 65536.
 */
#include "support/CostlyFigures.h"

#include <vector>

#include <zorvo/scene/anim/AnimationSet.h>

#include "support/FigureBuilder.h"
#include "support/SkeletonBlobBuilder.h"

namespace zorvo::test {
namespace {

// Rounds up to a multiple of a, which need not be a power of two but must not be zero: Align(801,
// 4) is 804.
uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

std::vector<int> FlatParents(uint32_t joints) {
    std::vector<int> parents(joints, 0);
    parents[0] = -1;
    return parents;
}

} // namespace

RepeatedFrameSetBlob MakeRepeatedFrameSetBlob(uint32_t channels, uint32_t numSets,
                                              uint32_t intraFrames) {
    RepeatedFrameSetBlob out;
    const uint32_t poseBytes = 6 * channels; // one smallest-3 code per channel
    // One key per started group of eight intra frames: 48 frames give 6 keys, 49 give 7.
    const uint32_t keys = (intraFrames + 7) / 8;
    const uint32_t tables = 96 + 2 * Align(channels, 4);
    out.dmaPos = Align(tables, 16);
    out.infoPos = out.dmaPos + 8 * numSets;
    const uint32_t sizeHeader = Align(out.infoPos + 4 * numSets, 16);
    out.setOffset = sizeHeader;
    const uint32_t streamBytes = (intraFrames * channels + 7) / 8;
    // With the defaults the pose and the bit stream take 4800 bytes each and the keys 36, so next
    // is 9652 rounded up to 9664, and copySize is 9664 + 16 + 4800 = 14480.
    const uint32_t next = Align(16 + poseBytes + streamBytes + 6 * keys, 16);
    out.copySize = next + 16 + poseBytes;
    std::string& b = out.bytes;
    b.assign(Align(out.setOffset + out.copySize, 16), '\0');

    PutU32(b, 0, AnimationSet::Tag);
    // Each set but the last counts its start frame and its intra frames, and the last adds one
    // frame: 1199 * 49 + 1 = 58752 by default.
    const uint32_t frames = (numSets - 1) * (intraFrames + 1) + 1;
    PutF32(b, 4, float(frames - 1) / 30.0f);
    PutF32(b, 8, 30.0f);
    PutU16(b, 12, uint16_t(sizeHeader));
    PutU16(b, 14, uint16_t(channels));
    PutU16(b, 16, uint16_t(frames));
    PutU16(b, 18, uint16_t(numSets));
    PutU16(b, 20, 0x4000);
    PutU16(b, 30, uint16_t(channels)); // animated R
    PutU32(b, 48, out.dmaPos - 48);
    PutU32(b, 52, out.infoPos - 52);
    for (uint32_t c = 0; c < Align(channels, 4); ++c)
        PutU16(b, 96 + 2 * c, uint16_t(c < channels ? c : channels));
    for (uint32_t j = 0; j < numSets; ++j) {
        const bool last = j + 1 == numSets;
        PutU16(b, out.dmaPos + 8 * j + 2, uint16_t(last ? 0 : out.copySize));
        // The last entry has copy size 0 and names the pose stored inside the shared copy.
        PutU32(b, out.dmaPos + 8 * j + 4, last ? out.setOffset + next : out.setOffset);
        PutU16(b, out.infoPos + 4 * j, uint16_t(j * (intraFrames + 1)));
        PutU16(b, out.infoPos + 4 * j + 2, uint16_t(intraFrames));
    }

    // The set and, at `next`, the last set's initial pose; identity rotations throughout.
    const uint8_t identity[6] = {0x3F, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF};
    for (uint32_t at : {out.setOffset, out.setOffset + next}) {
        PutU16(b, at, uint16_t(poseBytes));
        for (uint32_t c = 0; c < channels; ++c)
            b.replace(at + 16 + 6 * c, 6, reinterpret_cast<const char*>(identity), 6);
    }
    // The size includes the padding up to `next`: 48 bytes by default for 36 bytes of keys.
    PutU16(b, out.setOffset + 8, uint16_t(next - 16 - poseBytes - streamBytes)); // intra R
    const uint32_t stream = out.setOffset + 16 + poseBytes;
    // Channel 0's bits come first in the stream; one byte covers eight of its frames and has one
    // bit set, which matches the count in `keys`.
    for (uint32_t k = 0; k < intraFrames; k += 8) b[stream + k / 8] = char(0x80);
    for (uint32_t k = 0; k < keys; ++k)
        b.replace(stream + streamBytes + 6 * k, 6, reinterpret_cast<const char*>(identity), 6);
    return out;
}

StackedFrameSetBlob MakeStackedFrameSetBlob(uint32_t channels, uint32_t numSets,
                                            uint32_t intraFrames, uint32_t stride) {
    StackedFrameSetBlob out;
    const uint32_t tables = 96 + 2 * Align(channels, 4);
    const uint32_t specsPos = Align(tables, 16);
    out.dmaPos = Align(specsPos + 4 * (4 + channels), 16);
    const uint32_t infoPos = out.dmaPos + 8 * numSets;
    const uint32_t sizeHeader = Align(infoPos + 4 * numSets, 16);
    out.firstSet = sizeHeader;
    out.setBytes = Align(16 + (intraFrames * channels + 7) / 8, 16);
    out.copySize = out.setBytes + 16;
    const uint32_t lastSet = out.firstSet + (numSets - 1) * stride;
    std::string& b = out.bytes;
    // The sets themselves are never written, as their zero bytes already mean empty poses and no
    // keys. The buffer still has to reach a whole copy past the start of the last set.
    b.assign(Align(lastSet + out.copySize, 16), '\0');

    PutU32(b, 0, AnimationSet::Tag);
    const uint32_t frames = (numSets - 1) * (intraFrames + 1) + 1;
    PutF32(b, 4, float(frames - 1) / 30.0f);
    PutF32(b, 8, 30.0f);
    PutU16(b, 12, uint16_t(sizeHeader));
    PutU16(b, 14, uint16_t(channels));
    PutU16(b, 16, uint16_t(frames));
    PutU16(b, 18, uint16_t(numSets));
    PutU16(b, 20, 0x4000);
    PutU16(b, 30, uint16_t(channels)); // animated R
    PutU16(b, 38, AnimationSet::PackedClassesMask);
    PutU32(b, 48, out.dmaPos - 48);
    PutU32(b, 52, infoPos - 52);
    PutU32(b, 72, specsPos - 72); // packing specs, all zero: no bits per value
    for (uint32_t c = 0; c < Align(channels, 4); ++c)
        PutU16(b, 96 + 2 * c, uint16_t(c < channels ? c : channels));
    for (uint32_t j = 0; j < numSets; ++j) {
        const bool last = j + 1 == numSets;
        PutU16(b, out.dmaPos + 8 * j + 2, uint16_t(last ? 0 : out.copySize));
        PutU32(b, out.dmaPos + 8 * j + 4, out.firstSet + j * stride);
        PutU16(b, infoPos + 4 * j, uint16_t(j * (intraFrames + 1)));
        PutU16(b, infoPos + 4 * j + 2, uint16_t(intraFrames));
    }
    return out;
}

std::string FigureNamingOneBlob(const std::string& blob, uint32_t joints, uint32_t entries) {
    FigureBuilder f;
    f.Skeleton(SkeletonBlobBuilder(FlatParents(joints)).Build());
    f.Animation(blob);
    // Empty animations only reserve table slots; once Build has fixed the layout, these slots are
    // pointed at the first blob.
    for (uint32_t k = 1; k < entries; ++k) f.Animation("");
    std::string bytes = f.Build();
    const FigureBuilder::Layout& layout = f.GetLayout();
    for (uint32_t k = 1; k < entries; ++k)
        PutU64(bytes, layout.animations + 8 * k, layout.animationBlobs[0]);
    return bytes;
}

std::string FigureOfBlobs(const std::vector<std::string>& blobs, uint32_t joints,
                          std::vector<uint64_t>* offsets) {
    FigureBuilder f;
    f.Skeleton(SkeletonBlobBuilder(FlatParents(joints)).Build());
    for (const std::string& blob : blobs) f.Animation(blob);
    std::string bytes = f.Build();
    if (offsets) *offsets = f.GetLayout().animationBlobs;
    return bytes;
}

// Multiplying by an odd number modulo 2^32 is one to one, so different materials never share a
// hash.
uint32_t ManyMaterialsHash(uint32_t material) { return (material + 1) * 2654435761u; }

FigureBuilder ManyMaterialsFigure(uint32_t meshes, uint32_t materials) {
    FigureBuilder f;
    f.Skeleton(SkeletonBlobBuilder({-1}).Build());
    for (uint32_t i = 0; i < meshes; ++i) {
        FigureBuilder::Mesh mesh;
        // The product is taken in 64 bits because it outgrows 32 bits past mesh index 542362. With
        // 1000 materials, mesh 1 names material 919 and mesh 2 material 838. `materials` must not
        // be zero when there are meshes.
        mesh.materialHash = ManyMaterialsHash(uint32_t((uint64_t(i) * 7919) % materials));
        f.AddMesh(mesh);
    }
    for (uint32_t m = 0; m < materials; ++m) {
        FigureBuilder::Material material;
        material.nameHash = ManyMaterialsHash(m);
        f.AddMaterial(material);
    }
    return f;
}

} // namespace zorvo::test
