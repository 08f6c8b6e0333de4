#pragma once

#include <cstdint>

#include <zorvo/authoring/zorvoEditableFigure.h>

namespace zorvo {

// The preview of an editable figure: posing from the exported skeleton (base pose or the one
// preview animation at time 0) and drawing every mesh through its material's shader from GL
// buffers kept in the figure's slots. Host thread only; everything but Pose needs the GL context.
//
// Posing fills two 16-byte-aligned buffers of (joint count rounded up to 4) x 12 floats, as a
// loaded figure does: jointMatrices the world matrices, auxJointMatrices the skinning matrices
// (world x in-bind pose), which the meshes' palettes are gathered from. A host that sets
// previewAnimation after the skeleton was exported shows it from the next pose (clear StatePosed,
// or change the transform); an export (a joint added) drops it.
class EditableFigurePreview {
public:
    static void Pose(zorvoEditableFigure& figure);
    static void Render(zorvoEditableFigure& figure);
    // Clears `uploaded` on every mesh (the GL names are dropped, not deleted), then resets the
    // slots; true.
    static bool Release(zorvoEditableFigure& figure);
    static void DrawMesh(zorvoEditableFigure& figure, EditableMesh* mesh, zorvoShader* shader);
    // The first slot without a mesh and not stale, or a new zeroed one; -1 when memory runs out.
    static int32_t NewVBO(zorvoEditableFigure& figure);
    // Deletes the GL objects of stale slots and clears their flag.
    static void ResetVertexBuffers(zorvoEditableFigure& figure);
    // Deletes the slot's GL objects (when GL is loaded) and zeroes their names.
    static void DeleteSlotObjects(VertexBufferSlot& slot);

    // Palette entries a mesh may have; the shader's palette uniform holds as many.
    static constexpr uint32_t MaxPaletteEntries = 150;
    // Budget of the GPU-skinning conversion Render runs on unconverted meshes.
    static constexpr uint32_t SkinningJointBudget = 85;

private:
    // Frees the skeleton blob, both matrix buffers and the preview animation and nulls them.
    static void FreePoseBuffers(zorvoEditableFigure& figure);
    // Exports the editing skeleton into a new blob with fresh matrix buffers; false (logged)
    // leaves the figure without a blob.
    static bool ExportSkeletonBlob(zorvoEditableFigure& figure);
};

} // namespace zorvo
