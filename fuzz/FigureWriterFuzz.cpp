// The figure writer on decoded editable figures: a save is refused, or its file passes the
// loader's check and loads, and saving again gives the same bytes. The loader takes its shaders
// from cache files the harness writes, so the inputs exercise the figure path, not the shader
// generator.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FigureWriterFuzzInput.h"
#include <zorvo/authoring/FigureFileWriter.h>
#include <zorvo/authoring/zorvoEditableFigure.h>
#include <zorvo/authoring/zorvoFigureExportConfigManager.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/scene/FigureValidator.h>
#include <zorvo/scene/zorvoFigure.h>

namespace {

std::string g_root;

void Fail(const char* what) {
    std::fprintf(stderr, "FigureWriterFuzz: %s\n", what);
    std::abort();
}

// A cache file for the shader of every mesh, named as the loader names it.
void WriteShaderCaches(const std::vector<uint8_t>& bytes) {
    using namespace zorvo;
    const FigureHeader h = LoadRecord<FigureHeader>(bytes.data());
    for (uint32_t i = 0; i < h.numMeshes; ++i) {
        const FigureMesh m = LoadRecord<FigureMesh>(bytes.data() + h.meshes + 64ull * i);
        uint64_t at = h.mates;
        for (uint32_t k = 0; k < h.numMaterials; ++k) {
            const FigureMaterial material = LoadRecord<FigureMaterial>(bytes.data() + at);
            if (material.nameHash == m.material) {
                zorvoShaderDescriptor descriptor;
                descriptor.SetValue(material.shaderName);
                descriptor.SetBoneCondition(m.numWeightsPerVertex, m.numSkinTransforms);
                descriptor.SetCalcBinormalInShader(true);
                const std::string path = g_root + "shaders/" + descriptor.GetName() + ".zors";
                if (std::filesystem::exists(path)) break;
                static const char text[] = "#version 330\nin vec3 Position;\nvoid main() {}\n"
                                           "\n?-?\n#version 330\nvoid main() {}\n";
                if (FILE* file = std::fopen(path.c_str(), "wb")) {
                    std::fwrite(text, 1, sizeof text - 1, file);
                    std::fclose(file);
                }
                break;
            }
            at += FigureMaterial::SizeWith(material.numParams, material.numStates);
        }
    }
}

// Loads the bytes as "<root>/fuzzfigure.zorf" through the figure resource.
void Load(const std::vector<uint8_t>& bytes) {
    WriteShaderCaches(bytes);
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
    char pattern[] = "/tmp/zorvo-figure-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    g_root = made ? std::string(made) + "/" : std::string("/tmp/");
    zorvo::zorvoResourceManager::New();
    zorvo::zorvoFios::SetRoot(g_root.c_str());
    std::filesystem::create_directories(g_root + "shaders");
    zorvo::zorvoShader::AutoReadShader("shaders/");
    zorvo::zorvoRenderContext::New(zorvo::CurrentContextDeviceContext());
    // The builder thread ends before the statics it waits on are destroyed.
    std::atexit([] {
        zorvo::zorvoRenderContext::Delete();
        zorvo::zorvoResourceManager::Delete();
    });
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
