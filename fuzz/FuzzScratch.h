// The scratch set-up of the harnesses that load files through the resource manager: a scratch
// root for the inputs, the resource manager and render context started on it, and shader cache
// files for the meshes of a figure image, so that the inputs exercise the loaders, not the shader
// generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/scene/FigureRecords.h>

namespace zorvo::fuzz {

struct Scratch {
    std::string root;    // ends in '/'
    std::string shaders; // the shader cache folder under the root, ends in '/'
    size_t caches = 0;   // cache files written since the folder was last emptied
};

inline Scratch& GetScratch() {
    static Scratch scratch;
    return scratch;
}

// Makes the scratch root "<base>/zorvo-<tag>-fuzz-XXXXXX/" (memory-backed under /dev/shm when
// there is one: every input is written as a file) holding the cache folder `shaders` ("cache/"),
// starts the resource manager on it, reads shader caches from that folder and saves none, and
// makes the render context on `dc` (its construction fills the parameter table's name look-up).
// At exit the render context and the manager end, the builder thread before the statics it
// waits on are destroyed, and the root is removed. Returns the root.
inline const std::string& StartScratch(const char* tag, const char* shaders, HDC dc = nullptr) {
    Scratch& s = GetScratch();
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/zorvo-" + tag + "-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    s.root = made ? std::string(made) + "/" : std::string("/tmp/");
    s.shaders = shaders;
    std::error_code ec;
    std::filesystem::create_directories(s.root + s.shaders, ec);
    zorvoResourceManager::New();
    zorvoFios::SetRoot(s.root.c_str());
    zorvoShader::AutoReadShader(shaders);
    zorvoShader::AutoSaveShader("");
    zorvoRenderContext::New(dc);
    std::atexit([] {
        zorvoRenderContext::Delete();
        zorvoResourceManager::Delete();
        const std::string& root = GetScratch().root;
        std::error_code removed;
        if (root != "/tmp/") std::filesystem::remove_all(root, removed);
    });
    return s.root;
}

// Writes `text` as the cache file of the shader each mesh of a checked figure image names (as
// the loader names it), where there is none yet. Past 2048 files the cache folder is emptied.
inline void WriteShaderCaches(const uint8_t* image, std::string_view text) {
    constexpr size_t kMaxCaches = 2048;
    Scratch& s = GetScratch();
    const std::string folder = s.root + s.shaders;
    const FigureHeader h = LoadRecord<FigureHeader>(image);
    for (uint32_t i = 0; i < h.numMeshes; ++i) {
        const FigureMesh m = LoadRecord<FigureMesh>(image + h.meshes + sizeof(FigureMesh) * i);
        uint64_t at = h.mates;
        for (uint32_t k = 0; k < h.numMaterials; ++k) {
            const FigureMaterial material = LoadRecord<FigureMaterial>(image + at);
            at += FigureMaterial::SizeWith(material.numParams, material.numStates);
            if (material.nameHash != m.material) continue;
            zorvoShaderDescriptor descriptor;
            descriptor.SetValue(material.shaderName);
            descriptor.SetBoneCondition(m.numWeightsPerVertex, m.numSkinTransforms);
            descriptor.SetCalcBinormalInShader(true);
            const std::string path = folder + descriptor.GetName() + ".zors";
            if (std::filesystem::exists(path)) break;
            if (++s.caches > kMaxCaches) {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
                std::filesystem::create_directories(folder, ec);
                s.caches = 1;
            }
            if (FILE* file = std::fopen(path.c_str(), "wb")) {
                std::fwrite(text.data(), 1, text.size(), file);
                std::fclose(file);
            }
            break;
        }
    }
}

} // namespace zorvo::fuzz
