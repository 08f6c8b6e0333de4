#pragma once

// Editable mesh records made directly (no shader, no GL), laid out by the model's rule: for the
// mesh-tool tests, the figure writer's tests and its fuzz harness.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zorvo/authoring/EditableFigureRecords.h>
#include <zorvo/authoring/zorvoEditableFigure.h>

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

// A zero-filled mesh record (malloc'd as the model keeps them) with the given layout (offsets as
// running sums of each attribute's words), `numVertices` zeroed vertices and room for
// `numIndices` zeroed indices of `indexSize` bytes (numIndices / 3 triangles).
inline EditableMesh* NewMeshRecord(std::vector<VertexAttribute> attributes, uint32_t numVertices,
                                   uint32_t numIndices, uint32_t indexSize) {
    auto* mesh = static_cast<EditableMesh*>(std::calloc(1, sizeof(EditableMesh)));
    uint32_t words = 0;
    for (VertexAttribute& a : attributes) {
        a.offset = uint16_t(words);
        words += zorvoEditableFigure::AttributeWords(a);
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
    mesh->numTriangles = numIndices / 3;
    mesh->indexSize = indexSize;
    mesh->indexCapacity = numIndices * indexSize;
    if (mesh->indexCapacity)
        mesh->indices = static_cast<uint8_t*>(std::calloc(mesh->indexCapacity, 1));
    mesh->primitiveType = 4;
    mesh->alpha = 1.0f;
    mesh->vertexBufferSlot = -1;
    return mesh;
}

} // namespace zorvo::test
