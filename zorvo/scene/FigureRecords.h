#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <zorvo/core/Joint.h>
#include <zorvo/render/FigureMaterialParam.h>
#include <zorvo/Export.h>

// Records of a figure file (".zorf", version 12) and of the skeleton blob ("20SE") it embeds.
// The layout is both the file layout and the in-memory layout of a loaded figure: the loader
// reads the whole file into one 16-byte-aligned image and uses the records where they lie.
// All numbers are little-endian. The writer places some records at 2 mod 4 or 4 mod 8, so every
// in-image field is read and written through the memcpy helpers below (LoadUnaligned,
// LoadRecord, LoadField and their Store counterparts), never through a cast pointer.

static_assert(std::endian::native == std::endian::little, "figure images are little-endian");
static_assert(sizeof(void*) == 8, "figure images hold 8-byte pointers");

namespace zorvo {

// memcpy access to possibly misaligned in-image data.
template <class T>
inline T LoadUnaligned(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <class T>
inline void StoreUnaligned(void* p, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &v, sizeof(T));
}

// A whole record copied out of (into) the image.
template <class R>
inline R LoadRecord(const void* p) {
    return LoadUnaligned<R>(p);
}
template <class R>
inline void StoreRecord(void* p, const R& r) {
    StoreUnaligned<R>(p, r);
}

// Byte offset of a record member, e.g. FieldOffset(&FigureMesh::numVerticies).
template <class R, class F>
inline size_t FieldOffset(F R::*member) {
    static const R probe{};
    return static_cast<size_t>(reinterpret_cast<const unsigned char*>(&(probe.*member)) -
                               reinterpret_cast<const unsigned char*>(&probe));
}

// One member of a record lying at `record` in the image.
template <class R, class F>
inline F LoadField(const void* record, F R::*member) {
    return LoadUnaligned<F>(static_cast<const unsigned char*>(record) + FieldOffset(member));
}
template <class R, class F>
inline void StoreField(void* record, F R::*member, const F& value) {
    StoreUnaligned<F>(static_cast<unsigned char*>(record) + FieldOffset(member), value);
}

// FigureHeader::flags bit 0: the names block also lists animation, joint, mesh and material names.
inline constexpr uint16_t FigureFlagAllNames = 0x1;

// The file header, at offset 0. Section offsets count from the start of the file; the loader
// turns each non-zero one into the address image + offset. An absent section has count 0 and
// offset 0.
struct ZORVO_API FigureHeader {
    static constexpr uint32_t Version = 12;

    uint32_t ver;
    uint16_t numMeshes;
    uint16_t numMaterials;
    uint16_t numEnvironmentSources;
    uint16_t numCameras;
    uint16_t numInbindPoses;
    uint16_t numParticles; // always 0
    uint16_t nameSize;
    uint16_t numAnimes; // animation table entries, base animation included
    uint16_t numTextures;
    uint16_t flags;
    uint64_t skeleton;
    uint64_t animations;
    uint64_t meshes;
    uint64_t inbindPoses;
    uint64_t mates;
    uint64_t names;
    uint64_t envsrc;
    uint64_t cameras;
    uint64_t dummy; // always 0, never read
};

// FigureMesh::flags bits.
inline constexpr uint8_t MeshFlagTriangleStrip = 0x1;
inline constexpr uint8_t MeshFlagAuthoring = 0x2;
inline constexpr uint8_t MeshFlagContiguousPalette = 0x8;

// One mesh; numMeshes records back to back from FigureHeader::meshes. The four pointer fields
// are file offsets until the loader relocates them.
struct ZORVO_API FigureMesh {
    uint64_t vertices;
    uint64_t indices;
    uint64_t bonePaletteIndeces; // uint32 joint indices
    uint64_t vertexAttributes;   // VertexAttribute records
    uint32_t nameHash;
    uint32_t numVerticies;
    uint32_t numIndices;
    uint32_t material; // file: material name hash; loaded: material index
    uint8_t reserved[8];
    uint16_t numSkinTransforms;
    uint16_t vertexFormatSize; // stride in bytes
    uint16_t numVertexAttributes;
    uint8_t numWeightsPerVertex; // 0: not skinned
    uint8_t flags;

