// The figure writer on decoded editable figures: a save is refused, or its file passes the
// loader's check and loads, and saving again gives the same bytes. The loader takes its shaders
// from cache files the harness writes, so the inputs exercise the figure path, not the shader
// generator.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FigureWriterFuzzInput.h"
#include "FuzzScratch.h"
#include <zorvo/authoring/detail/FigureFileWriter.h>
#include <zorvo/authoring/zorvoEditableFigure.h>
#include <zorvo/authoring/zorvoFigureExportConfigManager.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/scene/FigureValidator.h>
#include <zorvo/scene/zorvoFigure.h>

namespace {

std::string g_root;

void Fail(const char* what) {
    std::fprintf(stderr, "FigureWriterFuzz: %s\n", what);
    std::abort();
}

// The cache text of every shader a mesh names.
constexpr std::string_view kShaderText =
    "#version 330\nin vec3 Position;\nvoid main() {}\n\n?-?\n#version 330\nvoid main() {}\n";

// Loads the bytes as "<root>/fuzzfigure.zorf" through the figure resource.
void Load(const std::vector<uint8_t>& bytes) {
    zorvo::fuzz::WriteShaderCaches(bytes.data(), kShaderText);
    const std::string path = g_root + "fuzzfigure.zorf";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    zorvo::zorvoResourceManager& manager = zorvo::zorvoResourceManager::Instance();
    auto* figure = new zorvo::zorvoFigure("fuzzfigure");
    if (!manager.AddResource(figure)) Fail("figure not registered");
    figure->Build();
    if (!figure->IsBuidSuccess()) Fail("a saved figure does not load");
    figure->DecReference();
    while (manager.DeleteDaemon()) {}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = zorvo::fuzz::StartScratch("figure-writer", "shaders/",
                                       zorvo::CurrentContextDeviceContext());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zorvo;
    auto* figure = new zorvoEditableFigure("fuzzeditable");
    bool names = false;
    figureinput::Decode(data, size, *figure, names);
    zorvoFigureExportConfigManager::Instance().SetOptionInt("EXPORT_NAMES", names ? 1 : 0);
    std::vector<uint8_t> first;
    const bool saved = FigureFileWriter::SaveFigureToMemory(*figure, first);
    if (std::getenv("ZORVO_FUZZ_VERBOSE"))
        std::fprintf(stderr, "joints %d meshes %d: %s, %zu bytes\n", figure->NumJoints(),
                     figure->NumMeshes(), saved ? "saved" : "refused", first.size());
    if (saved) {
        std::vector<uint8_t> second;
        if (!FigureFileWriter::SaveFigureToMemory(*figure, second) || second != first)
            Fail("a second save differs");
        FigureHeader header;
        std::memcpy(&header, first.data(), sizeof header);
        if (header.skeleton != 0) {
            if (ValidateFigureImage(first.data(), first.size()) != ErrNone)
                Fail("a saved figure fails the figure check");
            Load(first);
        } else if (figure->NumJoints() != 0) {
            Fail("a figure with joints saved without its skeleton");
        }
    }
    figure->ClearAll();
    delete figure;
    return 0;
}
