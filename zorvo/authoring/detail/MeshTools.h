#pragma once

#include <cstdint>

#include <zorvo/authoring/zorvoEditableFigure.h>

namespace zorvo {

// Mesh tools of an editable figure: merging, GPU-skinning conversion, bounding boxes.
class MeshTools {
public:
    static bool MergeMesh(zorvoEditableFigure& figure);
    static void ConvertGPUSkinningScene(zorvoEditableFigure& figure, uint32_t budget);
    static void CalcAABBox(zorvoEditableFigure& figure, int32_t mesh, float* min, float* max);
};

} // namespace zorvo
