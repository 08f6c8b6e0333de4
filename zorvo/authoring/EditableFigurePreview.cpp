/*
 * Poses and draws an editable figure for preview, using the runtime's pose and draw routines. Pose
 * turns the editing skeleton into a runtime blob when it is dirty, fills jointMatrices with world
 * matrices and derives the skinning matrices in auxJointMatrices. Render needs that result and
 * returns at once unless StatePosed is set. It picks the meshes of the current pass, sets up
 * shader and palette, and calls DrawMesh, which uploads a mesh on its first draw into a slot of
 * figure.vertexBuffers. Mesh and slot refer to each other, by index one way and by pointer the
 * other, and both links must agree.
 */
#include <zorvo/authoring/detail/EditableFigurePreview.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <zorvo/authoring/detail/zorvoMemostream.h>
#include <zorvo/core/detail/AcquireOrBuild.h>
#include <zorvo/core/Mat.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/ogl/GLError.h>
#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/anim/PoseBuffer.h>
#include <zorvo/scene/zorvoFigure.h>

namespace zorvo {
namespace {

constexpr uint32_t kOpaquePass = 2;
constexpr float kSkipAlpha = 0.01f;
constexpr size_t kMatrixFloats = 12;
constexpr size_t kMatrixBytes = kMatrixFloats * sizeof(float);
constexpr uint32_t kWireFrame = 3; // line strip

// An unnamed figure gives an empty string, since passing null for %s is undefined.
const char* NameOf(const zorvoEditableFigure& figure) {
    return figure.ResourceName() ? figure.ResourceName() : "";
}

MeshInfo InfoOf(const VertexBufferSlot& slot) {
    MeshInfo info;
    info.vertexBuffer = slot.vertexBuffer;
    info.indexBuffer = slot.indexBuffer;
    info.vertexArray = slot.vertexArray;
    return info;
}

void StoreInfo(VertexBufferSlot& slot, const MeshInfo& info) {
    slot.vertexBuffer = info.vertexBuffer;
    slot.indexBuffer = info.indexBuffer;
    slot.vertexArray = info.vertexArray;
}

template <class T>
void FreeAligned(T*& p) {
    // The pointer is taken by reference and cleared, so a second call finds null and frees
    // nothing.
    if (p) AlignedFree(p);
    p = nullptr;
}

static_assert(EditableFigurePreview::MaxPaletteEntries == zorvoShader::MaxPaletteMatrices);

// The palette of the mesh being drawn (host thread only, like all posing scratch).
alignas(16) float gPaletteScratch[EditableFigurePreview::MaxPaletteEntries * kMatrixFloats];

FigureMaterial* FindMaterial(zorvoEditableFigure& figure, uint32_t hash) {
    for (FigureMaterial* material : figure.materials) {
        if (material && material->nameHash == hash) return material;
    }
    return nullptr;
}

// Indices of the uploaded range that name no vertex make GL read outside the vertex buffer.
bool IndicesInRange(const EditableMesh& mesh, uint64_t count) {
    if (mesh.indexSize == 4) {
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t v;
            std::memcpy(&v, mesh.indices + 4 * i, sizeof v);
            if (v >= mesh.numVertices) return false;
        }
    } else {
        for (uint64_t i = 0; i < count; ++i) {
            uint16_t v;
            std::memcpy(&v, mesh.indices + 2 * i, sizeof v);
            if (v >= mesh.numVertices) return false;
        }
    }
    return true;
}

// Whether the mesh's buffers hold what its layout and counts say, so that an upload reads only
// the mesh's own bytes. The reason is logged otherwise.
bool UploadableMesh(const zorvoEditableFigure& figure, const EditableMesh& mesh) {
    const char* reason = nullptr;
    // stride counts 4-byte words: a stride of 8 and 100 vertices need 3200 bytes. The product is
    // taken in 64 bits so that it is not cut to 32 before the comparison with the capacity.
    const uint64_t vertexBytes = uint64_t(mesh.stride) * 4u * mesh.numVertices;
    const uint64_t indexCount = 3ull * mesh.numTriangles;
    // The order matters: IndicesInRange reads the index data, so it comes after the pointer and
    // capacity checks. The count limit is the largest signed 32-bit value, the type GL takes for
    // counts.
    if (mesh.indexSize != 2 && mesh.indexSize != 4)
        reason = "index size";
    else if (!mesh.vertices || vertexBytes == 0 || vertexBytes > mesh.vertexCapacity)
        reason = "vertex data shorter than its layout";
    else if (!mesh.indices || indexCount * mesh.indexSize > mesh.indexCapacity)
        reason = "index data shorter than its triangles";
    else if (indexCount > 0x7FFFFFFFull)
        reason = "index count";
    else if (mesh.numAttributes != 0 && !mesh.attributes)
        reason = "attribute records";
    else if (!IndicesInRange(mesh, indexCount))
        reason = "an index beyond its vertices";
    if (!reason) return true;
    zorvo_printf("%s : mesh 0x%08x not drawn (%s)\n", NameOf(figure), mesh.nameHash, reason);
    return false;
}

// The slot of the mesh, taking a free one when it has none (or one that is not its own).
int32_t SlotOf(zorvoEditableFigure& figure, EditableMesh& mesh) {
    const int32_t s = mesh.vertexBufferSlot;
    // The index alone is not enough: the slot must point back to this mesh. Otherwise two meshes
    // with the same index would share one slot and draw each other's buffers.
    if (s >= 0 && size_t(s) < figure.vertexBuffers.size() && figure.vertexBuffers[s].mesh == &mesh)
        return s;
    const int32_t slot = EditableFigurePreview::NewVBO(figure);
    if (slot < 0) return -1;
    mesh.vertexBufferSlot = slot;
    // NewVBO only finds a slot; setting mesh here claims it, and without that the next call would
    // return the same one.
    figure.vertexBuffers[size_t(slot)].mesh = &mesh;
    return slot;
}

} // namespace

