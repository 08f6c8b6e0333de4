// The OpenGL half of zorvoFigure.
#include <zorvo/scene/zorvoFigure.h>

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>

#include <zorvo/ogl/zorvoGLError.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>

namespace zorvo {
namespace {

const char kSource[] = "ogl/zorvoFigureOGL.cpp";

void CheckError(int line) { CheckGLError(kSource, line); }

const void* ByteOffset(uint32_t offset) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
}

} // namespace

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
    for (uint32_t i = 0; i < count; ++i) {
        MeshInfo& info = infos[i];
        // Without loaded GL (the context is gone) there is nothing left to delete.
        if (GLEntryPointsLoaded()) {
            if (info.vertexArray) glDeleteVertexArrays(1, &info.vertexArray);
            if (info.vertexBuffer) glDeleteBuffers(1, &info.vertexBuffer);
            if (info.indexBuffer) glDeleteBuffers(1, &info.indexBuffer);
        }
        info = MeshInfo();
    }
    std::free(infos);
    std::free(layouts);
}

bool zorvoFigure::BuildMesh() {
    if (!image || !meshInfos || !meshParams || !GLEntryPointsLoaded()) return true;
    if (!meshTable || !meshTable->layouts) return true;
    for (uint32_t i = 0; i < image->numMeshes; ++i)
        BuildOneMesh(i, meshInfos[i], meshTable->layouts[i]);
    CheckError(__LINE__);
    return true;
}

void zorvoFigure::BuildOneMesh(uint32_t index, MeshInfo& info, MeshLayout& layout) {
    zorvoShader* shader = meshParams[index].shader;
    if (!shader) return;
    if (!shader->IsInitializeSuccess()) shader->WaitInitialize();
    if (!shader->IsInitializeSuccess()) return;
    const FigureMesh mesh = MeshRecord(index);
    for (int32_t& location : layout.locations) location = -1;

    GLuint vertexArray = 0;
    GLuint buffers[2] = {0, 0};
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(uint64_t(mesh.numVerticies) * mesh.vertexFormatSize),
                 reinterpret_cast<const void*>(mesh.vertices), GL_STATIC_DRAW);
    const uint8_t* attributes = reinterpret_cast<const uint8_t*>(mesh.vertexAttributes);
    for (uint32_t a = 0; a < mesh.numVertexAttributes; ++a) {
        const VertexAttribute va = LoadRecord<VertexAttribute>(attributes + 8 * size_t(a));
        const int32_t location = shader->GetAttributeLocation(va.id);
        if (location == -1) continue;
        if (va.id < NumAttributeIDs) layout.locations[va.id] = location;
        glVertexAttribPointer(static_cast<GLuint>(location), va.size, va.type,
                              va.normalize ? GL_TRUE : GL_FALSE, mesh.vertexFormatSize,
                              ByteOffset(va.offset));
        CheckError(__LINE__);
        glEnableVertexAttribArray(static_cast<GLuint>(location));
        CheckError(__LINE__);
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(uint64_t(mesh.numIndices) *
                                         FigureMesh::IndexWidth(mesh.numVerticies)),
                 reinterpret_cast<const void*>(mesh.indices), GL_STATIC_DRAW);
    // The vertex array keeps its index buffer: unbind it before anything else.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    CheckError(__LINE__);
    info.vertexBuffer = buffers[0];
    info.indexBuffer = buffers[1];
    info.vertexArray = vertexArray;
}

void zorvoFigure::DeleteOneMesh(MeshInfo& info) {
    if (info.vertexBuffer == 0 || info.indexBuffer == 0) return;
    if (GLEntryPointsLoaded()) {
        const GLuint buffers[2] = {info.vertexBuffer, info.indexBuffer};
        glDeleteBuffers(2, buffers);
        glDeleteVertexArrays(1, &info.vertexArray);
        CheckError(__LINE__);
    }
    info = MeshInfo();
}

void zorvoFigure::DeleteMesh() {
    if (!image || !meshInfos) return;
    for (uint32_t i = 0; i < image->numMeshes; ++i) DeleteOneMesh(meshInfos[i]);
}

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

const MeshInfo* zorvoFigure::MeshInfoFor(uint32_t index) {
    if (!meshInfos || !meshTable || !meshTable->layouts) return nullptr;
    MeshInfo& shared = meshInfos[index];
    if (shared.vertexArray != 0 && LayoutFits(index, meshTable->layouts[index])) return &shared;
    MeshInfo* own = ownMeshInfos ? &ownMeshInfos[index] : nullptr;
    if (own && own->vertexArray != 0 && LayoutFits(index, ownLayouts[index])) return own;
    // The shared table is the original's to fill; when it is empty or no clone holds it, nobody
    // else draws from the entry.
    if (IsOriginal() && (shared.vertexArray == 0 || meshTable.Holders() == 1)) {
        if (own) DeleteOneMesh(*own);
        DeleteOneMesh(shared);
        BuildOneMesh(index, shared, meshTable->layouts[index]);
        return &shared;
    }
    if (!own) {
        ownMeshInfos = static_cast<MeshInfo*>(std::calloc(image->numMeshes, sizeof(MeshInfo)));
        ownLayouts = static_cast<MeshLayout*>(std::calloc(image->numMeshes, sizeof(MeshLayout)));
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

void zorvoFigure::DeleteOwnMeshes() {
    if (!image || !ownMeshInfos) return;
    for (uint32_t i = 0; i < image->numMeshes; ++i) DeleteOneMesh(ownMeshInfos[i]);
}

void zorvoFigure::DrawMesh(const FigureMesh& mesh, const MeshInfo& info, const MeshParam& param) {
    // A mesh without a vertex array (never uploaded, or released by the original) is skipped.
    if (info.vertexArray == 0 || info.indexBuffer == 0 || !GLEntryPointsLoaded()) return;
    glBindVertexArray(info.vertexArray);
    CheckError(__LINE__);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, info.indexBuffer);
    CheckError(__LINE__);
    glDrawElements(param.primitiveMode, static_cast<GLsizei>(mesh.numIndices),
                   mesh.numVerticies > 0xFFFFu ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
    CheckError(__LINE__);
    // The index buffer stays with the vertex array.
    glBindVertexArray(0);
    CheckError(__LINE__);
}

} // namespace zorvo