    // Indices are 16-bit up to 0xFFFF vertices, 32-bit above.
    static uint32_t IndexWidth(uint32_t numVerticies) { return numVerticies <= 0xFFFFu ? 2 : 4; }
};

// Vertex attribute ids; each name is also the shader input name (zorvoShader::attributeNames).
enum AttributeID : uint8_t {
    AttributeUnknown = 0,
    AttributePosition = 1,
    AttributeNormal = 2,
    AttributeTangent = 3,
    AttributeBinormal = 4,
    AttributeTexcoord0 = 5,
    AttributeTexcoord1 = 6,
    AttributeTexcoord2 = 7,
    AttributeTexcoord3 = 8,
    AttributeColor = 9,
    AttributeIndices = 10,
    AttributeWeights = 11,
    AttributePointSize = 12,
    NumAttributeIDs = 13,
};

// One vertex attribute of a mesh (8 bytes); `type` is a GL component type.
struct ZORVO_API VertexAttribute {
    uint8_t id; // AttributeID
    uint8_t normalize;
    uint16_t size;   // components, 1 to 4
    uint16_t type;   // 0x1401 unsigned byte, 0x1402 short, 0x1406 float, ...
    uint16_t offset; // inside a vertex
};

// One material (40 bytes), followed by numParams parameter records and then numStates
// render-state records.
struct ZORVO_API FigureMaterial {
    uint32_t shaderName[8]; // words 0 to 7 of the shader descriptor
    uint32_t nameHash;
    uint8_t numParams;
    uint8_t numStates;
    uint8_t flags;      // bit 0: skinned (not read by the loader)
    uint8_t passFilter; // 2 opaque pass, 4 transparent pass

    // Bytes of a material with its parameter records.
    static uint64_t SizeWith(uint32_t numParams, uint32_t numStates) {
        return 40 + 24 * (uint64_t(numParams) + numStates);
    }
};

// EnvironmentSource::type values.
enum EnvironmentSourceType : uint16_t {
    EnvironmentPointLamp = 0,
    EnvironmentAmbient = 2,
    EnvironmentDirectionalLamp = 3,
    EnvironmentFog = 4,
};

// A light or the fog of a figure (64 bytes), used in place.
struct ZORVO_API EnvironmentSource {
    static constexpr uint32_t MaxPointLamps = 7;
    static constexpr uint32_t MaxDirectionalLamps = 3;

    uint32_t jointNameHash; // 0 or an unknown hash: not bound to a joint
    uint16_t type;          // EnvironmentSourceType
    uint8_t reserved;
    uint8_t slot;         // lamp number
    uint64_t jointMatrix; // 0 in the file; the loader stores the joint's world matrix address
    float color[3];       // ambient: the sky colour
    float intensity;
    // Bytes 32-43 by type.
    union {
        float groundColor[3]; // ambient
        float direction[3];   // directional lamp
        float position[3];    // point lamp
        float fog[3];         // fog: near, far, alpha
    };
    float range; // point lamp
    float ambientDirection[3];
    uint8_t unused[4];
};

// A camera of a figure (40 bytes), used in place.
struct ZORVO_API FigureCamera {
    uint64_t jointMatrix; // 0 in the file; the loader stores the joint's world matrix address
    uint32_t jointNameHash;
    float fieldOfView; // degrees
    float aspectRate;
    float nearPlane;
    float farPlane;
    float orthoWidth;
    uint32_t orthographic;
    float orthoHeight;
};

// The skeleton blob header (64 bytes). Offsets count from the offset field itself; 0 means the
// section is absent. The hierarchy quads follow at blob + 64: numSimdHierarchyQuads groups of four
// (uint16 joint index, uint16 parent entry) pairs. A parent entry's bits 0-14 hold the parent
// index, 0x4000 or more for the root space; bit 15 turns off the compensation of the parent's
// scale. Blobs lie on 16-byte boundaries and so do their base poses (48-byte Joint records).
// The accessors take the blob's address and resolve offsets through memcpy; they trust the blob
// (ValidateSkeletonBlob checks it first).
struct ZORVO_API AnimSkeleton {
    static constexpr uint32_t Tag = 0x45533032; // "20SE"
    static constexpr uint32_t HeaderSize = 64;
    static constexpr uint32_t QuadSize = 16;
    static constexpr uint16_t NoParent = 0xFFFF;
    static constexpr uint16_t ParentMask = 0x7FFF;
    static constexpr uint16_t RootSpace = 0x4000;
    static constexpr uint16_t NoScaleCompensation = 0x8000;

    uint32_t tag;
    uint32_t sizeTotal;
    uint32_t sizeCustomData;
    uint32_t sizeNameHashes;
    uint16_t numJoints;
    uint16_t numUserChannels;
    uint16_t numSimdHierarchyQuads;
    uint16_t reserved0;
    uint32_t offsetBasePose;
    uint32_t offsetParentIndicesArray;
    uint32_t offsetJointNameHashArray;
    uint32_t offsetUserChannelNameHashArray;
    uint32_t offsetUserChannelNodeNameHashArray;
    uint32_t offsetUserChannelFlagsArray;
    uint32_t offsetCustomData;
    uint32_t reserved1[3];

    static uint16_t NumJoints(const void* blob) {
        return LoadField(blob, &AnimSkeleton::numJoints);
    }
    static uint16_t NumUserChannels(const void* blob) {
        return LoadField(blob, &AnimSkeleton::numUserChannels);
    }
    static uint16_t NumQuads(const void* blob) {
        return LoadField(blob, &AnimSkeleton::numSimdHierarchyQuads);
    }