// Also frees previewAnimation. As ExportSkeletonBlob starts with this call, a re-export drops the
// preview animation, and Pose shows the base pose until another is set.
void EditableFigurePreview::FreePoseBuffers(zorvoEditableFigure& figure) {
    FreeAligned(figure.skeleton);
    FreeAligned(figure.previewAnimation);
    FreeAligned(figure.jointMatrices);
    FreeAligned(figure.auxJointMatrices);
}

// Exports the editing skeleton into a new blob with fresh matrix buffers; false (logged by the
// export, or here) leaves the figure without a blob.
bool EditableFigurePreview::ExportSkeletonBlob(zorvoEditableFigure& figure) {
    FreePoseBuffers(figure);
    zorvoMemostream stream;
    if (!stream.start) {
        zorvo_printf("%s : out of memory exporting the skeleton\n", NameOf(figure));
        return false;
    }
    if (!figure.ExportSkeleton(&stream, figure.editSkeleton, nullptr, nullptr)) return false;
    // The export checks its blob with the runtime's skeleton validator.
    const size_t size = stream.Size();
    if (stream.failed || size == 0) {
        zorvo_printf("%s : out of memory exporting the skeleton\n", NameOf(figure));
        return false;
    }
    // The blob gets its own 16-byte aligned block, because FreePoseBuffers releases it with
    // AlignedFree.
    void* blob = AlignedAlloc(size, 16);
    if (!blob) {
        zorvo_printf("%s : out of memory exporting the skeleton\n", NameOf(figure));
        return false;
    }
    std::memcpy(blob, stream.Data(), size);
    figure.skeleton = static_cast<AnimSkeleton*>(blob);
    const uint32_t joints = AnimSkeleton::NumJoints(blob);
    figure.jointMatrices = NewMatrixArray(joints);
    figure.auxJointMatrices = NewMatrixArray(joints);
    if (!figure.jointMatrices || !figure.auxJointMatrices) {
        zorvo_printf("%s : out of memory exporting the skeleton\n", NameOf(figure));
        FreePoseBuffers(figure);
        return false;
    }
    // Cleared only after the blob and both matrix arrays exist, so a failed export is tried again
    // on the next Pose.
    figure.skeletonDirty = false;
    return true;
}

