#pragma once

// Editable meshes, materials and skeletons made directly as records (no shader, no GL), for the
// mesh-tool tests and benchmarks.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zorvo/authoring/EditableFigureRecords.h>
#include <zorvo/authoring/zorvoEditableFigure.h>
#include <zorvo/core/zorvoNameHash.h>

namespace zorvo::test {

constexpr uint16_t kFloat = 0x1406;
constexpr uint16_t kInt = 0x1404;
constexpr uint16_t kUnsignedByte = 0x1401;

inline VertexAttribute Attr(uint8_t id, uint16_t components, uint16_t type = kFloat,
                            uint8_t normalize = 0) {
    VertexAttribute a{};
    a.id = id;
    a.normalize = normalize;
    a.size = components;
    a.type = type;
    return a;
}

// Position, Normal, Indices, Weights: the skinned layout most tests use (stride 14 words).
inline std::vector<VertexAttribute> SkinnedLayout() {
    return {Attr(AttributePosition, 3), Attr(AttributeNormal, 3, kFloat, 1),
            Attr(AttributeIndices, 4, kInt), Attr(AttributeWeights, 4)};
}

// A zero-filled mesh record with the given layout (offsets as running sums of
// ceil(bytes / 4) words), `numVertices` zeroed vertices and the given indices.
inline EditableMesh* NewMesh(std::vector<VertexAttribute> attributes, uint32_t numVertices,
                             const std::vector<uint32_t>& indices = {}, uint32_t indexSize = 4,
                             uint32_t materialHash = 0) {
    auto* mesh = static_cast<EditableMesh*>(std::calloc(1, sizeof(EditableMesh)));
    uint32_t words = 0;
    for (VertexAttribute& a : attributes) {
        a.offset = uint16_t(words);
        words += (zorvoEditableFigure::ComponentSize(a.type) * a.size + 3) / 4;
    }
    mesh->numAttributes = uint32_t(attributes.size());
    if (!attributes.empty()) {
        mesh->attributes =
            static_cast<VertexAttribute*>(std::malloc(sizeof(VertexAttribute) * attributes.size()));
        std::memcpy(mesh->attributes, attributes.data(),
                    sizeof(VertexAttribute) * attributes.size());
    }
    mesh->stride = words;
    mesh->numVertices = numVertices;
    mesh->vertexCapacity = 4 * words * numVertices;
    if (mesh->vertexCapacity)
        mesh->vertices = static_cast<uint8_t*>(std::calloc(mesh->vertexCapacity, 1));
    mesh->indexSize = indices.empty() ? 0 : indexSize;
    mesh->numTriangles = uint32_t(indices.size() / 3);
    mesh->indexCapacity = uint32_t(indices.size() * indexSize);
    if (mesh->indexCapacity) {
        mesh->indices = static_cast<uint8_t*>(std::malloc(mesh->indexCapacity));
        for (size_t i = 0; i < indices.size(); ++i) {
            if (indexSize == 2) {
                const uint16_t v = uint16_t(indices[i]);
                std::memcpy(mesh->indices + 2 * i, &v, 2);
            } else {
                std::memcpy(mesh->indices + 4 * i, &indices[i], 4);
            }
        }
    }
    mesh->materialNameHash = materialHash;
    mesh->primitiveType = 4;
    mesh->alpha = 1.0f;
    mesh->vertexBufferSlot = -1;
    return mesh;
}

inline const VertexAttribute* FindAttr(const EditableMesh& mesh, uint8_t id) {
    for (uint32_t i = 0; i < mesh.numAttributes; ++i)
        if (mesh.attributes[i].id == id) return &mesh.attributes[i];
    return nullptr;
}

// Address of attribute `id` of vertex `v`.
inline uint8_t* AttrAt(EditableMesh& mesh, uint8_t id, uint32_t v) {
    const VertexAttribute* a = FindAttr(mesh, id);
    return mesh.vertices + 4 * (size_t(mesh.stride) * v + a->offset);
}

template <class T, size_t N>
void SetAttr(EditableMesh& mesh, uint8_t id, uint32_t v, const T (&values)[N]) {
    std::memcpy(AttrAt(mesh, id, v), values, sizeof values);
}

template <class T, size_t N>
void GetAttr(EditableMesh& mesh, uint8_t id, uint32_t v, T (&values)[N]) {
    std::memcpy(values, AttrAt(mesh, id, v), sizeof values);
}

inline uint32_t IndexOf(const EditableMesh& mesh, size_t i) {
    if (mesh.indexSize == 2) {
        uint16_t v;
        std::memcpy(&v, mesh.indices + 2 * i, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, mesh.indices + 4 * i, 4);
    return v;
}

inline void AddMeshRecord(zorvoEditableFigure& figure, EditableMesh* mesh,
                          const std::string& name) {
    mesh->nameHash = GenerateNameHash(name.c_str());
    figure.meshes.push_back(mesh);
    figure.meshNames.push_back(name);
}

// A material record without parameters (flags bit 0: skinned); returns its name hash.
inline uint32_t AddMaterialRecord(zorvoEditableFigure& figure, const std::string& name,
                                  bool skinned) {
    auto* m = static_cast<FigureMaterial*>(std::calloc(1, sizeof(FigureMaterial)));
    m->nameHash = GenerateNameHash(name.c_str());
    m->flags = skinned ? 1 : 0;
    m->passFilter = 2;
    figure.materials.push_back(m);
    figure.materialNames.push_back(name);
    figure.materialShaders.push_back(nullptr);
    return m->nameHash;
}

// A flat skeleton of `n` joints (all roots), identity poses.
inline Skeleton* NewFlatSkeleton(uint32_t n) {
    auto* s = new Skeleton;
    s->numJoints = n;
    s->parents.assign(n, -1);
    s->basePose.assign(n, Joint());
    s->jointFlags.assign(n, false);
    for (uint32_t j = 0; j < n; ++j) {
        s->jointNameHashes.push_back(0x100 + j);
        s->jointNames.push_back("j" + std::to_string(j));
    }
    return s;
}

} // namespace zorvo::test
