// The OpenGL half of zorvoFigure.
#include <zorvo/scene/zorvoFigure.h>

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>

#include <zorvo/ogl/GLError.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>

namespace zorvo {
namespace {

const char kSource[] = "ogl/zorvoFigureOGL.cpp";

void CheckError(int line) { CheckGLError(kSource, line); }

// While a buffer object is bound, GL takes its pointer argument as a byte offset into that buffer.
const void* ByteOffset(uint64_t offset) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
}

} // namespace

// The table is all or nothing: if either array cannot be allocated, both are freed and the count
// is 0. Asking for at least one element keeps a null result from meaning an empty table, and the
// zeroed names mark meshes that are not uploaded yet.
zorvoFigure::MeshTable::MeshTable(uint32_t meshCount)
    : infos(static_cast<MeshInfo*>(std::calloc(meshCount ? meshCount : 1, sizeof(MeshInfo)))),
      layouts(static_cast<MeshLayout*>(std::calloc(meshCount ? meshCount : 1, sizeof(MeshLayout)))),
      count(infos && layouts ? meshCount : 0) {
    if (count == meshCount) return;
    std::free(infos);
    std::free(layouts);
    infos = nullptr;
    layouts = nullptr;
}

zorvoFigure::MeshTable::~MeshTable() {
    // Without loaded GL (the context is gone) there is nothing left to delete.
    for (uint32_t i = 0; i < count; ++i) DeleteMeshObjects(infos[i]);
    std::free(infos);
    std::free(layouts);
}

// Returns true whether or not anything was uploaded. Meshes left out here are built by MeshInfoFor
// when they are asked for.
bool zorvoFigure::BuildMesh() {
    if (!image || !meshInfos || !meshParams || !GLEntryPointsLoaded()) return true;
    if (!meshTable || !meshTable->layouts) return true;
    for (uint32_t i = 0; i < image->numMeshes; ++i)
        BuildOneMesh(i, meshInfos[i], meshTable->layouts[i]);
    CheckError(__LINE__);
    return true;
}

// Creates the vertex array and both buffers and stores their names in `info` at the end. Names
// already there are overwritten without being deleted, which is why MeshInfoFor calls
// DeleteOneMesh first.
void zorvoFigure::UploadMesh(const MeshSource& source, zorvoShader& shader, MeshInfo& info,
                             int32_t* locations) {
    if (locations) {
        // -1 stands for an attribute that is not bound, the same value the shader gives for one it
        // lacks, so LayoutFits can compare the two directly.
        for (uint32_t id = 0; id < NumAttributeIDs; ++id) locations[id] = -1;
    }
    GLuint vertexArray = 0;
    GLuint buffers[2] = {0, 0};
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(2, buffers);
    // This buffer must stay bound through the loop: glVertexAttribPointer records the one bound at
    // the time of the call.
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(source.vertexBytes), source.vertices,
                 GL_STATIC_DRAW);
    for (uint32_t a = 0; a < source.numAttributes; ++a) {
        const VertexAttribute va = LoadRecord<VertexAttribute>(source.attributes + 8 * size_t(a));
        const int32_t location = shader.GetAttributeLocation(va.id);
        if (location == -1) continue;
        if (locations && va.id < NumAttributeIDs) locations[va.id] = location;
        // The offset is counted in units: 3 with a unit of 4 is byte 12.
        glVertexAttribPointer(static_cast<GLuint>(location), va.size, va.type,
                              va.normalize ? GL_TRUE : GL_FALSE,
                              static_cast<GLsizei>(source.stride),
                              ByteOffset(uint64_t(va.offset) * source.offsetUnit));
        CheckError(__LINE__);
        glEnableVertexAttribArray(static_cast<GLuint>(location));
        CheckError(__LINE__);
    }
    // The index buffer binding belongs to the vertex array, so it is made while that array is
    // still bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(source.indexBytes),
                 source.indices, GL_STATIC_DRAW);
    // The vertex array keeps its index buffer: unbind it before anything else.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    CheckError(__LINE__);
    info.vertexBuffer = buffers[0];
    info.indexBuffer = buffers[1];
    info.vertexArray = vertexArray;
}

void zorvoFigure::DrawIndices(const MeshInfo& info, uint32_t primitive, uint32_t indexSize,
                              uint64_t first, uint32_t count) {
    // A mesh without a vertex array (never uploaded, or released by the original) is skipped.
    if (info.vertexArray == 0 || info.indexBuffer == 0 || !GLEntryPointsLoaded()) return;
    glBindVertexArray(info.vertexArray);
    CheckError(__LINE__);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, info.indexBuffer);
    CheckError(__LINE__);
    // `first` counts indices, not bytes: 6 starts at byte 12 with 2-byte indices and at byte 24
    // with 4-byte ones. A size other than 4 is drawn as 16-bit.
    glDrawElements(static_cast<GLenum>(primitive), static_cast<GLsizei>(count),
                   indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                   ByteOffset(first * (indexSize == 4 ? 4u : 2u)));
    CheckError(__LINE__);
    // The index buffer stays with the vertex array.
    glBindVertexArray(0);
    CheckError(__LINE__);
}