void EditableFigurePreview::Pose(zorvoEditableFigure& figure) {
    // A posed figure is not posed again: a new transform or animation shows only after StatePosed
    // has been cleared.
    if (figure.CheckState(StatePosed)) return;
    const Skeleton* editing = figure.editSkeleton;
    if (!editing || editing->numJoints == 0) return;
    if (figure.skeletonDirty && !ExportSkeletonBlob(figure)) return;
    if (!figure.skeleton || !figure.jointMatrices || !figure.auxJointMatrices) return;
    const AnimSkeleton* blob = figure.skeleton;
    const uint32_t joints = AnimSkeleton::NumJoints(blob);

    Joint root = figure.transform;
    Mat<4, 4> parent;
    // With a parent joint the figure's transform is relative to it, so the two matrices are
    // multiplied, parent first. Plain moves of 10 and 1 along x put the root at 11.
    if (figure.GetParentJointMatrix(parent)) {
        Mat<4, 4> local;
        Joint::ToMatrix(figure.transform, local);
        root = MatrixToJoint(parent * local);
    }

    bool animated = false;
    zorvoRenderContext* context = zorvoRenderContext::InstancePtr();
    if (figure.previewAnimation && context && context->GetAnimeBuffer()) {
        const uint32_t users = AnimSkeleton::NumUserChannels(blob);
        // The animation is checked against this skeleton's joint and user channel counts before
        // the blend tree reads it; 0 means that it fits.
        if (CheckAnimationBlobForSkeleton(figure.previewAnimation, joints, users,
                                          PoseBuffer::WeightAreaBytes(joints, users)) == 0) {
            BlendTreeLeaf leaf;
            leaf.animation = figure.previewAnimation;
            std::memcpy(&leaf.headerSize, figure.previewAnimation + 12, sizeof leaf.headerSize);
            leaf.flags = 0;
            leaf.evalTime = 0.0f; // the preview shows the animation's first pose
            leaf.keys = nullptr;
            // World matrices straight into jointMatrices: the skinning matrices have their own
            // buffer, so no scratch is needed.
            figure.processBlendTree(figure.jointMatrices, context->GetAnimeContext(), 0, blob,
                                    nullptr, 0, &leaf, 1, root, context->GetAnimeBuffer(),
                                    zorvoRenderContext::AnimeBufferSize(), nullptr, nullptr);
            animated = true;
        } else {
            zorvo_printf("%s : the preview animation does not fit the skeleton; base pose shown\n",
                         NameOf(figure));
        }
    }
    // Also reached when there is no preview animation, render context or anime buffer, so the
    // figure still gets a pose to draw.
    if (!animated) {
        CalcWorldJointMatrices(figure.jointMatrices, AnimSkeleton::BasePose(blob), root,
                               AnimSkeleton::Hierarchy(blob), 4u * AnimSkeleton::NumQuads(blob));
    }
    // Without inbindPoses the world matrices serve as skinning matrices unchanged; 20 joints copy
    // 960 bytes.
    if (figure.inbindPoses) {
        CalcSkinMatrices(figure.auxJointMatrices, figure.jointMatrices, figure.inbindPoses, joints);
    } else {
        std::memcpy(figure.auxJointMatrices, figure.jointMatrices, size_t(joints) * kMatrixBytes);
    }
    figure.ResetState(StatePoseChanged);
    // Set last: a failure return above leaves StatePosed clear, so Render draws nothing and the
    // next Pose tries again.
    figure.SetState(StatePosed);
}

