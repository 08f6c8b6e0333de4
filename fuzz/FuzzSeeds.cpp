// Writes the seeds of the harnesses that need whole, valid files to reach their deep paths, made
// with the tests' own builders (not the authoring writers):
//   Figure/       figures with a skeleton, skinned and strip meshes, materials with parameters,
//                 samplers and render states, names, lights, a camera and embedded animations
//                 (fixed and bit-packed frame sets, user channels, weight arrays);
//   ShaderCache/  cache texts of uniforms and vertex inputs of every kind the build sorts.
// Each figure is also built through the figure resource and posed on its embedded animations,
// and each cache text built through the shader resource; the program fails (exit 1) when one
// does not load as made, so that a seed never goes stale silently. Usage: fuzz_seeds <folder>, e.g. build/fuzz/fuzz_seeds fuzz/corpus (ctest runs it
// into a scratch folder as fuzz.seeds).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/scene/FigureValidator.h>
#include <zorvo/scene/zorvoFigure.h>

#include "support/AnimationBlobEncoder.h"
#include "support/FigureBuilder.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string SampleAnimation(bool packed, const char* name) {
    test::AnimationBlobInput in = test::SampleAnimationInput(packed);
    in.nameHash = name ? GenerateNameHash(name) : 0;
    return Bytes(test::EncodeAnimationBlob(in).bytes);
}

// An animation of `frames` frames at 30 fps in sets of at most `setFrames` intra frames: every
// joint turns about its own axis with keys every few frames, and joint 0 moves.
std::string LongAnimation(uint16_t joints, uint32_t frames, uint32_t setFrames, bool packed,
                          const char* name) {
    test::AnimationBlobInput in;
    in.numJoints = joints;
    in.numFrames = frames;
    in.maxIntraFrames = setFrames;
    in.packed = packed;
    in.nameHash = name ? GenerateNameHash(name) : 0;
    if (packed) {
        const uint32_t rot = test::MakePackingSpec(1, 0, 15, 1, 0, 15, 1, 0, 15, 3);
        const uint32_t vec = test::MakePackingSpec(1, 8, 23, 1, 8, 23, 1, 8, 23);
        in.constSpec[0] = rot;
        in.constSpec[1] = vec;
        in.constSpec[2] = test::MakePackingSpec(0, 8, 23, 0, 8, 23, 0, 8, 23);
    }
    for (uint16_t j = 0; j < joints; ++j) {
        std::vector<test::AnimKey> r;
        for (uint32_t f = 0; f < frames; f += 3 + j)
            r.push_back(test::RotationKey(f, j % 3 == 0, j % 3 == 1, j % 3 == 2, 0.05f * f));
        if (r.back().frame != frames - 1) r.push_back(test::RotationKey(frames - 1, 0, 0, 1, 0.5f));
        test::AnimChannel rc{test::AnimClass::R, j, r};
        if (packed) rc.packingSpec = in.constSpec[0];
        in.channels.push_back(rc);
        std::vector<test::AnimKey> t{test::VectorKey(0, 0, float(j), 0)};
        if (j == 0) t.push_back(test::VectorKey(frames - 1, float(frames) / 30.0f, 0, 0));
        test::AnimChannel tc{test::AnimClass::T, j, t};
        if (packed && t.size() > 1) tc.packingSpec = in.constSpec[1];
        in.channels.push_back(tc);
        in.channels.push_back({test::AnimClass::S, j, {test::VectorKey(0, 1, 1, 1)}});
    }
    return Bytes(test::EncodeAnimationBlob(in).bytes);
}

