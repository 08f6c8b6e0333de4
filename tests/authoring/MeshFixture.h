#pragma once

// Editable meshes, materials and skeletons made directly as records (no shader, no GL), for the
// mesh-tool tests and benchmarks.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <zorvo/authoring/EditableFigureRecords.h>
#include <zorvo/authoring/zorvoEditableFigure.h>
#include <zorvo/core/NameHash.h>

#include "support/EditableMeshRecord.h"

namespace zorvo::test {

// Position, Normal, Indices, Weights: the skinned layout most tests use (stride 14 words).
inline std::vector<VertexAttribute> SkinnedLayout() {
    return {Attr(AttributePosition, 3), Attr(AttributeNormal, 3, kFloat, 1),
            Attr(AttributeIndices, 4, kInt), Attr(AttributeWeights, 4)};
}

// A mesh record with the given layout, `numVertices` zeroed vertices and the given indices.
inline EditableMesh* NewMesh(std::vector<VertexAttribute> attributes, uint32_t numVertices,
                             const std::vector<uint32_t>& indices = {}, uint32_t indexSize = 4,
                             uint32_t materialHash = 0) {
    EditableMesh* mesh = NewMeshRecord(std::move(attributes), numVertices, uint32_t(indices.size()),
                                       indices.empty() ? 0 : indexSize);
    for (size_t i = 0; i < indices.size(); ++i) {
        if (indexSize == 2) {
            const uint16_t v = uint16_t(indices[i]);
            std::memcpy(mesh->indices + 2 * i, &v, 2);
        } else {
            std::memcpy(mesh->indices + 4 * i, &indices[i], 4);
        }
    }
    mesh->materialNameHash = materialHash;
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
