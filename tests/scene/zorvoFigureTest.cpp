// labels: gl
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <zorvo/core/Vec.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoRenderTarget.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/JointMatrices.h>
#include <zorvo/scene/anim/zorvoAnimator.h>
#include <zorvo/scene/zorvoFigure.h>

#include "support/AnimationBlobEncoder.h"
#include "support/CostlyFigures.h"
#include "support/FigureBuilder.h"
#include "support/FigureLoader.h"
#include "support/GlScene.h"
#include "support/KtxBuilder.h"
#include "support/SkeletonBlobBuilder.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;
using test::MovingAnimation;

constexpr float kPi = 3.14159265358979f;
constexpr int kTargetSize = 32;

// Shader texts the tests give the figures' meshes through the shader cache: positions are clip
// coordinates, skinned by two palette matrices, coloured by "DiffuseColor".
const char kSkinnedVertex[] =
    "#version 330\n"
    "in vec3 Position;\n"
    "in vec4 Indices;\n"
    "in vec4 Weights;\n"
    "uniform vec4 MatrixPalette[12];\n"
    "vec3 Bone(int b, vec4 p) {\n"
    "    return vec3(dot(MatrixPalette[3 * b], p), dot(MatrixPalette[3 * b + 1], p),\n"
    "                dot(MatrixPalette[3 * b + 2], p));\n"
    "}\n"
    "void main() {\n"
    "    vec4 p = vec4(Position, 1.0);\n"
    "    vec3 r = Weights.x * Bone(int(Indices.x), p) + Weights.y * Bone(int(Indices.y), p);\n"
    "    gl_Position = vec4(r, 1.0);\n"
    "}\n";
const char kRigidVertex[] =
    "#version 330\n"
    "in vec3 Position;\n"
    "uniform vec4 MatrixPalette[3];\n"
    "void main() {\n"
    "    vec4 p = vec4(Position, 1.0);\n"
    "    gl_Position = vec4(dot(MatrixPalette[0], p), dot(MatrixPalette[1], p),\n"
    "                       dot(MatrixPalette[2], p), 1.0);\n"
    "}\n";
// The same skinning with the inputs declared in another order, so the linker may place them
// at other locations.
const char kReorderedSkinnedVertex[] =
    "#version 330\n"
    "in vec4 Weights;\n"
    "in vec4 Indices;\n"
    "in vec3 Position;\n"
    "uniform vec4 MatrixPalette[12];\n"
    "vec3 Bone(int b, vec4 p) {\n"
    "    return vec3(dot(MatrixPalette[3 * b], p), dot(MatrixPalette[3 * b + 1], p),\n"
    "                dot(MatrixPalette[3 * b + 2], p));\n"
    "}\n"
    "void main() {\n"
    "    vec4 p = vec4(Position, 1.0);\n"
    "    vec3 r = Weights.y * Bone(int(Indices.y), p) + Weights.x * Bone(int(Indices.x), p);\n"
    "    gl_Position = vec4(r, 1.0);\n"
    "}\n";
const char kColorFragment[] = "#version 330\n"
                              "uniform vec4 DiffuseColor;\n"
                              "out vec4 color;\n"
                              "void main() { color = DiffuseColor; }\n";

// The shader name the loader forms for a mesh.
std::string ShaderName(const uint32_t* words, uint8_t weights, uint16_t skinTransforms) {
    zorvoShaderDescriptor descriptor;
    descriptor.SetValue(words);
    descriptor.SetBoneCondition(weights, skinTransforms);
    descriptor.SetCalcBinormalInShader(true);
    return descriptor.GetName();
}

std::string AsString(const std::vector<uint8_t>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An animation of `joints` joints holding every joint at identity except `joint`, rotated by
// `angle` about z; `nameHash` 0 for a base animation.
std::string RotationAnimation(uint16_t joints, uint16_t joint, float angle, uint32_t nameHash,
                              uint32_t frames = 1) {
    test::AnimationBlobInput in;
    in.numJoints = joints;
    in.numFrames = frames;
    in.nameHash = nameHash;
    for (uint16_t j = 0; j < joints; ++j) {
        const float a = j == joint ? angle : 0.0f;
        in.channels.push_back({test::AnimClass::R, j, {test::RotationKey(0, 0, 0, 1, a)}});
        in.channels.push_back({test::AnimClass::T, j, {test::VectorKey(0, 0, 0, 0)}});
        in.channels.push_back({test::AnimClass::S, j, {test::VectorKey(0, 1, 1, 1)}});
    }
    return AsString(test::EncodeAnimationBlob(in).bytes);
}

// A quad [x0, x1] x [y0, y1] at z = 0 as two counter-clockwise triangles, all four vertices on
// palette entry `bone`, for a mesh of stride 20 (Position, Indices at 12, Weights at 16).
void AddQuad(std::string& vertices, std::vector<uint32_t>& indices, float x0, float y0, float x1,
             float y1, uint8_t bone) {
    const uint32_t first = static_cast<uint32_t>(vertices.size() / 20);
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto& c : corners) {
        char v[20] = {};
        const float p[3] = {c[0], c[1], 0.0f};
        std::memcpy(v, p, sizeof p);
        v[12] = static_cast<char>(bone);
        v[16] = static_cast<char>(255);
        vertices.append(v, sizeof v);
    }
    for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(first + i);
}

// A figure of a two-joint skeleton (both at the origin) and one skinned mesh: a quad on the
// left bound to joint 0 and a quad on the right bound to joint 1, with a "DiffuseColor" material
// in pass `pass` that carries a blend-enable state.
FigureBuilder TwoQuadFigure(const float color[4], uint8_t pass = 2, const char* texture = nullptr) {
    FigureBuilder b;
    b.Skeleton(test::SkeletonBlobBuilder({-1, 0}).Build());
    FigureBuilder::Mesh mesh;
    mesh.nameHash = GenerateNameHash("quads");
    mesh.stride = 20;
    mesh.attributes = {{AttributePosition, 0, 3, 0x1406, 0},
                       {AttributeIndices, 0, 2, 0x1401, 12},
                       {AttributeWeights, 1, 2, 0x1401, 16}};
    mesh.indices.clear();
    AddQuad(mesh.vertexData, mesh.indices, -0.75f, -0.25f, -0.25f, 0.25f, 0);
    AddQuad(mesh.vertexData, mesh.indices, 0.25f, -0.25f, 0.75f, 0.25f, 1);
    mesh.numVertices = 8;
    mesh.materialHash = GenerateNameHash("paint");
    mesh.palette = {0, 1};
    mesh.weightsPerVertex = 2;
    b.AddMesh(mesh);
    FigureBuilder::Material material;
    material.shaderName[0] = 0x11;
    material.nameHash = mesh.materialHash;
    material.params = {
        FigureBuilder::FloatParam("DiffuseColor", {color[0], color[1], color[2], color[3]})};
    if (texture) {
        material.params.push_back(FigureBuilder::SamplerParam("ColorMap", 0));
        b.Textures({texture});
    }
    material.states = {FigureBuilder::StateParam(224, 0)};
    material.passFilter = pass;
    b.AddMaterial(material);
    return b;
}

class FigureResourceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.root = dir.Path(), .shaderCache = "cache"}));
        rc = zorvoRenderContext::InstancePtr();
    }
    void TearDown() override { scene.End(); }

    zorvoResourceManager& Manager() { return zorvoResourceManager::Instance(); }

    void CacheShader(const std::string& name, const char* vertex, const char* fragment) {
        dir.WriteFile("cache/" + name + ".zors", std::string(vertex) + "\n?-?\n" + fragment);
    }

    // Writes "<name>.zorf", then makes, registers and builds the figure on this thread.
    zorvoFigure* Load(const char* name, const std::string& bytes) {
        return test::LoadFigure(dir, name, bytes);
    }

    // A registered clone of `original`, completed by its build wait.
    zorvoFigure* CloneOf(zorvoFigure* original) { return test::CloneFigure(original); }

    void Drop(zorvoResource* resource) {
        resource->DecReference();
        Manager().DeleteDaemon();
    }

    // Drop for a resource the builder thread built: it may still be leaving the builder, and
    // the deletion step retries it then.
    void DropBuilt(zorvoResource* resource, const char* name, uint32_t type) {
        resource->DecReference();
        for (int i = 0; i < 2000 && Registered(name, type); ++i) {
            Manager().DeleteDaemon();
            if (Registered(name, type)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool Registered(const char* name, uint32_t type, uint32_t instance = 1) {
        return Manager().GetResource(name, type, instance) != nullptr;
    }

    // Draws the figure into a fresh target with the pass filter and returns its pixels.
    std::vector<uint8_t> Draw(zorvoFigure* figure, uint32_t passFilter) {
        return test::GlScene::DrawPixels(figure, kTargetSize, passFilter,
                                         Vec<4>(0.0f, 0.0f, 0.0f, 1.0f));
    }

    // RGBA of the pixel under clip position (x, y).
    static std::vector<int> At(const std::vector<uint8_t>& pixels, float x, float y) {
        const int px = static_cast<int>((x + 1.0f) * 0.5f * kTargetSize);
        const int py = static_cast<int>((y + 1.0f) * 0.5f * kTargetSize);
        const uint8_t* p = &pixels[(size_t(py) * kTargetSize + px) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    test::TempDir dir;
    test::GlScene scene;
    zorvoRenderContext* rc = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Loading, sharing and the registry.

TEST_F(FigureResourceTest, OriginalAndCloneShareImageAndBuffersButNotMaterials) {
    FigureBuilder b = FigureBuilder::Standard();
    b.Animation(RotationAnimation(3, 1, 0.0f, 0));
    b.Animation(RotationAnimation(3, 1, 0.5f, GenerateNameHash("walk")));
    b.Animation(RotationAnimation(3, 2, 0.5f, GenerateNameHash("run")));
    const uint32_t skinWords[8] = {1};
    const uint32_t plainWords[8] = {};
    CacheShader(ShaderName(skinWords, 2, 3), kSkinnedVertex, kColorFragment);
    CacheShader(ShaderName(plainWords, 0, 1), kRigidVertex, kColorFragment);

    zorvoFigure* original = Load("hero", b.Build());
    ASSERT_TRUE(original->IsBuidSuccess());
    zorvoFigure* clone = CloneOf(original);
    ASSERT_NE(clone, original);
    EXPECT_FALSE(clone->IsOriginal());

    // Animators: "%s/%d" with the key as a signed decimal; the base one bound to slot 0.
    EXPECT_EQ(static_cast<int32_t>(GenerateNameHash(".BaseAnime")), 815462986);
    EXPECT_EQ(static_cast<int32_t>(GenerateNameHash("walk")), 1919845802);
    EXPECT_TRUE(Registered("hero/815462986", TypeAnimator));
    EXPECT_TRUE(Registered("hero/1919845802", TypeAnimator));
    // The clone's animators are clones registered under the next instance.
    EXPECT_TRUE(Registered("hero/815462986", TypeAnimator, 2));
    EXPECT_EQ(original->NumAnimations(), 2);
    EXPECT_EQ(original->NumEmbeddedAnimations(), 2);
    EXPECT_EQ(clone->NumAnimations(), 2);
    zorvoAnimator* base = original->GetEmbeddedAnimator(GenerateNameHash(".BaseAnime"));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(original->GetBindedAnimator(AnimatorSlotBase), base);
    EXPECT_NE(clone->GetBindedAnimator(AnimatorSlotBase), base);
    EXPECT_NE(clone->GetBindedAnimator(AnimatorSlotBase), nullptr);
    EXPECT_EQ(original->GetEmbeddedAnimationName(0), std::string("anim0"));
    EXPECT_EQ(original->GetJointName(2), std::string("head"));
    EXPECT_EQ(clone->GetMeshName(1), std::string("ribbon"));
    EXPECT_EQ(clone->GetMaterialName(0), std::string("skin"));
    EXPECT_EQ(clone->GetTextureName(1), std::string("tex1"));
    EXPECT_EQ(clone->GetTextureName(2), nullptr);
    EXPECT_EQ(clone->GetMeshName(2), nullptr);

    // The shared image: the clone's header is a copy pointing into the same skeleton and meshes.
    EXPECT_NE(clone->GetHeader(), original->GetHeader());
    EXPECT_EQ(clone->GetHeader()->skeleton, original->GetHeader()->skeleton);
    EXPECT_EQ(clone->GetHeader()->meshes, original->GetHeader()->meshes);
    EXPECT_NE(clone->GetHeader()->mates, original->GetHeader()->mates);
    EXPECT_NE(clone->GetHeader()->envsrc, original->GetHeader()->envsrc);

    // Materials: the clone's change leaves the original's record alone.
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    ASSERT_TRUE(clone->SetMaterialParam(0, "DiffuseColor", red));
    float value[4];
    std::memcpy(value, original->GetMaterialParam(0, "DiffuseColor")->value, sizeof value);
    EXPECT_EQ(value[0], 1.0f);
    EXPECT_EQ(value[1], 0.5f);
    std::memcpy(value, clone->GetMaterialParam(0, "DiffuseColor")->value, sizeof value);
    EXPECT_EQ(value[1], 0.0f);
    EXPECT_FALSE(clone->SetMaterialParam(0, "NoSuchParameter", red));
    EXPECT_FALSE(clone->SetMaterialParam(7, "DiffuseColor", red));
    const uint32_t blendOn[4] = {1, 0, 0, 0};
    EXPECT_TRUE(clone->SetMaterialState(0, 224, blendOn));
    EXPECT_FALSE(clone->SetMaterialState(0, 225, blendOn));
    EXPECT_FALSE(clone->SetMaterialState(1, 224, blendOn));
    EXPECT_FALSE(clone->SetMaterialState(9, 224, blendOn));
    uint32_t words[4];
    const uint8_t* skin = reinterpret_cast<const uint8_t*>(original->GetHeader()->mates);
    std::memcpy(words, skin + sizeof(FigureMaterial) + 2 * sizeof(FigureMaterialParam), 16);
    EXPECT_EQ(words[0], 0u); // the original's record is its own

    // The GL buffers are the original's.
    rc->BeginPass(0);
    original->Pose();
    original->Render();
    clone->Pose();
    clone->Render();
    for (uint32_t i = 0; i < 2; ++i) {
        const MeshInfo* a = original->GetMeshInfo(i);
        const MeshInfo* c = clone->GetMeshInfo(i);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_NE(a->vertexBuffer, 0u) << i;
        EXPECT_EQ(a->vertexBuffer, c->vertexBuffer) << i;
        EXPECT_EQ(a->indexBuffer, c->indexBuffer) << i;
        EXPECT_EQ(a->vertexArray, c->vertexArray) << i;
    }

    Drop(clone);
    Drop(original);
    EXPECT_FALSE(Registered("hero", TypeFigure));
    EXPECT_FALSE(Registered("hero/815462986", TypeAnimator));
    EXPECT_FALSE(Registered("tex1", TypeTexture));
}

TEST_F(FigureResourceTest, TexturesAreSharedWithOneReferencePerSampler) {
    FigureBuilder b = FigureBuilder::Standard();
    // A third material sampling the same texture twice, and a second one on texture 0.
    FigureBuilder::Material extra;
    extra.nameHash = GenerateNameHash("extra");
    extra.params = {FigureBuilder::SamplerParam("DiffuseMap", 1, 0, 9),
                    FigureBuilder::SamplerParam("NormalMap", 1, 0, 9),
                    FigureBuilder::SamplerParam("LightMap", 0, 0, 9)};
    b.AddMaterial(extra);
    b.AllNames({}, {"root", "spine", "head"}, {"body", "ribbon"}, {"skin", "plain", "extra"});
    zorvoFigure* figure = Load("textured", b.Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    zorvoResource* tex1 = Manager().GetResource("tex1", TypeTexture, 1);
    zorvoResource* t0 = Manager().GetResource("t0", TypeTexture, 1);
    ASSERT_NE(tex1, nullptr);
    ASSERT_NE(t0, nullptr);
    EXPECT_EQ(tex1->ReferenceCount(), 3);
    EXPECT_EQ(t0->ReferenceCount(), 1);
    // Units are the samplers' ordinals within their material.
    for (uint32_t i = 0; i < 3; ++i) {
        const char* names[] = {"DiffuseMap", "NormalMap", "LightMap"};
        Sampler sampler;
        std::memcpy(&sampler, figure->GetMaterialParam(2, names[i])->value, sizeof sampler);
        EXPECT_EQ(sampler.textureUnit, i);
        EXPECT_EQ(sampler.texture, i < 2 ? tex1 : t0);
    }
    zorvoFigure* clone = CloneOf(figure);
    EXPECT_EQ(tex1->ReferenceCount(), 6);

    // Replacing a sampler moves one reference.
    Sampler sampler;
    std::memcpy(&sampler, clone->GetMaterialParam(2, "NormalMap")->value, sizeof sampler);
    sampler.texture = static_cast<zorvoTexture*>(t0);
    ASSERT_TRUE(clone->SetMaterialParam(2, "NormalMap", &sampler));
    EXPECT_EQ(tex1->ReferenceCount(), 5);
    EXPECT_EQ(t0->ReferenceCount(), 3);

    Drop(clone);
    EXPECT_EQ(tex1->ReferenceCount(), 3);
    EXPECT_EQ(t0->ReferenceCount(), 1);
    Drop(figure);
    EXPECT_FALSE(Registered("tex1", TypeTexture));
    EXPECT_FALSE(Registered("t0", TypeTexture));
}

// A sampler's texture name is a texture key only when it keeps the texture type and instance 1.
// Any other name is logged once, its samplers get no texture and the resource under the key it
// would form is not touched (nor is one made there); the figure loads, its sound names get their
// textures.
TEST_F(FigureResourceTest, TextureNamesOfAnotherKeyLeaveOnlyTheirSamplersEmpty) {
    const std::string ktx =
        test::KtxBuilder().Size(1, 1).Level(test::KtxBuilder::Rows(1, 1, 4, 9)).Build();
    dir.WriteFile("stone.zori", ktx);
    dir.WriteFile("textures/wood.zori", ktx);
    struct Case {
        std::string name;
        bool key;    // a texture key: its samplers get the texture
        bool victim; // a texture is planted under the key the name would form
    };
    const std::vector<Case> cases = {
        {"textures/wood", true, false},
        {"textures/wood.zori", true, false},
        {"tex;1", true, false},
        {"dir.v2/tex", true, false},
        {std::string(252, 'n'), true, false},
        {"textures/wood.png", false, true},
        {"wood.v2", false, true},
        {"textures/wood;2", false, true},
        {"tex;0", false, true},
        {"victim.zorf", false, true},
        {"folder/hall.zorh", false, true},
        {"x.zor_", false, true},
        {"tex.zori;3", false, true},
        {std::string(253, 'n'), false, false}, // forms no key at all
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zorvoTexture* victim = nullptr;
        if (c.victim) {
            victim = new zorvoTexture(c.name.c_str());
            ASSERT_TRUE(Manager().AddResource(victim));
        }
        // Texture 1 is sampled by the first material and twice by a third; texture 0 once.
        FigureBuilder b = FigureBuilder::Standard();
        b.Textures({"stone", c.name});
        FigureBuilder::Material extra;
        extra.nameHash = GenerateNameHash("extra");
        extra.params = {FigureBuilder::SamplerParam("DiffuseMap", 1),
                        FigureBuilder::SamplerParam("StoneMap", 0),
                        FigureBuilder::SamplerParam("NormalMap", 1)};
        b.AddMaterial(extra);
        b.AllNames({}, {"root", "spine", "head"}, {"body", "ribbon"}, {"skin", "plain", "extra"});
        const std::string figureName = "figure" + std::to_string(n++);
        testing::internal::CaptureStdout();
        zorvoFigure* figure = Load(figureName.c_str(), b.Build());
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(figure->IsBuidSuccess()) << log;
        EXPECT_STREQ(figure->GetTextureName(1), c.name.c_str());

        const std::string line = figureName + " : texture name " + c.name + " ";
        size_t lines = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++lines;
        EXPECT_EQ(lines, c.key ? 0u : 1u) << log;

        auto textureOf = [](zorvoFigure* f, uint32_t material, const char* param) {
            Sampler sampler;
            std::memcpy(&sampler, f->GetMaterialParam(material, param)->value, sizeof sampler);
            return sampler.texture;
        };
        zorvoResource* stone = Manager().GetResource("stone", TypeTexture, 1);
        ASSERT_NE(stone, nullptr);
        EXPECT_TRUE(stone->IsBuidSuccess());
        zorvoResource* named = Manager().GetResource(c.name.c_str(), TypeTexture, 1);
        if (c.key) {
            ASSERT_NE(named, nullptr);
            EXPECT_EQ(named->ReferenceCount(), 3);
        } else {
            EXPECT_EQ(named, victim);
        }
        // A clone has what its original has, empty samplers included.
        zorvoFigure* clone = CloneOf(figure);
        for (zorvoFigure* f : {figure, clone}) {
            EXPECT_EQ(textureOf(f, 2, "StoneMap"), stone);
            zorvoResource* expected = c.key ? named : nullptr;
            EXPECT_EQ(textureOf(f, 0, "DiffuseMap"), expected);
            EXPECT_EQ(textureOf(f, 2, "DiffuseMap"), expected);
            EXPECT_EQ(textureOf(f, 2, "NormalMap"), expected);
            // Units stay the samplers' ordinals, with or without a texture.
            Sampler normal;
            std::memcpy(&normal, f->GetMaterialParam(2, "NormalMap")->value, sizeof normal);
            EXPECT_EQ(normal.textureUnit, 2u);
        }
        if (c.key) {
            EXPECT_EQ(named->ReferenceCount(), 6);
        }
        if (victim) {
            EXPECT_EQ(victim->ReferenceCount(), 1);
            EXPECT_FALSE(victim->IsBuidEnd());
        }
        Drop(clone);
        Drop(figure);
        EXPECT_FALSE(Registered("stone", TypeTexture));
        if (victim) {
            EXPECT_EQ(victim->ReferenceCount(), 1);
            Drop(victim);
        }
        EXPECT_FALSE(Registered(c.name.c_str(), TypeTexture));
    }
}

// Each mesh's material field becomes the index of the first material with its hash, also among
// hundreds of materials and with a hash two materials share.
TEST_F(FigureResourceTest, MeshesResolveTheFirstMaterialOfTheirHash) {
    const uint32_t meshes = 600, materials = 257;
    FigureBuilder b = test::ManyMaterialsFigure(meshes, materials);
    std::string bytes = b.Build();
    // The last material takes material 3's hash: meshes that named either now mean material 3.
    test::PutU32(bytes, b.GetLayout().materials[materials - 1] + 32, test::ManyMaterialsHash(3));
    for (uint32_t i = 0; i < meshes; ++i) {
        const uint64_t field = b.GetLayout().mesh[i].record + 44;
        if (test::GetU32(bytes, field) == test::ManyMaterialsHash(materials - 1))
            test::PutU32(bytes, field, test::ManyMaterialsHash(3));
    }
    zorvoFigure* figure = Load("materials", bytes);
    ASSERT_TRUE(figure->IsBuidSuccess());
    ASSERT_EQ(figure->NumMeshes(), meshes);
    const auto* records = reinterpret_cast<const uint8_t*>(figure->GetHeader()->meshes);
    for (uint32_t i = 0; i < meshes; ++i) {
        uint32_t material;
        std::memcpy(&material, records + sizeof(FigureMesh) * i + 44, sizeof material);
        const uint32_t named = (i * 7919) % materials;
        EXPECT_EQ(material, named == materials - 1 ? 3u : named) << i;
    }
    Drop(figure);
}

TEST_F(FigureResourceTest, ADuplicateAnimationKeyIsSkipped) {
    FigureBuilder b = FigureBuilder::Standard();
    b.Animation(RotationAnimation(3, 1, 0.0f, 0));
    b.Animation(RotationAnimation(3, 1, 0.1f, GenerateNameHash("walk")));
    b.Animation(RotationAnimation(3, 1, 0.2f, GenerateNameHash("walk")));
    // Its hash is the base animation's key: it must not replace the base.
    b.Animation(RotationAnimation(3, 1, 0.3f, GenerateNameHash(".BaseAnime")));
    b.Animation(std::string()); // absent entry
    testing::internal::CaptureStdout();
    zorvoFigure* figure = Load("dupes", b.Build());
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(figure->IsBuidSuccess());
    EXPECT_NE(log.find("dupes"), std::string::npos);
    EXPECT_EQ(figure->NumAnimations(), 1);
    EXPECT_EQ(figure->NumEmbeddedAnimations(), 4);
    zorvoAnimator* walk = figure->GetEmbeddedAnimator(GenerateNameHash("walk"));
    ASSERT_NE(walk, nullptr);
    const uint8_t* table = reinterpret_cast<const uint8_t*>(figure->GetHeader()->animations);
    EXPECT_EQ(walk->GetAnimationSet(), LoadUnaligned<const void*>(table + 8));
    zorvoAnimator* base = figure->GetEmbeddedAnimator(GenerateNameHash(".BaseAnime"));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->GetAnimationSet(), LoadUnaligned<const void*>(table));
    Drop(figure);
    EXPECT_FALSE(Registered("dupes/1919845802", TypeAnimator));
}

TEST_F(FigureResourceTest, AFigureWithoutAnimationsIsPosedFromItsBasePose) {
    FigureBuilder b = FigureBuilder::Standard();
    zorvoFigure* figure = Load("still", b.Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    // Nothing has been posed yet, so the first query poses even without a change.
    EXPECT_TRUE(figure->CheckState(StatePoseChanged));
    EXPECT_EQ(figure->GetBindedAnimator(AnimatorSlotBase), nullptr);
    EXPECT_EQ(figure->NumAnimations(), -1);
    EXPECT_EQ(figure->NumEmbeddedAnimations(), -1);
    EXPECT_EQ(figure->GetEmbeddedAnimationName(0), nullptr);
    const float* head = figure->GetJointMatrix(2);
    ASSERT_NE(head, nullptr);
    // Chain root -> spine -> head, one unit up each.
    EXPECT_FLOAT_EQ(head[3], 0.0f);
    EXPECT_FLOAT_EQ(head[7], 2.0f);
    EXPECT_FLOAT_EQ(head[11], 0.0f);
    figure->SetPosition(Vec<3>(1.0f, 2.0f, 3.0f));
    ASSERT_EQ(figure->GetJointMatrix(2), head);
    EXPECT_FLOAT_EQ(head[3], 1.0f);
    EXPECT_FLOAT_EQ(head[7], 4.0f);
    EXPECT_FLOAT_EQ(head[11], 3.0f);
    // Lights and cameras point at this figure's joint matrices.
    // (The records lie at 4-byte boundaries: read them through the field helpers.)
    const auto* sources = reinterpret_cast<const uint8_t*>(figure->GetHeader()->envsrc);
    EXPECT_EQ(LoadField(sources, &EnvironmentSource::jointMatrix),
              reinterpret_cast<uint64_t>(head));
    EXPECT_EQ(LoadField(sources + sizeof(EnvironmentSource), &EnvironmentSource::jointMatrix), 0u);
    const auto* camera = reinterpret_cast<const uint8_t*>(figure->GetHeader()->cameras);
    EXPECT_EQ(LoadField(camera, &FigureCamera::jointMatrix), reinterpret_cast<uint64_t>(head));
    Drop(figure);
}

struct FailureRow {
    const char* name;
    _ErrorCode code;
    void (*mutate)(std::string& bytes, const FigureBuilder::Layout& layout);
};

TEST_F(FigureResourceTest, ARefusedFileMakesNothingAndAnswersEmpty) {
    const FailureRow rows[] = {
        {"version11", ErrFileVersion,
         [](std::string& s, const FigureBuilder::Layout&) { test::PutU32(s, 0, 11); }},
        {"version13", ErrFileVersion,
         [](std::string& s, const FigureBuilder::Layout&) { test::PutU32(s, 0, 13); }},
        {"no_skeleton", ErrInvalidFormat,
         [](std::string& s, const FigureBuilder::Layout&) { test::PutU64(s, 24, 0); }},
        {"unknown_material", ErrInvalidFormat,
         [](std::string& s, const FigureBuilder::Layout& l) {
             test::PutU32(s, l.mesh[0].record + 44, 12345);
         }},
        {"index_past_vertices", ErrInvalidFormat,
         [](std::string& s, const FigureBuilder::Layout& l) {
             test::PutU16(s, l.mesh[0].indices, 4);
         }},
        {"sampler_name_index", ErrInvalidFormat,
         [](std::string& s, const FigureBuilder::Layout& l) {
             test::PutU32(s, l.materials[0] + 40 + 24 + 8, 2);
         }},
        {"palette_entry", ErrInvalidFormat,
         [](std::string& s, const FigureBuilder::Layout& l) {
             test::PutU32(s, l.mesh[0].palette, 3);
         }},
        {"animation_misaligned", ErrInvalidFormat,
         [](std::string& s, const FigureBuilder::Layout& l) {
             test::PutU64(s, l.animations + 8, l.animationBlobs[1] + 4);
         }},
        {"truncated", ErrInvalidFormat,
         [](std::string& s, const FigureBuilder::Layout&) { s.resize(s.size() - 9); }},
    };
    const uint32_t skinWords[8] = {1};
    const std::string shaderName = ShaderName(skinWords, 2, 3);
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        FigureBuilder b = FigureBuilder::Standard();
        b.Animation(RotationAnimation(3, 1, 0.0f, 0));
        b.Animation(RotationAnimation(3, 1, 0.5f, GenerateNameHash("walk")));
        std::string bytes = b.Build();
        row.mutate(bytes, b.GetLayout());
        dir.WriteFile("bad.zorf", bytes);
        auto* figure = new zorvoFigure("bad");
        ASSERT_TRUE(Manager().AddResource(figure));
        // Built on the builder thread; the wait gives the code. (The build logs after it sets
        // the end bit, so the line is not looked for here.)
        Manager().BuildResource(figure);
        EXPECT_FALSE(figure->WaitBuild());
        EXPECT_EQ(figure->GetErrorCode(), row.code);
        for (const char* texture : {"t0", "tex1"}) EXPECT_FALSE(Registered(texture, TypeTexture));
        EXPECT_FALSE(Registered(shaderName.c_str(), TypeShader));
        EXPECT_FALSE(Registered("bad/815462986", TypeAnimator));
        EXPECT_FALSE(Registered("bad/1919845802", TypeAnimator));
        EXPECT_EQ(figure->GetHeader(), nullptr);
        EXPECT_EQ(figure->NumMeshes(), 0u);
        EXPECT_EQ(figure->NumAnimations(), 0);
        EXPECT_EQ(figure->NumEmbeddedAnimations(), 0);
        EXPECT_EQ(figure->GetMeshName(0), nullptr);
        EXPECT_EQ(figure->GetTextureName(0), nullptr);
        EXPECT_EQ(figure->GetMeshIndex(GenerateNameHash("body")), -1);
        EXPECT_EQ(figure->GetMaterialParam(0, "DiffuseColor"), nullptr);
        EXPECT_EQ(figure->GetShaderName(0), nullptr);
        EXPECT_EQ(figure->GetJointIndex(GenerateNameHash("head")), -1);
        float lo[3] = {7, 7, 7};
        float hi[3] = {7, 7, 7};
        figure->CalcAABBox(-1, lo, hi, 1);
        EXPECT_EQ(lo[0], 7.0f);
        figure->BindAnimator(AnimatorSlotBase, ".BaseAnime");
        figure->Step(0.5f);
        figure->Pose();
        figure->Render();
        DropBuilt(figure, "bad", TypeFigure);
        EXPECT_FALSE(Registered("bad", TypeFigure));
    }

    // On this thread the line is there when the build returns.
    std::string old = FigureBuilder::Standard().Build();
    test::PutU32(old, 0, 11);
    testing::internal::CaptureStdout();
    zorvoFigure* refused = Load("old", old);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("old : File version error. Please reconvert."), std::string::npos) << log;
    Drop(refused);

    // A missing file: the reader's code.
    auto* missing = new zorvoFigure("missing");
    ASSERT_TRUE(Manager().AddResource(missing));
    Manager().BuildResource(missing);
    EXPECT_FALSE(missing->WaitBuild());
    EXPECT_EQ(missing->GetErrorCode(), ErrFileNotFound);
    DropBuilt(missing, "missing", TypeFigure);
}

// ---------------------------------------------------------------------------------------------
// GPU upload.

GLint BufferSize(GLenum target, GLuint buffer) {
    GLint size = -1;
    glBindBuffer(target, buffer);
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    glBindBuffer(target, 0);
    return size;
}

TEST_F(FigureResourceTest, UploadReleaseAndRestore) {
    FigureBuilder b;
    b.Skeleton(test::SkeletonBlobBuilder({-1}).Build());
    FigureBuilder::Mesh big;
    big.numVertices = 70000;
    big.indices.clear();
    for (uint32_t i = 0; i < 70000; ++i) big.indices.push_back(i);
    big.materialHash = GenerateNameHash("m");
    big.palette = {0};
    b.AddMesh(big);
    FigureBuilder::Mesh small;
    small.materialHash = big.materialHash;
    small.palette = {0};
    b.AddMesh(small);
    FigureBuilder::Material material;
    material.nameHash = big.materialHash;
    b.AddMaterial(material);
    const uint32_t words[8] = {};
    CacheShader(ShaderName(words, 0, 1), kRigidVertex, kColorFragment);

    zorvoFigure* figure = Load("big", b.Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    EXPECT_EQ(figure->GetMeshInfo(0)->vertexBuffer, 0u); // not uploaded before the first wait
    ASSERT_TRUE(figure->WaitInitialize());
    const MeshInfo first = *figure->GetMeshInfo(0);
    ASSERT_NE(first.indexBuffer, 0u);
    EXPECT_EQ(BufferSize(GL_ELEMENT_ARRAY_BUFFER, first.indexBuffer), 280000);
    EXPECT_EQ(BufferSize(GL_ARRAY_BUFFER, first.vertexBuffer), 70000 * 12);
    EXPECT_EQ(BufferSize(GL_ELEMENT_ARRAY_BUFFER, figure->GetMeshInfo(1)->indexBuffer), 6);
    EXPECT_TRUE(glIsVertexArray(first.vertexArray));

    // A clone's Release deletes nothing.
    zorvoFigure* clone = CloneOf(figure);
    ASSERT_TRUE(clone->WaitInitialize());
    EXPECT_TRUE(clone->Release());
    EXPECT_FALSE(clone->IsInitializeEnd());
    EXPECT_TRUE(glIsBuffer(first.vertexBuffer));
    EXPECT_TRUE(glIsBuffer(first.indexBuffer));
    EXPECT_EQ(figure->GetMeshInfo(0)->vertexBuffer, first.vertexBuffer);

    // The original's Release deletes its buffers; the next wait uploads again.
    EXPECT_TRUE(figure->Release());
    EXPECT_FALSE(figure->IsInitializeEnd());
    EXPECT_FALSE(glIsBuffer(first.vertexBuffer));
    EXPECT_FALSE(glIsBuffer(first.indexBuffer));
    EXPECT_EQ(clone->GetMeshInfo(0)->vertexArray, 0u);
    rc->BeginPass(2);
    figure->Pose();
    figure->Render();
    const MeshInfo second = *figure->GetMeshInfo(0);
    EXPECT_NE(second.vertexBuffer, 0u);
    EXPECT_TRUE(glIsBuffer(second.indexBuffer));
    EXPECT_EQ(BufferSize(GL_ELEMENT_ARRAY_BUFFER, second.indexBuffer), 280000);
    clone->Restore();
    EXPECT_TRUE(clone->IsInitializeSuccess());
    EXPECT_EQ(clone->GetMeshInfo(0)->vertexArray, second.vertexArray);

    // The GL objects go with the last holder of the table, the clone here.
    Drop(figure);
    EXPECT_TRUE(glIsBuffer(second.vertexBuffer));
    Drop(clone);
    EXPECT_FALSE(glIsBuffer(second.vertexBuffer));
    EXPECT_FALSE(glIsVertexArray(second.vertexArray));

    // A figure deleted before its first render makes no GL objects.
    zorvoFigure* unseen = Load("big", b.Build());
    ASSERT_TRUE(unseen->IsBuidSuccess());
    for (uint32_t i = 0; i < 2; ++i) {
        const MeshInfo* info = unseen->GetMeshInfo(i);
        EXPECT_EQ(info->vertexBuffer | info->indexBuffer | info->vertexArray, 0u);
    }
    Drop(unseen);
}

// ---------------------------------------------------------------------------------------------
// Slots, blend trees and posing.

// A figure with a base animation and six embedded ones, "a1" to "a6".
std::string SevenAnimationFigure() {
    FigureBuilder b = FigureBuilder::Standard();
    b.Animation(MovingAnimation(3, 0));
    std::vector<std::string> names;
    for (int k = 1; k <= 6; ++k) {
        const std::string name = "a" + std::to_string(k);
        b.Animation(RotationAnimation(3, 1, 0.1f * k, GenerateNameHash(name.c_str())));
        names.push_back(name);
    }
    b.AllNames(names, {"root", "spine", "head"}, {"body", "ribbon"}, {"skin", "plain"});
    return b.Build();
}

TEST_F(FigureResourceTest, BoundSlotsSelectTheirTemplate) {
    zorvoFigure* figure = Load("slots", SevenAnimationFigure());
    ASSERT_TRUE(figure->IsBuidSuccess());
    zorvoAnimator* base = figure->GetBindedAnimator(AnimatorSlotBase);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(figure->GetBlendTreeMask(), 0u);
    EXPECT_EQ(figure->GetNumLeaves(), 1u);
    for (uint32_t mask = 0; mask < 64; ++mask) {
        SCOPED_TRACE(mask);
        for (int32_t slot = 1; slot <= 6; ++slot) {
            const std::string name = "a" + std::to_string(slot);
            if (mask & (1u << (slot - 1)))
                figure->BindAnimator(static_cast<AnimatorSlot>(slot), name.c_str());
            else
                figure->BindAnimator(static_cast<AnimatorSlot>(slot),
                                     static_cast<zorvoAnimator*>(nullptr));
        }
        const BlendTreeTemplate& shape = BlendTreeTemplates[mask];
        ASSERT_EQ(figure->GetBlendTreeMask(), mask);
        ASSERT_EQ(figure->GetNumLeaves(), 1u + std::popcount(mask));
        ASSERT_EQ(figure->GetNumLeaves(), shape.numLeaves);
        ASSERT_EQ(figure->GetNumBranches(), shape.numBranches);
        for (uint32_t k = 0; k < shape.numBranches; ++k) {
            const BlendTreeBranch& a = figure->GetBlendTreeBranches()[k];
            EXPECT_EQ(a.operation, shape.branches[k].operation);
            EXPECT_EQ(a.left, shape.branches[k].left);
            EXPECT_EQ(a.right, shape.branches[k].right);
        }
        // Leaf k is the k-th bound slot's animation, in slot order.
        const BlendTreeLeaf* leaves = figure->GetBlendTreeLeaves();
        EXPECT_EQ(leaves[0].animation, base->GetAnimationSet());
        uint32_t k = 1;
        for (int32_t slot = 1; slot <= 6; ++slot) {
            if (!(mask & (1u << (slot - 1)))) continue;
            EXPECT_EQ(
                leaves[k].animation,
                figure->GetBindedAnimator(static_cast<AnimatorSlot>(slot))->GetAnimationSet());
            ++k;
        }
        // Every tree evaluates.
        figure->SetBlendingWeight(0, 0.5f);
        figure->Pose();
        EXPECT_TRUE(figure->CheckState(StatePosed));
    }
    // The weights reach the branches the template names.
    figure->SetBlendingWeight(0, 0.25f);
    figure->SetBlendingWeight(1, 0.75f);
    figure->SetBlendingWeight(2, 1.0f);
    figure->Pose();
    const BlendTreeTemplate& full = BlendTreeTemplates[63];
    for (uint32_t w = 0; w < 3; ++w) {
        if (full.weightBranch[w] < 0) continue;
        EXPECT_EQ(figure->GetBlendTreeBranches()[full.weightBranch[w]].weight,
                  figure->GetBlendingWeight(w));
    }
    // Out-of-range slots and weights are ignored.
    figure->BindAnimator(static_cast<AnimatorSlot>(7), base);
    figure->BindAnimator(static_cast<AnimatorSlot>(-1), base);
    EXPECT_EQ(figure->GetBindedAnimator(static_cast<AnimatorSlot>(7)), nullptr);
    figure->SetBlendingWeight(3, 9.0f);
    EXPECT_EQ(figure->GetBlendingWeight(3), 0.0f);
    Drop(figure);
}

TEST_F(FigureResourceTest, PosingIsSkippedWhileNothingChanged) {
    zorvoFigure* figure = Load("idle", SevenAnimationFigure());
    ASSERT_TRUE(figure->IsBuidSuccess());
    figure->Pose();
    const uint32_t posed = figure->GetEvaluationCount();
    EXPECT_GE(posed, 1u);
    std::vector<float> before(figure->GetJointMatrix(0), figure->GetJointMatrix(0) + 36);

    figure->Step(0.0f);
    EXPECT_FALSE(figure->CheckState(StatePosed));
    figure->Pose();
    EXPECT_EQ(figure->GetEvaluationCount(), posed);
    EXPECT_TRUE(figure->CheckState(StatePosed));
    EXPECT_EQ(std::vector<float>(figure->GetJointMatrix(0), figure->GetJointMatrix(0) + 36),
              before);

    figure->SetBlendingWeight(0, figure->GetBlendingWeight(0));
    figure->Pose();
    EXPECT_EQ(figure->GetEvaluationCount(), posed);
    figure->SetBlendingWeight(0, figure->GetBlendingWeight(0) + 1e-3f);
    EXPECT_TRUE(figure->CheckState(StatePoseChanged));
    figure->Pose();
    EXPECT_EQ(figure->GetEvaluationCount(), posed + 1);

    // Moving time re-poses: the base animation moves joint 0 along x (30 units per second).
    figure->Step(0.5f);
    figure->Pose();
    EXPECT_EQ(figure->GetEvaluationCount(), posed + 2);
    EXPECT_NEAR(figure->GetJointMatrix(0)[3], 15.0f, 1e-3f);

    // Binding the same animator again re-poses even though its time did not move.
    figure->BindAnimator(AnimatorSlotBase, figure->GetBindedAnimator(AnimatorSlotBase));
    figure->Pose();
    EXPECT_EQ(figure->GetEvaluationCount(), posed + 3);
    Drop(figure);
}

TEST_F(FigureResourceTest, AnUnboundAnimatorLeavesNoStaleLeaf) {
    const std::string walk = MovingAnimation(3, GenerateNameHash("walk"));
    dir.WriteFile("walk.zora", walk);
    zorvoFigure* figure = Load("stale", FigureBuilder::Standard().Build());
    ASSERT_TRUE(figure->IsBuidSuccess());

    auto* animator = new zorvoAnimator("walk");
    ASSERT_TRUE(Manager().AddResource(animator));
    animator->Build();
    ASSERT_NE(animator->GetAnimationSet(), nullptr);
    figure->BindAnimator(AnimatorSlotBase, animator);
    animator->SetEvalTime(0.5f);
    figure->Pose();
    EXPECT_NEAR(figure->GetJointMatrix(0)[3], 15.0f, 1e-3f);

    figure->BindAnimator(AnimatorSlotBase, static_cast<zorvoAnimator*>(nullptr));
    EXPECT_EQ(figure->GetNumLeaves(), 0u);
    Drop(animator); // the stand-alone animator and its blob are gone
    EXPECT_FALSE(Registered("walk", TypeAnimator));
    figure->Pose();
    EXPECT_FLOAT_EQ(figure->GetJointMatrix(0)[3], 0.0f);
    EXPECT_FLOAT_EQ(figure->GetJointMatrix(2)[7], 2.0f);

    // A bound slot whose animator has no blob is left out; the others keep their own times.
    auto* empty = new zorvoAnimator("nothing_here");
    ASSERT_TRUE(Manager().AddResource(empty));
    testing::internal::CaptureStdout();
    empty->Build();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(empty->GetAnimationSet(), nullptr);
    figure->BindAnimator(AnimatorSlot1, empty);
    EXPECT_EQ(figure->GetNumLeaves(), 0u); // no base animation: no tree
    zorvoFigure* animated = Load("animated", SevenAnimationFigure());
    ASSERT_TRUE(animated->IsBuidSuccess());
    animated->BindAnimator(AnimatorSlot1, empty);
    animated->BindAnimator(AnimatorSlot2, "a2");
    EXPECT_EQ(animated->GetBlendTreeMask(), 2u);
    EXPECT_EQ(animated->GetNumLeaves(), 2u);
    empty->SetEvalTime(0.75f);
    animated->GetBindedAnimator(AnimatorSlot2)->SetEvalTime(0.25f);
    animated->GetBindedAnimator(AnimatorSlotBase)->SetEvalTime(0.5f);
    animated->Pose();
    EXPECT_FLOAT_EQ(animated->GetBlendTreeLeaves()[0].evalTime, 0.5f);
    EXPECT_FLOAT_EQ(animated->GetBlendTreeLeaves()[1].evalTime, 0.25f);

    Drop(animated);
    Drop(figure);
    Drop(empty);
}

TEST_F(FigureResourceTest, AnEmbeddedAnimatorKeepsItsFigureImageAlive) {
    zorvoFigure* owner = Load("owner", SevenAnimationFigure());
    zorvoFigure* player = Load("player", FigureBuilder::Standard().Build());
    ASSERT_TRUE(owner->IsBuidSuccess());
    ASSERT_TRUE(player->IsBuidSuccess());
    zorvoAnimator* base = owner->GetBindedAnimator(AnimatorSlotBase);
    player->BindAnimator(AnimatorSlotBase, base);
    Drop(owner);
    EXPECT_FALSE(Registered("owner", TypeFigure));
    base->SetEvalTime(0.5f);
    player->Pose();
    EXPECT_NEAR(player->GetJointMatrix(0)[3], 15.0f, 1e-3f);
    player->BindAnimator(AnimatorSlotBase, static_cast<zorvoAnimator*>(nullptr));
    Manager().DeleteDaemon();
    EXPECT_FALSE(Registered("owner/815462986", TypeAnimator));
    Drop(player);
}

TEST_F(FigureResourceTest, BoundingBoxModes) {
    FigureBuilder b = TwoQuadFigure(std::vector<float>{0, 1, 0, 1}.data());
    zorvoFigure* figure = Load("boxed", b.Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    figure->SetPosition(Vec<3>(100.0f, 0.0f, 0.0f));
    float lo[3], hi[3];
    figure->CalcAABBox(-1, lo, hi, 0);
    EXPECT_FLOAT_EQ(lo[0], -0.75f);
    EXPECT_FLOAT_EQ(hi[0], 0.75f);
    EXPECT_FLOAT_EQ(lo[1], -0.25f);
    EXPECT_FLOAT_EQ(hi[1], 0.25f);
    EXPECT_FLOAT_EQ(lo[2], 0.0f);
    EXPECT_FALSE(figure->CheckState(StatePosed)); // mode 0 leaves the figure unposed
    figure->CalcAABBox(-1, lo, hi, 1);
    EXPECT_FLOAT_EQ(lo[0], 99.25f);
    EXPECT_FLOAT_EQ(hi[0], 100.75f);
    EXPECT_FLOAT_EQ(hi[1], 0.25f);
    figure->CalcAABBox(0, lo, hi, -1);
    EXPECT_FLOAT_EQ(lo[0], -0.75f);
    EXPECT_FLOAT_EQ(hi[0], 0.75f);
    Drop(figure);

    // Bone bytes past the palette and zero weights are skipped, never read out of bounds.
    FigureBuilder odd = TwoQuadFigure(std::vector<float>{0, 1, 0, 1}.data());
    std::string bytes = odd.Build();
    const uint64_t vertices = odd.GetLayout().mesh[0].vertices;
    bytes[vertices + 12] = static_cast<char>(200); // vertex 0: bone 200
    bytes[vertices + 20 + 16] = 0;                 // vertex 1: weight 0
    zorvoFigure* skewed = Load("skewed", bytes);
    ASSERT_TRUE(skewed->IsBuidSuccess());
    skewed->CalcAABBox(-1, lo, hi, 1);
    EXPECT_FLOAT_EQ(lo[0], -0.75f);
    EXPECT_FLOAT_EQ(lo[1], -0.25f);
    Drop(skewed);
}

// ---------------------------------------------------------------------------------------------
// Drawing.

class FigureDrawTest : public FigureResourceTest {
protected:
    void SetUp() override {
        FigureResourceTest::SetUp();
        const uint32_t words[8] = {0x11};
        CacheShader(ShaderName(words, 2, 2), kSkinnedVertex, kColorFragment);
        CacheShader(ShaderName(words, 0, 1), kRigidVertex, kColorFragment);
    }
};

bool IsColor(const std::vector<int>& p, int r, int g, int b, int tolerance = 2) {
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
           std::abs(p[2] - b) <= tolerance;
}

TEST_F(FigureDrawTest, SkinnedMeshCoversItsPixelsAndFollowsItsJoint) {
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    zorvoFigure* still = Load("still", TwoQuadFigure(green).Build());
    ASSERT_TRUE(still->IsBuidSuccess());
    std::vector<uint8_t> pixels = Draw(still, 2);
    EXPECT_TRUE(IsColor(At(pixels, -0.5f, 0.0f), 0, 255, 0));
    EXPECT_TRUE(IsColor(At(pixels, 0.5f, 0.0f), 0, 255, 0));
    EXPECT_TRUE(IsColor(At(pixels, 0.0f, 0.0f), 0, 0, 0));
    EXPECT_TRUE(IsColor(At(pixels, 0.0f, 0.5f), 0, 0, 0));
    EXPECT_TRUE(IsColor(At(pixels, -0.9f, 0.9f), 0, 0, 0));
    int covered = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) covered += pixels[i + 1] > 128;
    // Two quads of 8 x 8 pixels each.
    EXPECT_EQ(covered, 128);
    Drop(still);

    // Joint 1 turned by 90 degrees about z: the right quad moves to the top.
    FigureBuilder b = TwoQuadFigure(green);
    b.Animation(RotationAnimation(2, 1, kPi * 0.5f, 0));
    zorvoFigure* turned = Load("turned", b.Build());
    ASSERT_TRUE(turned->IsBuidSuccess());
    pixels = Draw(turned, 2);
    EXPECT_TRUE(IsColor(At(pixels, -0.5f, 0.0f), 0, 255, 0));
    EXPECT_TRUE(IsColor(At(pixels, 0.5f, 0.0f), 0, 0, 0));
    EXPECT_TRUE(IsColor(At(pixels, 0.0f, 0.5f), 0, 255, 0));
    EXPECT_TRUE(IsColor(At(pixels, 0.0f, -0.5f), 0, 0, 0));
    Drop(turned);
}

// A figure whose sampler names no texture key loads without that texture and draws.
TEST_F(FigureDrawTest, AFigureWithoutATextureOfAnotherKeyDraws) {
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    zorvoFigure* figure = Load("unmapped", TwoQuadFigure(green, 2, "textures/wood.png").Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    Sampler sampler;
    std::memcpy(&sampler, figure->GetMaterialParam(0, "ColorMap")->value, sizeof sampler);
    EXPECT_EQ(sampler.texture, nullptr);
    const std::vector<uint8_t> pixels = Draw(figure, 2);
    int covered = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) covered += pixels[i + 1] > 128;
    EXPECT_EQ(covered, 128);
    Drop(figure);
}

TEST_F(FigureDrawTest, MeshAlphaChoosesThePassAndBlends) {
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    zorvoFigure* figure = Load("faded", TwoQuadFigure(green).Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    struct Row {
        float alpha;
        uint32_t pass;
        int g; // expected green of a covered pixel over the black clear
    };
    const Row rows[] = {
        {1.0f, 2, 255}, {1.0f, 4, 0},      {1.0f, 6, 255},    {0.5f, 2, 0},
        {0.5f, 4, 128}, {0.5f, 0xFF, 128}, {0.005f, 0xFF, 0}, {0.005f, 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "alpha " << row.alpha << " pass " << row.pass);
        figure->SetMeshAlpha(0, row.alpha);
        EXPECT_EQ(figure->GetMeshAlpha(0), row.alpha);
        const std::vector<uint8_t> pixels = Draw(figure, row.pass);
        EXPECT_TRUE(IsColor(At(pixels, -0.5f, 0.0f), 0, row.g, 0)) << At(pixels, -0.5f, 0.0f)[1];
    }
    // The material keeps its own alpha and blend state.
    float value[4];
    std::memcpy(value, figure->GetMaterialParam(0, "DiffuseColor")->value, sizeof value);
    EXPECT_EQ(value[3], 1.0f);
    uint32_t blend[4];
    const auto* states = reinterpret_cast<const FigureMaterialParam*>(
        reinterpret_cast<const uint8_t*>(figure->GetHeader()->mates) + sizeof(FigureMaterial) +
        sizeof(FigureMaterialParam));
    std::memcpy(blend, states->value, sizeof blend);
    EXPECT_EQ(states->key, 224u);
    EXPECT_EQ(blend[0], 0u);
    EXPECT_EQ(figure->GetMeshAlpha(5), 0.0f);
    Drop(figure);
}

TEST_F(FigureDrawTest, WireFrameRoundTripAndShaderChange) {
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    FigureBuilder b = TwoQuadFigure(green);
    FigureBuilder::Mesh strip;
    strip.numVertices = 4;
    strip.indices = {0, 1, 2, 3};
    strip.materialHash = GenerateNameHash("paint");
    strip.palette = {0};
    strip.flags = MeshFlagTriangleStrip;
    b.AddMesh(strip);
    zorvoFigure* figure = Load("wired", b.Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    EXPECT_EQ(figure->GetMeshParam(0)->primitiveMode, 4);
    EXPECT_EQ(figure->GetMeshParam(1)->primitiveMode, 5);
    for (uint32_t i = 0; i < 2; ++i) {
        figure->SetMeshWireFrame(i, true);
        EXPECT_TRUE(figure->GetMeshWireFrame(i));
        EXPECT_EQ(figure->GetMeshParam(i)->primitiveMode, 3);
        figure->SetMeshWireFrame(i, false);
        EXPECT_FALSE(figure->GetMeshWireFrame(i));
    }
    EXPECT_EQ(figure->GetMeshParam(0)->primitiveMode, 4);
    EXPECT_EQ(figure->GetMeshParam(1)->primitiveMode, 5);
    figure->SetMeshWireFrame(9, true);
    EXPECT_FALSE(figure->GetMeshWireFrame(9));

    // A new shader for the material: the meshes get it and vertex arrays for its attribute
    // locations, and still draw. A clone's change leaves the original's shaders and vertex
    // arrays alone.
    std::vector<uint8_t> pixels = Draw(figure, 2);
    EXPECT_TRUE(IsColor(At(pixels, 0.5f, 0.0f), 0, 255, 0));
    zorvoFigure* clone = CloneOf(figure);
    ASSERT_TRUE(clone->WaitInitialize());
    const uint32_t words[8] = {0x11, 0x2};
    CacheShader(ShaderName(words, 2, 2), kReorderedSkinnedVertex, kColorFragment);
    CacheShader(ShaderName(words, 0, 1), kRigidVertex, kColorFragment);
    zorvoShader* old = figure->GetMeshParam(0)->shader;
    const uint32_t sharedArray = figure->GetMeshInfo(0)->vertexArray;
    clone->SetShaderName(0, words);
    EXPECT_EQ(clone->GetShaderName(0)[1], 0x2u);
    EXPECT_EQ(figure->GetShaderName(0)[1], 0x0u);
    EXPECT_EQ(figure->GetMeshParam(0)->shader, old);
    EXPECT_EQ(figure->GetMeshInfo(0)->vertexArray, sharedArray);
    EXPECT_STREQ(clone->GetMeshParam(0)->shader->ResourceName(), ShaderName(words, 2, 2).c_str());
    for (zorvoFigure* f : {figure, clone}) {
        pixels = Draw(f, 2);
        EXPECT_TRUE(IsColor(At(pixels, 0.5f, 0.0f), 0, 255, 0));
        EXPECT_TRUE(IsColor(At(pixels, -0.5f, 0.0f), 0, 255, 0));
    }
    // The clone's own upload goes with Release and comes back with Restore.
    clone->Release();
    clone->Restore();
    pixels = Draw(clone, 2);
    EXPECT_TRUE(IsColor(At(pixels, 0.5f, 0.0f), 0, 255, 0));
    Drop(clone);

    figure->SetShaderName(0, words);
    EXPECT_NE(figure->GetMeshParam(0)->shader, old);
    EXPECT_STREQ(figure->GetMeshParam(0)->shader->ResourceName(), ShaderName(words, 2, 2).c_str());
    pixels = Draw(figure, 2);
    EXPECT_TRUE(IsColor(At(pixels, 0.5f, 0.0f), 0, 255, 0));
    EXPECT_TRUE(IsColor(At(pixels, -0.5f, 0.0f), 0, 255, 0));
    Drop(figure);
}

// The same skinning with explicit input locations: `first` for Position, then Indices and
// Weights.
std::string PlacedSkinnedVertex(int first) {
    const std::string skinned = kSkinnedVertex;
    std::string text = "#version 330\n";
    const char* const inputs[] = {"vec3 Position", "vec4 Indices", "vec4 Weights"};
    for (int i = 0; i < 3; ++i)
        text += "layout(location = " + std::to_string(first + i) + ") in " + inputs[i] + ";\n";
    return text + skinned.substr(skinned.find("uniform"));
}

int CoveredPixels(const std::vector<uint8_t>& pixels) {
    int covered = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) covered += pixels[i + 1] > 128;
    return covered;
}

// An original that changes its material's shader while clones share its vertex arrays: it draws
// from vertex arrays of its own, made for the new shader's attribute locations, and the shared
// ones stay as they were for the clone that keeps the old shader. Clones made after the change
// take the new shader and draw as well; Release and Restore keep every holder drawing, and each
// holder's own vertex arrays go with it.
TEST_F(FigureDrawTest, OriginalShaderChangeKeepsLiveClonesDrawing) {
    const uint32_t oldWords[8] = {0x11};
    const uint32_t newWords[8] = {0x11, 0x3};
    CacheShader(ShaderName(oldWords, 2, 2), PlacedSkinnedVertex(0).c_str(), kColorFragment);
    CacheShader(ShaderName(newWords, 2, 2), PlacedSkinnedVertex(5).c_str(), kColorFragment);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    zorvoFigure* figure = Load("changing", TwoQuadFigure(green).Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    zorvoFigure* before = CloneOf(figure);
    ASSERT_TRUE(before->WaitInitialize());
    EXPECT_EQ(CoveredPixels(Draw(before, 2)), 128);
    const MeshInfo shared = *figure->GetMeshInfo(0);
    ASSERT_NE(shared.vertexArray, 0u);
    EXPECT_EQ(figure->GetOwnMeshInfo(0), nullptr);

    figure->SetShaderName(0, newWords);
    EXPECT_STREQ(figure->GetMeshParam(0)->shader->ResourceName(),
                 ShaderName(newWords, 2, 2).c_str());
    EXPECT_STREQ(before->GetMeshParam(0)->shader->ResourceName(),
                 ShaderName(oldWords, 2, 2).c_str());
    EXPECT_EQ(figure->GetMeshInfo(0)->vertexArray, shared.vertexArray);
    EXPECT_TRUE(glIsVertexArray(shared.vertexArray));
    zorvoFigure* after = CloneOf(figure);
    ASSERT_TRUE(after->WaitInitialize());
    EXPECT_STREQ(after->GetMeshParam(0)->shader->ResourceName(),
                 ShaderName(newWords, 2, 2).c_str());

    zorvoFigure* const holders[] = {figure, before, after};
    const char* const holderNames[] = {"original", "clone before", "clone after"};
    auto drawAll = [&](const char* when) {
        for (int h = 0; h < 3; ++h) {
            SCOPED_TRACE(testing::Message() << holderNames[h] << ", " << when);
            EXPECT_EQ(CoveredPixels(Draw(holders[h], 2)), 128);
        }
    };
    auto ownArray = [](zorvoFigure* f) {
        const MeshInfo* own = f->GetOwnMeshInfo(0);
        return own ? own->vertexArray : 0u;
    };
    drawAll("after the change");
    // The shared arrays still follow the old shader: the new one's holders upload on their own.
    EXPECT_EQ(figure->GetMeshInfo(0)->vertexArray, shared.vertexArray);
    EXPECT_EQ(ownArray(before), 0u);
    const GLuint originalOwn = ownArray(figure);
    const GLuint afterOwn = ownArray(after);
    EXPECT_NE(originalOwn, 0u);
    EXPECT_NE(afterOwn, 0u);
    EXPECT_NE(originalOwn, afterOwn);

    // Release gives up every upload; Restore makes the shared arrays again for the original's
    // shader, which leaves the clone with the old one to upload on its own.
    for (zorvoFigure* f : holders) f->Release();
    for (GLuint name : {shared.vertexArray, originalOwn, afterOwn})
        EXPECT_FALSE(glIsVertexArray(name));
    for (zorvoFigure* f : holders) f->Restore();
    drawAll("after Release and Restore");
    EXPECT_EQ(ownArray(figure), 0u);
    EXPECT_EQ(ownArray(after), 0u);
    const GLuint beforeOwn = ownArray(before);
    const MeshInfo restored = *figure->GetMeshInfo(0);
    EXPECT_NE(beforeOwn, 0u);
    EXPECT_NE(beforeOwn, restored.vertexArray);

    // Each holder's own upload goes with it; the shared one with the last holder.
    const MeshInfo beforeInfo = *before->GetOwnMeshInfo(0);
    Drop(before);
    EXPECT_FALSE(glIsVertexArray(beforeInfo.vertexArray));
    EXPECT_FALSE(glIsBuffer(beforeInfo.vertexBuffer));
    EXPECT_TRUE(glIsVertexArray(restored.vertexArray));
    Drop(after);
    EXPECT_TRUE(glIsVertexArray(restored.vertexArray));
    EXPECT_EQ(CoveredPixels(Draw(figure, 2)), 128);
    Drop(figure);
    EXPECT_FALSE(glIsVertexArray(restored.vertexArray));
    for (GLuint name : {restored.vertexBuffer, restored.indexBuffer})
        EXPECT_FALSE(glIsBuffer(name));
}

} // namespace