// Skinned quads on every joint of a four-joint skeleton (two user channels, as the sample
// animations use), a strip on a contiguous palette, two materials, names, lights and a camera,
// and the animations given (the first is the base animation).
std::string SkinnedFigure(const std::vector<std::string>& animations, bool allNames) {
    const std::vector<std::string> jointNames{"hips", "spine", "arm", "leg"};
    FigureBuilder b;
    b.Skeleton(FigureBuilder::NamedSkeleton(jointNames, {-1, 0, 1, 1}, 2));
    for (const std::string& a : animations) b.Animation(a);

    FigureBuilder::Mesh skinned = FigureBuilder::SkinnedMesh(8, {0, 1, 2, 3});
    for (uint32_t v = 0; v < 8; ++v) {
        char vertex[20] = {};
        const float p[3] = {float(v % 2), float(v / 2), 0.25f * float(v)};
        std::memcpy(vertex, p, sizeof p);
        vertex[12] = char(v % 4);
        vertex[13] = char((v + 1) % 4);
        vertex[16] = char(191);
        vertex[17] = char(64);
        skinned.vertexData.append(vertex, sizeof vertex);
    }
    skinned.indices = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
    b.AddMesh(skinned);
    b.AddMesh(FigureBuilder::StripMesh(2));

    FigureBuilder::Material skin;
    skin.shaderName[0] = 1;
    skin.nameHash = GenerateNameHash("skin");
    skin.params = {FigureBuilder::FloatParam("DiffuseColor", {1.0f, 0.5f, 0.25f, 1.0f}),
                   FigureBuilder::SamplerParam("ColorMap", 1, 0, 7)};
    skin.states = {FigureBuilder::StateParam(224, 0), FigureBuilder::StateParam(225, 1)};
    skin.flags = 1;
    b.AddMaterial(skin);
    FigureBuilder::Material plain;
    plain.shaderName[0] = 2;
    plain.nameHash = GenerateNameHash("plain");
    plain.passFilter = 4;
    plain.params = {FigureBuilder::FloatParam("Shininess", {8.0f})};
    b.AddMaterial(plain);

    b.Textures({"skinmap", "detail"});
    if (allNames) {
        std::vector<std::string> names;
        for (size_t k = 1; k < animations.size(); ++k) names.push_back("anim" + std::to_string(k));
        b.AllNames(names, jointNames, {"body", "ribbon"}, {"skin", "plain"});
    }

    b.AddSource(FigureBuilder::PointLamp(3, "arm"));
    b.AddSource(FigureBuilder::Fog());
    b.AddCamera(FigureBuilder::Camera("spine"));
    return b.Build();
}

struct FigureSeed {
    const char* name;
    std::string bytes;
    int32_t animations; // embedded animators the build must make, the base one included
};

std::vector<FigureSeed> FigureSeeds() {
    std::vector<FigureSeed> seeds;
    // Every slot gets an animation of its own: fixed and packed frame sets, user channels,
    // weight arrays, moving joints.
    seeds.push_back({"skinned_seven_animations",
                     SkinnedFigure({SampleAnimation(false, nullptr), SampleAnimation(true, "walk"),
                                    test::MovingAnimation(4, GenerateNameHash("slide"), 12),
                                    LongAnimation(4, 40, 16, false, "turn"),
                                    LongAnimation(4, 40, 16, true, "turn_packed"),
                                    SampleAnimation(true, "wave"),
                                    test::MovingAnimation(4, GenerateNameHash("step"), 3)},
                                   true),
                     7});
    // Long frame-set chains on the base animation and a packed additive; an absent entry.
    seeds.push_back({"skinned_long_sets",
                     SkinnedFigure({LongAnimation(4, 300, 32, false, nullptr), std::string(),
                                    LongAnimation(4, 300, 128, true, "long_packed")},
                                   false),
                     2});
    // The base pose only: no animation table.
    seeds.push_back({"skinned_base_pose", SkinnedFigure({}, true), 0});
    // The three-joint standard figure with all its sections and two animations.
    {
        FigureBuilder b = FigureBuilder::Standard();
        b.Animation(LongAnimation(3, 24, 8, false, nullptr));
        b.Animation(LongAnimation(3, 24, 8, true, "nod"));
        seeds.push_back({"standard_two_animations", b.Build(), 2});
    }
    return seeds;
}

// Cache texts: uniforms of the render context's global parameters and of materials, the
// palette, precision qualifiers, vertex inputs declared with "attribute" and with "in", quotes,
// a mat4, and a declaration cut short at the end (the palette is declared as the generator
// declares it, "MatrixPalette [n]").
struct ShaderCacheSeed {
    const char* name;
    std::string text;
    int32_t globals; // parameters the build must sort into each table
    int32_t locals;
};

