#pragma once

#include <cstdint>
#include <vector>

#include <zorvo/scene/FigureRecords.h>

namespace zorvo {

// Parameters and render states that one draw set of a mesh uploads before its draw call.
// Empty lists: none. Parameter values are copied as they stand; no texture reference is taken.
struct MeshDrawSet {
    uint32_t firstTriangle = 0;
    uint32_t numTriangles = 0;
    std::vector<FigureMaterialParam> params;
    std::vector<FigureMaterialParam> states;
};

// One mesh of an editable figure: a plain record (malloc'd, zero-filled at creation) whose
// buffers the figure owns. Attribute offsets and the stride count 4-byte words; an attribute
// takes ceil(component bytes x components / 4) words. Vertex and index buffers are byte buffers
// of vertexCapacity and indexCapacity bytes.
struct EditableMesh {
    uint32_t nameHash;
    uint32_t materialNameHash;
    uint32_t numAttributes;
    VertexAttribute* attributes; // malloc'd, numAttributes records
    uint32_t stride;             // words per vertex
    uint32_t vertexCapacity;     // bytes allocated for vertices
    uint32_t numVertices;
    uint8_t* vertices;      // malloc'd, numVertices x stride words
    uint32_t indexCapacity; // bytes allocated for indices
    uint32_t numTriangles;
    uint8_t* indices;       // malloc'd, 3 x numTriangles indices of indexSize bytes
    uint32_t indexSize;     // 2 or 4; 0 until the first SetMeshIndices
    uint32_t primitiveType; // 4 triangles, 5 triangle strip
    uint8_t extraFlag;      // written to the file as mesh flag bit 1
    uint8_t paletteContiguous;
    void* auxBuffer; // malloc'd or null; freed with the mesh
    uint32_t paletteCount;
    uint32_t* palette; // malloc'd; skeleton joint index per palette entry, null until converted
    uint32_t weightsPerVertex;
    std::vector<MeshDrawSet>* drawSets; // new'd; null until the first AddMeshDrawSet
    int32_t vertexBufferSlot;           // index into the figure's vertexBuffers, -1 for none
    uint8_t uploaded;                   // the preview's GL buffers hold the current data
    float alpha;
    uint8_t wireFrame;
};

// GL objects of the preview for one uploaded mesh.
struct VertexBufferSlot {
    uint8_t stale = 0;            // delete the GL objects at the next reset
    EditableMesh* mesh = nullptr; // null when free
    uint32_t vertexBuffer = 0;
    uint32_t indexBuffer = 0;
    uint32_t vertexArray = 0;
};

// A texture path registered with the figure; compared and written up to its terminating zero
// (at most MaxPath - 1 characters are read), copied whole.
struct TextureSource {
    static constexpr uint32_t MaxPath = 262;
    char path[MaxPath] = {};
};

static_assert(sizeof(TextureSource) == 262);

// The parameter and render-state records that follow a material record.
inline FigureMaterialParam* MaterialParams(FigureMaterial* material) {
    return reinterpret_cast<FigureMaterialParam*>(material + 1);
}
inline const FigureMaterialParam* MaterialParams(const FigureMaterial* material) {
    return reinterpret_cast<const FigureMaterialParam*>(material + 1);
}
inline FigureMaterialParam* MaterialStates(FigureMaterial* material) {
    return MaterialParams(material) + material->numParams;
}
inline const FigureMaterialParam* MaterialStates(const FigureMaterial* material) {
    return MaterialParams(material) + material->numParams;
}

} // namespace zorvo
