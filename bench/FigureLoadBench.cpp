/*
 * Times two stages of a figure's life on files it generates itself: building one from disk, and
 * the CPU side of rendering one. GeneratedFigure lays out a figure file as a byte string around
 * the blob from FlatSkeleton, and WriteFile stores it in the per-process folder from BenchFolder.
 * Each benchmark creates the resource manager singleton, points the file root at that folder, adds
 * its figures to the manager, and undoes all this in reverse before removing the folder. The
 * render benchmark also needs a current GL context before it creates the render context singleton.
 */
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/zorvoFigure.h>

namespace {

using namespace zorvo;

// Rounds up by integer division, so `a` may be any non-zero value, not just a power of two:
// Align(13, 4) is 16 / 4 * 4 = 16.
uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

template <class T>
void Put(std::string& out, uint64_t at, const T& value) {
    // Writing at out.size() appends, while writing at a lower offset overwrites in place; the
    // builders below use both. Any gap left before `at` is zero-filled.
    if (out.size() < at + sizeof(T)) out.resize(at + sizeof(T), '\0');
    std::memcpy(&out[at], &value, sizeof(T));
}

// A skeleton blob of `joints` joints, all children of joint 0, identity base pose.
std::string FlatSkeleton(uint32_t joints) {
    // One quad for the root, then the other joints in groups of four, rounded up: 64 joints give 1
    // + 66 / 4 = 17 quads of 16 bytes after the 64-byte header.
    const uint32_t quads = 1 + (joints - 1 + 3) / 4;
    const uint32_t basePose = static_cast<uint32_t>(Align(64 + 16 * quads, 16));
    const uint32_t parents = static_cast<uint32_t>(Align(basePose + 48 * joints, 16));
    const uint32_t flags = parents + 2 * joints;
    const uint32_t hashes = static_cast<uint32_t>(Align(flags, 16));
    const uint32_t size = static_cast<uint32_t>(Align(hashes + 4 * joints, 16));
    std::string b(size, '\0');
    Put<uint32_t>(b, 0, AnimSkeleton::Tag);
    Put<uint32_t>(b, 4, size);
    Put<uint32_t>(b, 12, size - hashes);
    Put<uint16_t>(b, 16, static_cast<uint16_t>(joints));
    Put<uint16_t>(b, 20, static_cast<uint16_t>(quads));
    // Offsets in the blob are relative to the field that holds them, hence the subtraction of the
    // field's own position. This keeps the blob valid wherever it is placed in the figure file.
    Put<uint32_t>(b, 24, basePose - 24);
    Put<uint32_t>(b, 28, parents - 28);
    Put<uint32_t>(b, 32, hashes - 32);
    Put<uint32_t>(b, 36, hashes + 4 * joints - 36);
    Put<uint32_t>(b, 40, hashes + 4 * joints - 40);
    Put<uint32_t>(b, 44, flags - 44);
    // The first quad holds only the root: joint 0 in all four lanes, with 0xFFFF as the mark for
    // no parent.
    for (uint32_t e = 0; e < 4; ++e) {
        Put<uint16_t>(b, 64 + 4 * e, 0);
        Put<uint16_t>(b, 66 + 4 * e, 0xFFFF);
    }
    for (uint32_t q = 1; q < quads; ++q) {
        for (uint32_t e = 0; e < 4; ++e) {
            uint32_t joint = 1 + 4 * (q - 1) + e;
            // Fills the spare lanes of the last quad with the last joint, so no lane names a joint
            // out of range. With 64 joints the last quad would be 61 to 64 and becomes 61, 62, 63,
            // 63.
            if (joint >= joints) joint = joints - 1;
            Put<uint16_t>(b, 64 + 16 * q + 4 * e, static_cast<uint16_t>(joint));
            Put<uint16_t>(b, 66 + 16 * q + 4 * e, 0);
        }
    }
    for (uint32_t j = 0; j < joints; ++j) {
        const float pose[12] = {0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
        std::memcpy(&b[basePose + 48 * j], pose, sizeof pose);
        Put<uint16_t>(b, parents + 2 * j, j == 0 ? 0xFFFF : 0);
        Put<uint32_t>(b, hashes + 4 * j, 0x1000u + j);
    }
    return b;
}

const uint32_t kMaterialWords[8] = {0x11};

// A figure of `meshes` skinned meshes of `vertices` vertices (stride 32: position, normal,
// texture coordinates, four bone indices and weights) on a flat skeleton, one material.
std::string GeneratedFigure(uint32_t joints, uint32_t meshes, uint32_t vertices,
                            uint32_t paletteSize) {
    // Reserves room for the header, which is written at offset 0 as the last step, once the
    // offsets and counts are known. Unlike those in the skeleton blob, these offsets count from
    // the start of the file.
    std::string out(sizeof(FigureHeader), '\0');
    FigureHeader h{};
    h.ver = FigureHeader::Version;
    h.skeleton = out.size();
    out += FlatSkeleton(joints);
    out.resize(Align(out.size(), 16), '\0');
    h.numMeshes = static_cast<uint16_t>(meshes);
    h.meshes = out.size();
    out.resize(out.size() + sizeof(FigureMesh) * meshes, '\0');
    const uint32_t materialHash = GenerateNameHash("material");
    // The attribute offsets 0, 12, 20, 24 and 28 must agree with the 32-byte stride and with where
    // the vertex loop below puts its data. Normals and texture coordinates are left at zero.
    const VertexAttribute attributes[] = {{AttributePosition, 0, 3, 0x1406, 0},
                                          {AttributeNormal, 1, 4, 0x1402, 12},
                                          {AttributeTexcoord0, 1, 2, 0x1402, 20},
                                          {AttributeIndices, 0, 4, 0x1401, 24},
                                          {AttributeWeights, 1, 4, 0x1401, 28}};
    for (uint32_t m = 0; m < meshes; ++m) {
        FigureMesh r{};
        out.resize(Align(out.size(), 4), '\0');
        r.vertexAttributes = out.size();
        for (const VertexAttribute& a : attributes) Put(out, out.size(), a);
        r.vertices = out.size();
        std::string data(size_t(vertices) * 32, '\0');
        for (uint32_t v = 0; v < vertices; ++v) {
            const float p[3] = {float(v % 101) * 0.01f, float(v % 37) * 0.02f, float(m)};
            std::memcpy(&data[size_t(v) * 32], p, sizeof p);
            for (uint32_t k = 0; k < 4; ++k) {
                // Bone indices point into the mesh's palette, not the skeleton, and are stored in
                // one byte, so paletteSize must be between 1 and 256. The full weight of 255 goes
                // to the first bone.
                data[size_t(v) * 32 + 24 + k] = static_cast<char>((v + k) % paletteSize);
                data[size_t(v) * 32 + 28 + k] = static_cast<char>(k == 0 ? 255 : 0);
            }
        }
        out += data;
        out.resize(Align(out.size(), 4), '\0');
        r.indices = out.size();
        // Needs at least three vertices, as the unsigned subtraction wraps below two. Each
        // triangle starts one vertex after the previous one: 0 1 2, 1 2 3 and so on, up to index
        // vertices - 1.
        const uint32_t numIndices = 3 * (vertices - 2);
        // The 65535 vertices of the load benchmark are the most that still get 16-bit indices; one
        // more would double the index data.
        const bool wide = vertices > 0xFFFF;
        std::string indices(size_t(numIndices) * (wide ? 4 : 2), '\0');
        for (uint32_t i = 0; i < numIndices; ++i) {
            const uint32_t index = i / 3 + i % 3;
            if (wide)
                std::memcpy(&indices[4 * size_t(i)], &index, 4);
            else
                Put<uint16_t>(indices, 2 * size_t(i), static_cast<uint16_t>(index));
        }
        out += indices;
        r.bonePaletteIndeces = out.size();
        // Maps palette slots to every third joint, wrapping round. With 64 joints and 64 slots
        // each joint appears once, since 3 and 64 share no factor.
        for (uint32_t k = 0; k < paletteSize; ++k) Put<uint32_t>(out, out.size(), (k * 3) % joints);
        r.nameHash = 0x2000u + m;
        r.numVerticies = vertices;
        r.numIndices = numIndices;
        r.material = materialHash;
        r.numSkinTransforms = static_cast<uint16_t>(paletteSize);
        r.vertexFormatSize = 32;
        r.numVertexAttributes = 5;
        r.numWeightsPerVertex = 4;
        // Fills the slot reserved before the loop. It is addressed by offset because `out` may
        // have reallocated while the mesh data was appended.
        Put(out, h.meshes + sizeof(FigureMesh) * m, r);
    }
    out.resize(Align(out.size(), 16), '\0');
    h.numInbindPoses = static_cast<uint16_t>(joints);
    h.inbindPoses = out.size();
    for (uint32_t j = 0; j < joints; ++j) {
        const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        out.append(reinterpret_cast<const char*>(identity), sizeof identity);
    }
    out.resize(Align(out.size(), 4), '\0');
    h.numMaterials = 1;
    h.mates = out.size();
    FigureMaterial material{};
    std::memcpy(material.shaderName, kMaterialWords, sizeof kMaterialWords);
    material.nameHash = materialHash;
    material.numParams = 1;
    // The same value that the render benchmark passes to BeginPass.
    material.passFilter = 2;
    Put(out, out.size(), material);
    // The single parameter directly follows its material record, and its key is the hash of the
    // uniform name used in kFragment.
    FigureMaterialParam color{};
    const float rgba[4] = {1, 1, 1, 1};
    std::memcpy(color.value, rgba, sizeof rgba);
    color.key = GenerateNameHash("DiffuseColor");
    color.type = 4;
    Put(out, out.size(), color);
    Put(out, 0, h);
    return out;
}

std::string BenchFolder() {
    // The process id keeps benchmark processes running at the same time out of each other's files.
    // The trailing slash lets callers append file names directly.
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("zorvo_figure_bench_" + std::to_string(::getpid())))
                                   .string() +
                               "/";
    std::filesystem::create_directories(folder);
    return folder;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a figure reads it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Build of a generated 20 MB figure: read, check, relocate and take its shaders from the
// registry (they stay registered across iterations). No GPU upload.
void BM_FigureLoad(benchmark::State& state) {
    const std::string folder = BenchFolder();
    const std::string bytes = GeneratedFigure(256, 8, 65535, 64);
    WriteFile(folder + "load.zorf", bytes);
    zorvoResourceManager::New();
    zorvoFios::SetRoot(folder.c_str());
    zorvoShader::AutoReadShader("");
    zorvoShader::AutoSaveShader("");
    auto& manager = zorvoResourceManager::Instance();
    zorvoShader* kept = nullptr;
    for (auto _ : state) {
        auto* figure = new zorvoFigure("load");
        manager.AddResource(figure);
        figure->Build();
        // Checking the result and tearing the figure down stay out of the measured time; creating,
        // registering and building it are measured.
        state.PauseTiming();
        if (!figure->IsBuidSuccess()) {
            state.SkipWithError("the generated figure did not build");
            figure->DecReference();
            break;
        }
        state.counters["meshes"] = figure->NumMeshes();
        // Takes one extra reference to the first mesh's shader, once, and holds it beyond the
        // loop, so that releasing the figure does not drop the last use of it. The meshes all
        // share one material.
        if (!kept && figure->GetMeshParam(0) && figure->GetMeshParam(0)->shader) {
            kept = figure->GetMeshParam(0)->shader;
            kept->IncReference();
        }
        figure->DecReference();
        manager.DeleteDaemon();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
    state.counters["MB"] = double(bytes.size()) / 1e6;
    // The extra reference must go before the last DeleteDaemon and before the manager itself is
    // deleted.
    if (kept) kept->DecReference();
    manager.DeleteDaemon();
    zorvoResourceManager::Delete();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FigureLoad)->Unit(benchmark::kMillisecond);

// The 192 vectors are three matrix rows for each of 64 palette entries, so bone i starts at 3 * i.
// Reading only the first index and weight is enough, because the generated vertices put their
// whole weight there.
const char kVertex[] =
    "#version 330\n"
    "in vec3 Position;\n"
    "in vec4 Indices;\n"
    "in vec4 Weights;\n"
    "uniform vec4 MatrixPalette[192];\n"
    "void main() {\n"
    "    int b = 3 * int(Indices.x);\n"
    "    vec4 p = vec4(Position, 1.0);\n"
    "    gl_Position = Weights.x * vec4(dot(MatrixPalette[b], p), dot(MatrixPalette[b + 1], p),\n"
    "                                   dot(MatrixPalette[b + 2], p), 1.0);\n"
    "}\n";
const char kFragment[] = "#version 330\n"
                         "uniform vec4 DiffuseColor;\n"
                         "out vec4 color;\n"
                         "void main() { color = DiffuseColor; }\n";

// Render's CPU work per mesh without the draw: skinning matrices of 64 joints, material states
// and parameters, palette gather and upload. The meshes are drawn by a clone whose original has
// released its vertex arrays, so every draw is skipped.
void BM_FigureRenderPerMesh(benchmark::State& state) {
    // The zero leaves a video driver already chosen in the environment untouched.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        state.SkipWithError("no video");
        return;
    }
    // These must be set before the window is created. Version 3.3 core matches the #version 330 of
    // the two shaders.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window =
        SDL_CreateWindow("zorvo-bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        state.SkipWithError("no GL context");
        return;
    }
    const uint32_t meshes = 16;
    const std::string folder = BenchFolder();
    WriteFile(folder + "draw.zorf", GeneratedFigure(64, meshes, 64, 64));
    // The name of the cached shader comes from the descriptor, so its material words, 4 weights
    // and 64 palette entries have to match the generated figure's.
    zorvoShaderDescriptor descriptor;
    descriptor.SetValue(kMaterialWords);
    descriptor.SetBoneCondition(4, 64);
    descriptor.SetCalcBinormalInShader(true);
    WriteFile(folder + "cache/" + descriptor.GetName() + ".zors",
              std::string(kVertex) + "\n?-?\n" + kFragment);
    zorvoResourceManager::New();
    zorvoFios::SetRoot(folder.c_str());
    zorvoShader::AutoReadShader("cache");
    zorvoShader::AutoSaveShader("");
    // Wraps whichever GL context is current, so it has to come after SDL_GL_CreateContext.
    zorvoRenderContext::New(CurrentContextDeviceContext());
    auto& manager = zorvoResourceManager::Instance();
    auto* original = new zorvoFigure("draw");
    manager.AddResource(original);
    original->Build();
    auto* clone = new zorvoFigure(original);
    manager.AddResource(clone);
    zorvoRenderContext& rc = zorvoRenderContext::Instance();
    if (!original->WaitInitialize() || !clone->WaitInitialize()) {
        state.SkipWithError("the figure did not initialise");
    } else {
        // Only done once both figures have initialised, since the clone is made from the original.
        original->Release();
        rc.BeginPass(2);
        // Posing happens once, outside the loop, so its cost is not part of the result.
        clone->Pose();
        for (auto _ : state) {
            clone->Render();
        }
        // Counts meshes rather than Render calls: each iteration adds 16 items.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * meshes);
    }
    // Reached on failure too. Figures go first, then the singletons, and the GL context last, so
    // that it still exists while they are torn down.
    clone->DecReference();
    original->DecReference();
    manager.DeleteDaemon();
    zorvoRenderContext::Delete();
    zorvoResourceManager::Delete();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FigureRenderPerMesh);

} // namespace