void EditableFigurePreview::Render(zorvoEditableFigure& figure) {
    if (!figure.CheckState(StatePosed) || !figure.skeleton || !figure.auxJointMatrices) return;
    // The loop below reads the meshes' palettes, so the conversion comes before it. Mesh 0 stands
    // for the whole figure in this test.
    if (!figure.meshes.empty() && figure.meshes[0] && !figure.meshes[0]->palette)
        figure.ConvertGPUSkinningScene(SkinningJointBudget);
    ResetVertexBuffers(figure);
    zorvoRenderContext* context = zorvoRenderContext::InstancePtr();
    if (!context || !zorvoResourceManager::HasInstance()) return;
    const bool opaquePass = context->GetCurrentPassFilter() == kOpaquePass;
    const uint32_t joints = AnimSkeleton::NumJoints(figure.skeleton);

    for (size_t i = 0; i < figure.meshes.size(); ++i) {
        EditableMesh* mesh = figure.meshes[i];
        if (!mesh || mesh->alpha < kSkipAlpha) continue;
        FigureMaterial* material = FindMaterial(figure, mesh->materialNameHash);
        if (!material) continue;
        FigureMaterialParam* params = MaterialParams(material);
        FigureMaterialParam* states = MaterialStates(material);
        // Materials without blending draw in the pass whose filter is 2, the others in every
        // other pass.
        uint32_t blendEnable = 0;
        if (material->numStates != 0) std::memcpy(&blendEnable, states[0].value, 4);
        // With blendEnable 0 in pass 2 both sides are true and the mesh is drawn; with 1 it is
        // skipped there and drawn in the other passes. A material without states counts as not
        // blending.
        if ((blendEnable == 0) != opaquePass) continue;

        // The palette: at most what the shader's uniform holds, every entry a joint.
        const uint32_t paletteCount = mesh->paletteCount;
        // GatherPalette runs only after each entry has passed, since it picks matrices by these
        // numbers: with 40 joints, entry 40 is refused. A count of 0 is allowed, and then no
        // palette is sent to the shader.
        bool paletteOk = paletteCount <= MaxPaletteEntries && (paletteCount == 0 || mesh->palette);
        for (uint32_t k = 0; paletteOk && k < paletteCount; ++k)
            paletteOk = mesh->palette[k] < joints;
        if (paletteOk && paletteCount != 0)
            zorvoFigure::GatherPalette(mesh->palette, paletteCount, figure.auxJointMatrices,
                                       gPaletteScratch);
        if (!paletteOk) {
            zorvo_printf("DrawMesh of %s skiped !!", NameOf(figure));
            continue;
        }

        zorvoShaderDescriptor descriptor;
        descriptor.SetValue(material->shaderName);
        const std::string name = descriptor.GetName();
        zorvoResource* found =
            zorvoResourceManager::Instance().GetResource(name.c_str(), TypeShader, 1);
        zorvoShader* shader = dynamic_cast<zorvoShader*>(found);
        // Tests found, not shader: if the name belongs to a resource of another type, nothing is
        // built and the mesh is skipped.
        if (!found) {
            // Made here (or registered by another thread meanwhile): the reference taken is the
            // preview's, dropped by ClearAll.
            shader = AcquireOrBuild<zorvoShader>(name.c_str(), TypeShader);
            if (shader) {
                try {
                    figure.previewShaders.push_back(shader);
                } catch (...) {
                    shader->DecReference();
                    shader = nullptr;
                }
            }
        }
        if (!shader) continue;

        // The preview keeps a faded mesh's blending as its material sets it.
        zorvoFigure::UploadRenderStates(*context, states, material->numStates, false);
        shader->Render();
        zorvoFigure::SetMaterialParams(*shader, params, material->numParams, mesh->alpha);
        if (paletteCount != 0) shader->SetMatrixPalette(paletteCount, gPaletteScratch);
        // Read after states, parameters and palette are set, so the mesh is drawn only when the
        // shader reports no error by then. A failing mesh does not stop the ones after it.
        if (shader->GetErrorCode() == ErrNone) {
            DrawMesh(figure, mesh, shader);
        } else {
            zorvo_printf("DrawMesh of %s skiped !!", NameOf(figure));
        }
    }
}

