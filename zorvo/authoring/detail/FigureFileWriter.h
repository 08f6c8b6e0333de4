#pragma once

#include <cstdint>
#include <vector>

#include <zorvo/authoring/zorvoEditableFigure.h>

namespace zorvo {

// Writer of an editable figure's figure file and of its base animation's blob.
//
// A save builds the whole file in memory and checks it as the loader does before anything is
// written; then AtomicFileWriter writes it (a single-link file is replaced whole, a hard-linked
// one rewritten in place, a device written through). Refused, with a log line
// naming the field and its value and the target left as it was: a path that cannot be resolved
// or written, a skeleton that cannot be exported, counts over the file's 16-bit fields, names
// over 255 bytes, index and palette values the loader refuses, a mesh whose material is missing.
// Animations that do not compile are left out (the base: no animations at all); the table and
// the names block list the blobs written.
class FigureFileWriter {
public:
    static bool SaveFigure(zorvoEditableFigure& figure, const char* path, bool flag0, bool flag1);
    // The base animation's compiled blob, at `path` as given.
    static bool SaveAnimation(zorvoEditableFigure& figure, const char* path);
    // The whole figure file built in memory (what SaveFigure would write); false when the save
    // would be refused.
    static bool SaveFigureToMemory(zorvoEditableFigure& figure, std::vector<uint8_t>& out);

    // The figure's skeleton export into `stream`, and the GPU-skinning conversion the save runs.
    static bool ExportSkeleton(zorvoEditableFigure& figure, zorvoMemostream& stream);
    static void ConvertForSkinning(zorvoEditableFigure& figure);

    // Section writers: each places its section in `out` and sets its fields of `header`, which
    // must not lie inside `out` (the buffer moves as it grows); SaveFigure keeps the header
    // apart and stores it at offset 0 last. False when the section is refused (logged) or cannot
    // be placed (`out.failed`).
    static bool SaveMeshes(zorvoEditableFigure& figure, FigureHeader* header,
                           zorvoBinaryFileHelper& out);
    static bool SaveInbindPoses(zorvoEditableFigure& figure, FigureHeader* header,
                                zorvoBinaryFileHelper& out);
    static bool SaveMaterials(zorvoEditableFigure& figure, FigureHeader* header,
                              zorvoBinaryFileHelper& out);
    static bool SaveNames(zorvoEditableFigure& figure, FigureHeader* header,
                          zorvoBinaryFileHelper& out);
    static bool SaveLights(zorvoEditableFigure& figure, FigureHeader* header,
                           zorvoBinaryFileHelper& out);
    static bool SaveCameras(zorvoEditableFigure& figure, FigureHeader* header,
                            zorvoBinaryFileHelper& out);
};

} // namespace zorvo