std::vector<ShaderCacheSeed> ShaderCacheSeeds() {
    const std::string vertexIn =
        "#version 330\n"
        "in vec3 Position;\nin vec3 Normal;\nin vec2 Texcoord0;\n"
        "in vec4 Indices;\nin vec4 Weights;\nin vec4 Color;\n"
        "uniform mat4 ViewProj;\nuniform vec4 MatrixPalette [150];\n"
        "uniform vec3 CameraPosition;\nuniform float Shininess;\n"
        "out vec2 uv;\n"
        "void main() { uv = Texcoord0; gl_Position = vec4(Position, 1.0); }\n";
    const std::string fragment = "#version 330\n"
                                 "uniform sampler2D ColorMap;\nuniform sampler2D ShadowMap;\n"
                                 "uniform vec4 DiffuseColor;\nuniform vec4 FogColor;\n"
                                 "uniform vec4 DirLamp01Color, DirLamp01Dir;\n"
                                 "in vec2 uv;\nout vec4 color;\n"
                                 "void main() { color = texture(ColorMap, uv) * DiffuseColor; }\n";
    const std::string vertexAttribute = "#version 100\n"
                                        "attribute vec3 Position;\nattribute vec3 Tangent;\n"
                                        "attribute vec3 Binormal;\nattribute float PointSize;\n"
                                        "uniform mediump vec4 AmbientColor;\n"
                                        "uniform lowp vec2 \"quoted name\";\n"
                                        "void main() { gl_Position = vec4(Position, 1.0); }\n";
    return {
        {"stages_in_out", vertexIn + "\n?-?\n" + fragment, 4, 4},
        {"stages_attribute",
         vertexAttribute + "\n?-?\n" + "precision mediump float;\n" +
             "uniform lowp sampler2D ColorMap;\nuniform vec4 Unknown_Name;\n" +
             "void main() { gl_FragColor = vec4(1.0); }\n",
         1, 3},
        {"cut_declaration", "uniform vec4 DiffuseColor;\nin vec3 Position;\n\n?-?\nuniform vec4", 0,
         1},
        {"crlf_stages",
         "in vec3 Position;\r\nuniform vec4 FogColor;\r\n\n?-?\n"
         "uniform vec4 DiffuseColor;\r\n",
         1, 1},
    };
}

// Builds the cache text through the shader resource: it must build with `globals` global and
// `locals` local parameters.
bool BuildsAsMade(const test::TempDir& root, const char* name, const std::string& text,
                  int32_t globals, int32_t locals) {
    static int serial = 0;
    char shaderName[16];
    std::snprintf(shaderName, sizeof shaderName, "%08x", 0x5eed0000u + unsigned(serial++));
    root.WriteFile(std::string("cache/") + shaderName + ".zors", text);
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    auto* shader = new zorvoShader(shaderName);
    if (!manager.AddResource(shader)) return false;
    shader->Build();
    int32_t g = 0, l = 0;
    bool ok = shader->IsBuidSuccess();
    shader->GetGlobalParameters(g);
    shader->GetLocalParameters(l);
    ok = ok && g == globals && l == locals;
    shader->DecReference();
    while (manager.DeleteDaemon()) {}
    if (!ok)
        std::fprintf(stderr,
                     "fuzz_seeds: shader cache seed %s builds %d global and %d local "
                     "parameters, not %d and %d\n",
                     name, g, l, globals, locals);
    return ok;
}

bool WriteSeed(const std::filesystem::path& dir, const char* name, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "fuzz_seeds: cannot write %s/%s\n", dir.c_str(), name);
    return bool(out);
}

// Builds the seed through the figure resource and poses it on its base animation.
bool LoadsAsMade(const test::TempDir& root, const FigureSeed& seed) {
    root.WriteFile(std::string(seed.name) + ".zorf", seed.bytes);
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    auto* figure = new zorvoFigure(seed.name);
    if (!manager.AddResource(figure)) return false;
    figure->Build();
    bool ok = figure->IsBuidSuccess() && figure->NumMeshes() > 0 &&
              figure->NumAnimations() + 1 == seed.animations;
    if (ok && seed.animations > 0) {
        ok = figure->GetBindedAnimator(AnimatorSlotBase) != nullptr;
        figure->SetEvalTime(0.3f);
        figure->Pose();
        ok = ok && figure->GetEvaluationCount() == 1;
    }
    figure->DecReference();
    while (manager.DeleteDaemon()) {}
    if (!ok) std::fprintf(stderr, "fuzz_seeds: figure seed %s does not load as made\n", seed.name);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    // Absolute: setting the file root moves the current folder.
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    test::TempDir root;
    zorvoResourceManager::New();
    zorvoFios::SetRoot(root.Path().c_str());
    zorvoRenderContext::New(nullptr);
    bool ok = true;
    for (const FigureSeed& seed : FigureSeeds()) {
        ok = WriteSeed(out / "Figure", seed.name, seed.bytes) && ok;
        ok = LoadsAsMade(root, seed) && ok;
    }
    zorvoShader::AutoReadShader("cache/");
    zorvoShader::AutoSaveShader("");
    for (const ShaderCacheSeed& seed : ShaderCacheSeeds()) {
        ok = WriteSeed(out / "ShaderCache", seed.name, seed.text) && ok;
        ok = BuildsAsMade(root, seed.name, seed.text, seed.globals, seed.locals) && ok;
    }
    zorvoShader::AutoReadShader("");
    zorvoRenderContext::Delete();
    zorvoResourceManager::Delete();
    return ok ? 0 : 1;
}