void zorvoFigure::DeleteMeshObjects(MeshInfo& info) {
    if (GLEntryPointsLoaded()) {
        if (info.vertexBuffer != 0 || info.indexBuffer != 0) {
            const GLuint buffers[2] = {info.vertexBuffer, info.indexBuffer};
            glDeleteBuffers(2, buffers); // 0 names are ignored
        }
        if (info.vertexArray != 0) glDeleteVertexArrays(1, &info.vertexArray);
        CheckError(__LINE__);
    }
    // The record is reset even without loaded GL, since its names mean nothing once the context is
    // gone.
    info = MeshInfo();
}

void zorvoFigure::BuildOneMesh(uint32_t index, MeshInfo& info, MeshLayout& layout) {
    zorvoShader* shader = meshParams[index].shader;
    if (!shader) return;
    // Attribute locations are read from the shader during the upload, so it has to be initialized
    // by then. On failure `info` is left as it was; an entry without a vertex array is skipped by
    // DrawIndices.
    if (!shader->WaitInitialize()) return;
    const FigureMesh mesh = MeshRecord(index);
    MeshSource source;
    source.vertices = reinterpret_cast<const void*>(mesh.vertices);
    source.vertexBytes = uint64_t(mesh.numVerticies) * mesh.vertexFormatSize;
    source.indices = reinterpret_cast<const void*>(mesh.indices);
    // The index width follows from the vertex count, so the index size passed to DrawIndices has
    // to agree with it.
    source.indexBytes = uint64_t(mesh.numIndices) * FigureMesh::IndexWidth(mesh.numVerticies);
    source.stride = mesh.vertexFormatSize;
    source.attributes = reinterpret_cast<const uint8_t*>(mesh.vertexAttributes);
    source.numAttributes = mesh.numVertexAttributes;
    UploadMesh(source, *shader, info, layout.locations);
}

void zorvoFigure::DeleteOneMesh(MeshInfo& info) {
    if (info.vertexBuffer == 0 || info.indexBuffer == 0) return;
    DeleteMeshObjects(info);
}

// Empties the entries but keeps the table, so a later MeshInfoFor can fill them again.
void zorvoFigure::DeleteMesh() {
    if (!image || !meshInfos) return;
    for (uint32_t i = 0; i < image->numMeshes; ++i) DeleteOneMesh(meshInfos[i]);
}

// A vertex array fixes the attribute locations at upload time. If an attribute was bound at 0 and
// the mesh's present shader expects it at 2, the array cannot be used with that shader and
// MeshInfoFor has to find or build another.
bool zorvoFigure::LayoutFits(uint32_t index, const MeshLayout& layout) const {
    zorvoShader* shader = meshParams[index].shader;
    if (!shader) return false;
    const FigureMesh mesh = MeshRecord(index);
    const uint8_t* attributes = reinterpret_cast<const uint8_t*>(mesh.vertexAttributes);
    for (uint32_t a = 0; a < mesh.numVertexAttributes; ++a) {
        const VertexAttribute va = LoadRecord<VertexAttribute>(attributes + 8 * size_t(a));
        if (va.id >= NumAttributeIDs) continue; // never bound
        if (layout.locations[va.id] != shader->GetAttributeLocation(va.id)) return false;
    }
    return true;
}

// Tries the shared entry, then this figure's own, and uploads only when neither fits the present
// shader. `index` must be below the image's mesh count. Null means missing tables or a failed
// allocation; a returned entry may still lack a vertex array when its build failed.
const MeshInfo* zorvoFigure::MeshInfoFor(uint32_t index) {
    if (!meshInfos || !meshTable || !meshTable->layouts) return nullptr;
    MeshInfo& shared = meshInfos[index];
    if (shared.vertexArray != 0 && LayoutFits(index, meshTable->layouts[index])) return &shared;
    MeshInfo* own = ownMeshInfos ? &ownMeshInfos[index] : nullptr;
    if (own && own->vertexArray != 0 && LayoutFits(index, ownLayouts[index])) return own;
    // The shared table is the original's to fill; when it is empty or no clone holds it, nobody
    // else draws from the entry.
    if (IsOriginal() && (shared.vertexArray == 0 || meshTable.Holders() == 1)) {
        // The shared entry is about to fit again, which makes the figure's own upload redundant.
        if (own) DeleteOneMesh(*own);
        DeleteOneMesh(shared);
        BuildOneMesh(index, shared, meshTable->layouts[index]);
        return &shared;
    }
    // Others may still draw from the shared entry, so a figure whose shader needs different
    // locations gets its own copy. The arrays cover all meshes and are made at the first need.
    if (!own) {
        ownMeshInfos = static_cast<MeshInfo*>(std::calloc(image->numMeshes, sizeof(MeshInfo)));
        ownLayouts = static_cast<MeshLayout*>(std::calloc(image->numMeshes, sizeof(MeshLayout)));
        // Both arrays exist or neither does; the test of `own` above relies on this when it reads
        // ownLayouts.
        if (!ownMeshInfos || !ownLayouts) {
            std::free(ownMeshInfos);
            std::free(ownLayouts);
            ownMeshInfos = nullptr;
            ownLayouts = nullptr;
            return nullptr;
        }
        own = &ownMeshInfos[index];
    }
    DeleteOneMesh(*own);
    BuildOneMesh(index, *own, ownLayouts[index]);
    return own;
}

// Deletes the GL objects only; the two arrays stay allocated and can be filled again.
void zorvoFigure::DeleteOwnMeshes() {
    if (!image || !ownMeshInfos) return;
    for (uint32_t i = 0; i < image->numMeshes; ++i) DeleteOneMesh(ownMeshInfos[i]);
}

} // namespace zorvo
