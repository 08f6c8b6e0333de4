#pragma once

#include <cstdint>
#include <cstdio>

namespace zorvo {

class zorvoFigure;
struct FigureHeader;

// The text listing behind zorvoFigure::Dump: every record of a built figure, written with
// fprintf straight to the file. Section offsets are printed as file offsets, counted from the
// shared file image, so a clone lists what its original lists.
class FigureDump {
public:
    // Waits for the figure's build; after a failed one nothing is written. `path` goes through
    // ResolveOutputPath; a refused path or a file that cannot be created logs one line.
    static void Dump(zorvoFigure& figure, const char* path);

    // The listing of a built figure into an open stream.
    static void Write(zorvoFigure& figure, FILE* out);

private:
    static void WriteHeader(zorvoFigure& figure, FILE* out);
    static void WriteSkeleton(const FigureHeader& file, FILE* out);
    static void WriteAnimations(const FigureHeader& file, const uint8_t* base, FILE* out);
    static void WriteMeshRecords(const FigureHeader& file, const uint8_t* base, FILE* out);
    static void WriteMeshData(const FigureHeader& file, FILE* out);
    static void WriteInbindPoses(const FigureHeader& file, FILE* out);
    static void WriteMaterials(zorvoFigure& figure, FILE* out);
};

} // namespace zorvo