void EditableFigurePreview::DrawMesh(zorvoEditableFigure& figure, EditableMesh* mesh,
                                     zorvoShader* shader) {
    if (!mesh || !shader || mesh->numTriangles == 0 || mesh->numVertices == 0) return;
    // Returning before the upload leaves uploaded at 0, so the mesh is uploaded by a later draw,
    // once the entry points are loaded.
    if (!GLEntryPointsLoaded()) return;
    if (!mesh->uploaded) {
        if (!UploadableMesh(figure, *mesh)) return;
        const int32_t s = SlotOf(figure, *mesh);
        if (s < 0) return;
        MeshSource source;
        source.vertices = mesh->vertices;
        source.vertexBytes = uint64_t(mesh->stride) * 4u * mesh->numVertices;
        source.indices = mesh->indices;
        source.indexBytes = uint64_t(mesh->indexSize) * 3u * mesh->numTriangles;
        source.stride = mesh->stride * 4u;
        source.attributes = reinterpret_cast<const uint8_t*>(mesh->attributes);
        source.numAttributes = mesh->numAttributes;
        source.offsetUnit = 4; // words
        MeshInfo info;
        zorvoFigure::UploadMesh(source, *shader, info, nullptr);
        StoreInfo(figure.vertexBuffers[size_t(s)], info);
        mesh->uploaded = 1;
    }
    const int32_t s = mesh->vertexBufferSlot;
    if (s < 0 || size_t(s) >= figure.vertexBuffers.size()) return;
    // The reference is taken after SlotOf, which can grow the vector and move its elements; one
    // taken earlier could dangle.
    const VertexBufferSlot& slot = figure.vertexBuffers[size_t(s)];
    if (slot.vertexBuffer == 0) return;
    const MeshInfo info = InfoOf(slot);

    // wireFrame overrides the mesh's primitive type and draws the same indices as line strips.
    const uint32_t primitive = mesh->wireFrame ? kWireFrame : mesh->primitiveType;
    const uint32_t indexSize = mesh->indexSize == 4 ? 4u : 2u;
    const uint32_t triangles = mesh->numTriangles;
    if (mesh->drawSets && !mesh->drawSets->empty()) {
        zorvoRenderContext* context = zorvoRenderContext::InstancePtr();
        for (MeshDrawSet& set : *mesh->drawSets) {
            // Nothing here resets states or parameters between sets, so a set without its own
            // draws with those left by the set before it.
            if (!set.states.empty() && context) {
                zorvoFigure::UploadRenderStates(*context, set.states.data(),
                                                static_cast<uint32_t>(set.states.size()), false);
            }
            for (FigureMaterialParam& param : set.params) shader->SetLocalParameter(param);
            // A set reaching past the mesh draws only its triangles that exist.
            const uint32_t first = set.firstTriangle < triangles ? set.firstTriangle : triangles;
            const uint32_t left = triangles - first;
            const uint32_t count = set.numTriangles < left ? set.numTriangles : left;
            if (count == 0) continue;
            zorvoFigure::DrawIndices(info, primitive, indexSize, 3ull * first, 3u * count);
        }
    } else {
        zorvoFigure::DrawIndices(info, primitive, indexSize, 0, 3u * triangles);
    }
}

int32_t EditableFigurePreview::NewVBO(zorvoEditableFigure& figure) {
    for (size_t i = 0; i < figure.vertexBuffers.size(); ++i) {
        const VertexBufferSlot& slot = figure.vertexBuffers[i];
        // A stale slot may still hold GL objects waiting for deletion, so it is not free until
        // ResetVertexBuffers has run.
        if (!slot.mesh && !slot.stale) return static_cast<int32_t>(i);
    }
    if (figure.vertexBuffers.size() >= size_t(INT32_MAX)) return -1;
    try {
        figure.vertexBuffers.push_back(VertexBufferSlot{});
    } catch (...) {
        zorvo_printf("%s : out of memory for a vertex buffer slot\n", NameOf(figure));
        return -1;
    }
    return static_cast<int32_t>(figure.vertexBuffers.size() - 1);
}

void EditableFigurePreview::DeleteSlotObjects(VertexBufferSlot& slot) {
    MeshInfo info = InfoOf(slot);
    zorvoFigure::DeleteMeshObjects(info);
    StoreInfo(slot, info);
}

// Slots are emptied in place and not erased, because meshes hold their slot by index. An emptied
// slot with no mesh is free for NewVBO again.
void EditableFigurePreview::ResetVertexBuffers(zorvoEditableFigure& figure) {
    for (VertexBufferSlot& slot : figure.vertexBuffers) {
        if (!slot.stale) continue;
        DeleteSlotObjects(slot);
        slot.stale = 0;
    }
}

bool EditableFigurePreview::Release(zorvoEditableFigure& figure) {
    // With uploaded at 0, the next DrawMesh checks and uploads the mesh again.
    for (EditableMesh* mesh : figure.meshes) {
        if (mesh) mesh->uploaded = 0;
    }
    ResetVertexBuffers(figure);
    return true;
}

} // namespace zorvo
