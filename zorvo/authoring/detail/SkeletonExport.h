#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include <zorvo/authoring/zorvoEditableFigure.h>

namespace zorvo {

// Four joints evaluated together and their parent entries (joint k pairs with entry k).
struct HierachyQuad {
    int32_t joints[4];
    int32_t parents[4];
};

// Writer of the skeleton blob of an editable figure's editing skeleton.
class SkeletonExport {
public:
    static bool ExportSkeleton(zorvoEditableFigure& figure, zorvoMemostream* stream,
                               Skeleton* skeleton, SkeletonCustomDataCallback customData,
                               void* userData);
    static bool BuildSimdHierarchy(zorvoEditableFigure& figure, std::vector<HierachyQuad>& quads,
                                   Skeleton* skeleton, const std::set<int32_t>& joints);
    static bool SaveSkeleton(zorvoEditableFigure& figure, const char* path);
};

} // namespace zorvo