    // Address of the section an offset field names (field address + stored value); null when the
    // stored value is 0.
    static const uint8_t* Section(const void* blob, uint32_t AnimSkeleton::*offsetField) {
        const size_t at = FieldOffset(offsetField);
        const uint32_t value = LoadField(blob, offsetField);
        if (value == 0) return nullptr;
        return static_cast<const uint8_t*>(blob) + at + value;
    }
    static uint8_t* Section(void* blob, uint32_t AnimSkeleton::*offsetField) {
        return const_cast<uint8_t*>(Section(static_cast<const void*>(blob), offsetField));
    }

    // The base pose: numJoints Joint records (16-byte aligned in a valid blob).
    static const Joint* BasePose(const void* blob) {
        return reinterpret_cast<const Joint*>(Section(blob, &AnimSkeleton::offsetBasePose));
    }
    static Joint* BasePose(void* blob) {
        return reinterpret_cast<Joint*>(Section(blob, &AnimSkeleton::offsetBasePose));
    }

    // The hierarchy entries: 4 x numSimdHierarchyQuads pairs (joint, parent entry), 8 uint16 per
    // quad, at blob + 64.
    static const uint16_t* Hierarchy(const void* blob) {
        return reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(blob) + HeaderSize);
    }

    static uint16_t ParentIndex(const void* blob, uint32_t joint) {
        return LoadUnaligned<uint16_t>(Section(blob, &AnimSkeleton::offsetParentIndicesArray) +
                                       2 * size_t(joint));
    }
    static uint32_t JointNameHash(const void* blob, uint32_t joint) {
        return LoadUnaligned<uint32_t>(Section(blob, &AnimSkeleton::offsetJointNameHashArray) +
                                       4 * size_t(joint));
    }
    static uint32_t UserChannelNameHash(const void* blob, uint32_t channel) {
        return LoadUnaligned<uint32_t>(
            Section(blob, &AnimSkeleton::offsetUserChannelNameHashArray) + 4 * size_t(channel));
    }
    static uint32_t UserChannelNodeNameHash(const void* blob, uint32_t channel) {
        return LoadUnaligned<uint32_t>(
            Section(blob, &AnimSkeleton::offsetUserChannelNodeNameHashArray) + 4 * size_t(channel));
    }
    static uint8_t UserChannelFlags(const void* blob, uint32_t channel) {
        return Section(blob, &AnimSkeleton::offsetUserChannelFlagsArray)[channel];
    }

    // The first joint whose name hash equals `hash`, or -1.
    static int FindJoint(const void* blob, uint32_t hash) {
        const uint32_t n = NumJoints(blob);
        const uint8_t* hashes = Section(blob, &AnimSkeleton::offsetJointNameHashArray);
        for (uint32_t i = 0; i < n; ++i) {
            if (LoadUnaligned<uint32_t>(hashes + 4 * size_t(i)) == hash) return int(i);
        }
        return -1;
    }
};

static_assert(sizeof(FigureHeader) == 96 && offsetof(FigureHeader, skeleton) == 24 &&
              offsetof(FigureHeader, cameras) == 80 && offsetof(FigureHeader, dummy) == 88);
static_assert(sizeof(FigureMesh) == 64 && offsetof(FigureMesh, nameHash) == 32 &&
              offsetof(FigureMesh, material) == 44 &&
              offsetof(FigureMesh, numSkinTransforms) == 56 &&
              offsetof(FigureMesh, numWeightsPerVertex) == 62 && offsetof(FigureMesh, flags) == 63);
static_assert(sizeof(VertexAttribute) == 8 && offsetof(VertexAttribute, offset) == 6);
static_assert(sizeof(FigureMaterial) == 40 && offsetof(FigureMaterial, nameHash) == 32 &&
              offsetof(FigureMaterial, passFilter) == 39);
static_assert(sizeof(EnvironmentSource) == 64 && offsetof(EnvironmentSource, slot) == 7 &&
              offsetof(EnvironmentSource, jointMatrix) == 8 &&
              offsetof(EnvironmentSource, position) == 32 &&
              offsetof(EnvironmentSource, fog) == 32 && offsetof(EnvironmentSource, range) == 44 &&
              offsetof(EnvironmentSource, ambientDirection) == 48);
static_assert(sizeof(FigureCamera) == 40 && offsetof(FigureCamera, jointNameHash) == 8 &&
              offsetof(FigureCamera, orthoHeight) == 36);
static_assert(sizeof(AnimSkeleton) == 64 && offsetof(AnimSkeleton, numJoints) == 16 &&
              offsetof(AnimSkeleton, offsetBasePose) == 24 &&
              offsetof(AnimSkeleton, offsetCustomData) == 48);
static_assert(sizeof(Joint) == 48, "a base-pose entry is one Joint");

} // namespace zorvo
