#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "../../fuzz/FigureWriterFuzzInput.h"
#include <zorvo/authoring/detail/FigureFileWriter.h>
#include <zorvo/authoring/zorvoEditableFigure.h>
#include <zorvo/authoring/zorvoFigureExportConfigManager.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoShaderDescriptor.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/FigureValidator.h>
#include <zorvo/scene/anim/SkeletonValidator.h>
#include <zorvo/scene/zorvoFigure.h>

#include "support/ChildProcess.h"
#include "support/GlScene.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using namespace zorvo::figureinput;
using zorvo::test::ChildOptions;
using zorvo::test::RunInChild;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class T>
T At(const std::string& bytes, uint64_t offset) {
    T v{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

FigureHeader HeaderOf(const std::string& bytes) { return At<FigureHeader>(bytes, 0); }

// Names of the files in `folder` other than `keep`.
std::vector<std::string> Others(const std::string& folder, const std::string& keep) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    return names;
}

void SetNamesOption(bool on) {
    zorvoFigureExportConfigManager::Instance().SetOptionInt("EXPORT_NAMES", on ? 1 : 0);
}

Joint MakeJoint(float angleZ, float x, float y, float z) {
    Joint j;
    j.rotation = Quat(0.0f, 0.0f, std::sin(angleZ / 2), std::cos(angleZ / 2));
    j.position = Vec<3>(x, y, z);
    j.position.w = 0.0f;
    return j;
}

const uint32_t kWords[8] = {1, 0, 0, 0, 0, 0, 0, 0};

class FigureFileWriterTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.gl = false, .root = dir.Path()}));
        SetNamesOption(false);
        figure = new zorvoEditableFigure("editable");
    }
    void TearDown() override {
        figure->ClearAll();
        delete figure;
        SetNamesOption(false);
        scene.End();
    }

    // One root joint, one material, one triangle of Position only.
    void OneJointFigure() {
        figure->AddJoint(-1, Joint(), false, "root");
        AddMaterialRecord(*figure, "mate", kWords, {FloatParam("DiffuseColor", 1, 1, 1, 1)},
                          {StateParam(224, 0)});
        EditableMesh* mesh =
            AddMeshRecord(*figure, "tri", "mate", {Attr(AttributePosition, 3)}, 3, 1, 2);
        for (uint32_t v = 0; v < 3; ++v) {
            const float p[3] = {float(v), float(v % 2), 0.5f};
            std::memcpy(VertexAt(*mesh, v, 0), p, 12);
            SetIndex(*mesh, v, v);
        }
    }

    // Saves, checks the file as the loader does and loads it; null when any step fails.
    zorvoFigure* SaveAndLoad(const char* name) {
        if (!figure->SaveFigure(name)) return nullptr;
        const std::string bytes = ReadAll(dir.Path() + name + ".zorf");
        EXPECT_EQ(ValidateFigureImage(bytes.data(), bytes.size()), ErrNone);
        auto* loaded = new zorvoFigure(name);
        EXPECT_TRUE(zorvoResourceManager::Instance().AddResource(loaded));
        loaded->Build();
        EXPECT_TRUE(loaded->IsBuidSuccess());
        return loaded;
    }
    void Drop(zorvoFigure* loaded) {
        if (!loaded) return;
        loaded->DecReference();
        while (zorvoResourceManager::Instance().DeleteDaemon()) {}
    }

    test::TempDir dir;
    test::GlScene scene;
    zorvoEditableFigure* figure = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Golden layouts.

TEST_F(FigureFileWriterTest, OneJointFigureLayout) {
    OneJointFigure();
    ASSERT_TRUE(figure->SaveFigure("hero"));
    const std::string bytes = ReadAll(dir.Path() + "hero.zorf");
    ASSERT_GE(bytes.size(), 256u);
    const FigureHeader h = HeaderOf(bytes);
    EXPECT_EQ(h.ver, 12u);
    EXPECT_EQ(h.skeleton, 96u);
    EXPECT_EQ(At<uint32_t>(bytes, 96), AnimSkeleton::Tag);
    EXPECT_EQ(At<uint32_t>(bytes, 100), 160u); // the one-root blob
    EXPECT_EQ(h.numAnimes, 0u);
    EXPECT_EQ(h.animations, 0u);
    EXPECT_EQ(h.numMeshes, 1u);
    EXPECT_EQ(h.meshes, 256u);
    const FigureMesh m = At<FigureMesh>(bytes, 256);
    EXPECT_EQ(m.vertexAttributes, 320u);
    EXPECT_EQ(m.vertices, 328u);
    EXPECT_EQ(m.indices, 364u);
    EXPECT_EQ(m.bonePaletteIndeces, 370u);
    EXPECT_EQ(m.numVerticies, 3u);
    EXPECT_EQ(m.numIndices, 3u);
    EXPECT_EQ(m.vertexFormatSize, 12u);
    EXPECT_EQ(m.numVertexAttributes, 1u);
    EXPECT_EQ(m.material, GenerateNameHash("mate"));
    EXPECT_EQ(h.numInbindPoses, 1u);
    EXPECT_EQ(h.inbindPoses, 384u); // the next multiple of 16
    EXPECT_EQ(h.mates, 432u);
    EXPECT_EQ(h.numMaterials, 1u);
    EXPECT_EQ(h.names, 0u);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(bytes.size(), 432u + 40 + 2 * 24);
    EXPECT_EQ(ValidateFigureImage(bytes.data(), bytes.size()), ErrNone);
    // No byte depends on memory contents: a second save is identical.
    ASSERT_TRUE(figure->SaveFigure("hero"));
    EXPECT_EQ(ReadAll(dir.Path() + "hero.zorf"), bytes);
}

TEST_F(FigureFileWriterTest, ExtensionIsAddedOnlyWhenMissing) {
    OneJointFigure();
    ASSERT_TRUE(figure->SaveFigure("hero.bin"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "hero.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "hero.bin.zorf"));
    std::filesystem::create_directory(dir.Path() + "a.b");
    ASSERT_TRUE(figure->SaveFigure("a.b/name"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "a.b/name.zorf"));
}

TEST_F(FigureFileWriterTest, NamesBlockOfThreeTexturePaths) {
    OneJointFigure();
    for (const char* path : {"a", "bb", "ccc"}) {
        TextureSource t;
        std::strcpy(t.path, path);
        figure->textureSources.push_back(t);
    }
    ASSERT_TRUE(figure->SaveFigure("names"));
    const std::string bytes = ReadAll(dir.Path() + "names.zorf");
    const FigureHeader h = HeaderOf(bytes);
    EXPECT_EQ(h.numTextures, 3u);
    EXPECT_EQ(h.nameSize, 32u);
    EXPECT_EQ(h.flags, 0u);
    ASSERT_NE(h.names, 0u);
    EXPECT_EQ(h.names % 8, 0u);
    EXPECT_EQ(At<uint32_t>(bytes, h.names), 12u);
    EXPECT_EQ(At<uint32_t>(bytes, h.names + 4), 14u);
    EXPECT_EQ(At<uint32_t>(bytes, h.names + 8), 17u);
    EXPECT_EQ(bytes.substr(h.names + 12, 9), std::string("a\0bb\0ccc\0", 9));
    // The rounding bytes are not written.
    EXPECT_EQ(h.names + 21, bytes.size());
    EXPECT_EQ(ValidateFigureImage(bytes.data(), bytes.size()), ErrNone);

    SetNamesOption(true);
    ASSERT_TRUE(figure->SaveFigure("names"));
    const std::string all = ReadAll(dir.Path() + "names.zorf");
    const FigureHeader ha = HeaderOf(all);
    EXPECT_EQ(ha.flags, FigureFlagAllNames);
    // Textures, the joint, the mesh, the material.
    EXPECT_EQ(At<uint32_t>(all, ha.names), 4u * 6);
    EXPECT_EQ(ValidateFigureImage(all.data(), all.size()), ErrNone);
}

TEST_F(FigureFileWriterTest, AClearedFigureIsTheHeaderAlone) {
    OneJointFigure();
    figure->ClearAll();
    ASSERT_TRUE(figure->SaveFigure("empty"));
    const std::string bytes = ReadAll(dir.Path() + "empty.zorf");
    ASSERT_EQ(bytes.size(), 96u);
    EXPECT_EQ(bytes, std::string("\x0c\0\0\0", 4) + std::string(92, '\0'));
}

TEST_F(FigureFileWriterTest, AFigureMadeByTheModelOperationsLoads) {
    figure->AddJoint(-1, Joint(), false, "root");
    figure->AddJoint(0, MakeJoint(0.2f, 0, 1, 0), false, "tip");
    zorvoShaderDescriptor descriptor;
    ASSERT_TRUE(figure->AddMaterial("plain", descriptor));
    ASSERT_TRUE(figure->AddMesh("quad", "plain"));
    const float positions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    ASSERT_TRUE(figure->SetMeshVertexValues(0, positions, 4, AttributePosition, 0, 1));
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(figure->SetMeshIndices(0, 0, indices, 2, 4, 1));
    zorvoFigure* loaded = SaveAndLoad("model");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->NumMeshes(), 1u);
    EXPECT_EQ(loaded->NumMaterials(), 1u);
    EXPECT_EQ(loaded->NumJoints(), 2);
    const FigureMesh m =
        LoadRecord<FigureMesh>(reinterpret_cast<const uint8_t*>(loaded->GetHeader()->meshes));
    EXPECT_EQ(m.numVerticies, 4u);
    EXPECT_EQ(m.numIndices, 6u);
    EXPECT_EQ(LoadUnaligned<float>(reinterpret_cast<const uint8_t*>(m.vertices) +
                                   2 * m.vertexFormatSize + 4),
              1.0f);
    Drop(loaded);
}

// A texture path is saved as given, whatever key it would form. Loaded back, a path that is no
// texture key (an extension or a ";n" suffix naming another type or instance) is logged once and
// its samplers get no texture, without touching the resource under that key; a texture key gets
// its texture; the figure loads either way.
TEST_F(FigureFileWriterTest, TexturePathsAreSavedAsGivenAndLoadByTheirKey) {
    struct Case {
        const char* path;
        bool key;
    };
    const Case cases[] = {
        {"textures/wood", true},    {"textures/wood.png", false}, {"wood.v2", false},
        {"textures/wood;2", false}, {"textures/wood.zori", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        figure->ClearAll();
        OneJointFigure();
        for (const char* path : {"stone", c.path}) {
            TextureSource t;
            std::strcpy(t.path, path);
            figure->textureSources.push_back(t);
        }
        AddMaterialRecord(*figure, "mapped", kWords,
                          {SamplerParam("ColorMap", 1), SamplerParam("StoneMap", 0),
                           SamplerParam("DetailMap", 1)},
                          {});
        // A texture of the key the path would form, were it taken as one.
        zorvoTexture* victim = c.key ? nullptr : new zorvoTexture(c.path);
        if (victim) {
            ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(victim));
        }

        const std::string name = "wood" + std::to_string(n++);
        testing::internal::CaptureStdout();
        zorvoFigure* loaded = SaveAndLoad(name.c_str());
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_NE(loaded, nullptr) << log;
        ASSERT_TRUE(loaded->IsBuidSuccess()) << log;
        EXPECT_STREQ(loaded->GetTextureName(1), c.path);
        const std::string line = name + " : texture name " + c.path + " ";
        size_t lines = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++lines;
        EXPECT_EQ(lines, c.key ? 0u : 1u) << log;

        auto textureOf = [&](const char* param) {
            Sampler sampler;
            std::memcpy(&sampler, loaded->GetMaterialParam(1, param)->value, sizeof sampler);
            return static_cast<zorvoResource*>(sampler.texture);
        };
        zorvoResourceManager& manager = zorvoResourceManager::Instance();
        zorvoResource* stone = manager.GetResource("stone", TypeTexture, 1);
        EXPECT_NE(stone, nullptr);
        EXPECT_EQ(textureOf("StoneMap"), stone);
        zorvoResource* named = manager.GetResource(c.path, TypeTexture, 1);
        if (c.key) {
            ASSERT_NE(named, nullptr);
            EXPECT_EQ(named->ReferenceCount(), 2);
        } else {
            EXPECT_EQ(named, victim);
            EXPECT_EQ(victim->ReferenceCount(), 1);
            EXPECT_FALSE(victim->IsBuidEnd());
        }
        EXPECT_EQ(textureOf("ColorMap"), c.key ? named : nullptr);
        EXPECT_EQ(textureOf("DetailMap"), c.key ? named : nullptr);
        Drop(loaded);
        if (victim) {
            victim->DecReference();
            while (manager.DeleteDaemon()) {}
        }
        EXPECT_EQ(manager.GetResource(c.path, TypeTexture, 1), nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Encodings.

struct Decoded {
    std::vector<VertexAttribute> records;
    std::string vertices;
    FigureMesh mesh{};
};

Decoded DecodeMesh(const std::string& bytes, uint32_t index) {
    const FigureHeader h = HeaderOf(bytes);
    Decoded d;
    d.mesh = At<FigureMesh>(bytes, h.meshes + 64ull * index);
    for (uint32_t a = 0; a < d.mesh.numVertexAttributes; ++a)
        d.records.push_back(At<VertexAttribute>(bytes, d.mesh.vertexAttributes + 8ull * a));
    d.vertices =
        bytes.substr(d.mesh.vertices, size_t(d.mesh.numVerticies) * d.mesh.vertexFormatSize);
    return d;
}

template <class T, size_t N>
std::vector<T> Values(const Decoded& d, uint32_t vertex, const VertexAttribute& r) {
    std::vector<T> out(N);
    std::memcpy(out.data(), d.vertices.data() + size_t(vertex) * d.mesh.vertexFormatSize + r.offset,
                sizeof(T) * N);
    return out;
}

TEST_F(FigureFileWriterTest, VertexEncodings) {
    figure->AddJoint(-1, Joint(), false, "root");
    figure->AddJoint(0, Joint(), false, "a");
    figure->AddJoint(0, Joint(), false, "b");
    AddMaterialRecord(*figure, "mate", kWords, {}, {StateParam(224, 0)}, 1);
    // Skin attributes first and a byte colour in the middle: each is read at its own offset.
    EditableMesh* mesh = AddMeshRecord(
        *figure, "m", "mate",
        {Attr(AttributeWeights, 4), Attr(AttributeIndices, 4, kInt), Attr(AttributePosition, 3),
         Attr(AttributeColor, 4, kUnsignedByte, 1), Attr(AttributeNormal, 3, kFloat, 1),
         Attr(AttributeTangent, 4, kFloat, 1), Attr(AttributeBinormal, 3, kFloat, 1),
         Attr(AttributeTexcoord0, 2), Attr(AttributeTexcoord1, 2), Attr(AttributeColor, 4),
         Attr(AttributePointSize, 1)},
        4, 2);
    struct Row {
        float weights[4];
        int32_t indices[4];
        float normal[3];
        float uv0[2];
        float uv1[2];
        float color[4];
    };
    const float nan = std::nanf("");
    const Row rows[4] = {
        {{0.5f, 0, 0, 0.5f},
         {1, -1, -1, 2},
         {1, 0, -1},
         {0.5f, -0.5f},
         {0.25f, 1.5f},
         {0.5f, 2.0f, -1.0f, 1.0f}},
        {{0.2f, 0.3f, 0.5f, 0}, {0, 1, 2, -1}, {2, -3, nan}, {1, -1}, {0, 0}, {0, 0, 0, 0}},
        {{nan, 1.0f, 0, 0}, {0, 2, -1, -1}, {0, 0, 1}, {0, 0}, {0, 0}, {1, 1, 1, 1}},
        // Index -1 with weight 0.3: the slot is dropped.
        {{0.7f, 0.3f, 0, 0}, {1, -1, -1, -1}, {0, 1, 0}, {0, 0}, {0, 0}, {0, 0, 0, 0}},
    };
    for (uint32_t v = 0; v < 4; ++v) {
        const Row& r = rows[v];
        std::memcpy(VertexAt(*mesh, v, 0), r.weights, 16);
        std::memcpy(VertexAt(*mesh, v, 1), r.indices, 16);
        const float p[3] = {float(v), 1, 2};
        std::memcpy(VertexAt(*mesh, v, 2), p, 12);
        const uint8_t bytes[4] = {uint8_t(10 + v), 20, 30, 40};
        std::memcpy(VertexAt(*mesh, v, 3), bytes, 4);
        std::memcpy(VertexAt(*mesh, v, 4), r.normal, 12);
        const float tangent[4] = {0.25f, -1.0f, 0.0f, -1.0f};
        std::memcpy(VertexAt(*mesh, v, 5), tangent, 16);
        const float binormal[3] = {0.0f, 0.5f, 1.5f};
        std::memcpy(VertexAt(*mesh, v, 6), binormal, 12);
        std::memcpy(VertexAt(*mesh, v, 7), r.uv0, 8);
        std::memcpy(VertexAt(*mesh, v, 8), r.uv1, 8);
        std::memcpy(VertexAt(*mesh, v, 9), r.color, 16);
        const float size = 3.0f + float(v);
        std::memcpy(VertexAt(*mesh, v, 10), &size, 4);
    }
    for (uint32_t i = 0; i < 6; ++i) SetIndex(*mesh, i, i % 4);

    ASSERT_TRUE(figure->SaveFigure("enc"));
    const std::string bytes = ReadAll(dir.Path() + "enc.zorf");
    ASSERT_EQ(ValidateFigureImage(bytes.data(), bytes.size()), ErrNone);
    const Decoded d = DecodeMesh(bytes, 0);

    // Records compact, in source order, Indices and Weights last.
    struct Expected {
        uint8_t id;
        uint16_t size, type, offset;
        uint8_t normalize;
    };
    const Expected expected[] = {
        {AttributePosition, 3, 0x1406, 0, 0},   {AttributeColor, 4, 0x1401, 12, 1},
        {AttributeNormal, 3, 0x1402, 16, 1},    {AttributeTangent, 4, 0x1402, 24, 1},
        {AttributeBinormal, 3, 0x1402, 32, 1},  {AttributeTexcoord0, 2, 0x1402, 40, 1},
        {AttributeTexcoord1, 2, 0x1406, 44, 0}, {AttributeColor, 4, 0x1401, 52, 1},
        {AttributePointSize, 1, 0x1406, 56, 0}, {AttributeIndices, 3, 0x1401, 60, 0},
        {AttributeWeights, 3, 0x1401, 64, 1},
    };
    ASSERT_EQ(d.records.size(), std::size(expected));
    for (size_t i = 0; i < d.records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.records[i].id, expected[i].id);
        EXPECT_EQ(d.records[i].size, expected[i].size);
        EXPECT_EQ(d.records[i].type, expected[i].type);
        EXPECT_EQ(d.records[i].offset, expected[i].offset);
        EXPECT_EQ(d.records[i].normalize, expected[i].normalize);
    }
    EXPECT_EQ(d.mesh.vertexFormatSize, 68u);
    EXPECT_EQ(d.mesh.numWeightsPerVertex, 3u);
    EXPECT_EQ(d.mesh.numSkinTransforms, 3u);

    const VertexAttribute& rPos = d.records[0];
    const VertexAttribute& rByteColor = d.records[1];
    const VertexAttribute& rNormal = d.records[2];
    const VertexAttribute& rTangent = d.records[3];
    const VertexAttribute& rBinormal = d.records[4];
    const VertexAttribute& rUV0 = d.records[5];
    const VertexAttribute& rUV1 = d.records[6];
    const VertexAttribute& rColor = d.records[7];
    const VertexAttribute& rSize = d.records[8];
    const VertexAttribute& rIndices = d.records[9];
    const VertexAttribute& rWeights = d.records[10];

    EXPECT_EQ((Values<float, 3>(d, 2, rPos)), (std::vector<float>{2, 1, 2}));
    EXPECT_EQ((Values<uint8_t, 4>(d, 1, rByteColor)), (std::vector<uint8_t>{11, 20, 30, 40}));
    // Normal (1, 0, -1); out-of-range and NaN components clamp (NaN to 0).
    EXPECT_EQ((Values<int16_t, 4>(d, 0, rNormal)), (std::vector<int16_t>{32767, 0, -32767, 0}));
    EXPECT_EQ((Values<int16_t, 4>(d, 1, rNormal)), (std::vector<int16_t>{32767, -32767, 0, 0}));
    EXPECT_EQ((Values<int16_t, 4>(d, 0, rTangent)),
              (std::vector<int16_t>{8191, -32767, 0, -32767}));
    EXPECT_EQ((Values<int16_t, 4>(d, 0, rBinormal)), (std::vector<int16_t>{0, 16383, 32767, 0}));
    EXPECT_EQ((Values<int16_t, 2>(d, 0, rUV0)), (std::vector<int16_t>{16383, -16383}));
    EXPECT_EQ((Values<int16_t, 2>(d, 1, rUV0)), (std::vector<int16_t>{32767, -32767}));
    // A texcoord channel with 1.5 in it is written as floats.
    EXPECT_EQ((Values<float, 2>(d, 0, rUV1)), (std::vector<float>{0.25f, 1.5f}));
    EXPECT_EQ((Values<uint8_t, 4>(d, 0, rColor)), (std::vector<uint8_t>{127, 255, 0, 255}));
    EXPECT_EQ((Values<float, 1>(d, 3, rSize)), (std::vector<float>{6.0f}));

    // Weights by largest remainder: every written weight within 1/255 of its joint's source
    // weight, the bytes adding up to round(255 x the weights of the joints used); unused slots
    // write index 0.
    const EditableMesh& converted = *figure->meshes[0];
    // NaN counts 0; index -1 with weight 0.3 is no influence, so 0.7f (0.69999999) alone.
    const uint32_t sums[4] = {255, 255, 255, 178};
    for (uint32_t v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        const std::vector<uint8_t> w = Values<uint8_t, 4>(d, v, rWeights);
        const std::vector<uint8_t> idx = Values<uint8_t, 4>(d, v, rIndices);
        uint32_t sum = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            sum += w[k];
            if (w[k] == 0) {
                EXPECT_EQ(idx[k], 0u) << "unused slot " << k;
                continue;
            }
            ASSERT_LT(idx[k], converted.paletteCount);
            const uint32_t joint = converted.palette[idx[k]];
            float want = 0.0f;
            for (uint32_t s = 0; s < 4; ++s)
                if (rows[v].indices[s] == int32_t(joint) && rows[v].weights[s] > 0.0f)
                    want += rows[v].weights[s];
            EXPECT_LT(std::fabs(w[k] / 255.0f - want), 1.0f / 255) << "slot " << k;
        }
        EXPECT_EQ(sum, sums[v]);
    }
    // 0.5 + 0.5 is 128 + 127, not 127 + 127.
    const std::vector<uint8_t> w0 = Values<uint8_t, 4>(d, 0, rWeights);
    EXPECT_EQ(std::max(w0[0], w0[1]), 128u);
    EXPECT_EQ(std::min(w0[0], w0[1]), 127u);
}

TEST_F(FigureFileWriterTest, IndexWidthFollowsTheVertexCount) {
    figure->AddJoint(-1, Joint(), false, "root");
    AddMaterialRecord(*figure, "mate", kWords, {}, {});
    for (uint32_t vertices : {65535u, 65536u}) {
        EditableMesh* mesh =
            AddMeshRecord(*figure, "m" + std::to_string(vertices), "mate",
                          {Attr(AttributePosition, 3)}, vertices, 1, vertices == 65535u ? 4 : 2);
        SetIndex(*mesh, 0, 0);
        SetIndex(*mesh, 1, vertices == 65535u ? 65534 : 1);
        SetIndex(*mesh, 2, 2);
    }
    ASSERT_TRUE(figure->SaveFigure("widths"));
    const std::string bytes = ReadAll(dir.Path() + "widths.zorf");
    ASSERT_EQ(ValidateFigureImage(bytes.data(), bytes.size()), ErrNone);
    const Decoded a = DecodeMesh(bytes, 0), b = DecodeMesh(bytes, 1);
    EXPECT_EQ(At<uint16_t>(bytes, a.mesh.indices + 2), 65534u);
    EXPECT_EQ(b.mesh.bonePaletteIndeces - b.mesh.indices, 12u); // three 32-bit indices
    EXPECT_EQ(At<uint32_t>(bytes, b.mesh.indices + 4), 1u);
}

// ---------------------------------------------------------------------------------------------
// Refusals: false, the log line, the old file byte for byte, no temporary file.

struct Refusal {
    const char* name;
    const char* message;
    void (*mutate)(zorvoEditableFigure&);
    const char* path = "target";
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

void ExpectRefused(zorvoEditableFigure& figure, const test::TempDir& dir, const Refusal& r) {
    SCOPED_TRACE(r.name);
    const std::string file = std::string(r.path) + ".zorf";
    const std::string old = "old contents";
    const std::string target = dir.WriteFile(file, old);
    testing::internal::CaptureStdout();
    const bool saved = figure.SaveFigure(r.path);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(saved);
    EXPECT_NE(log.find(r.message), std::string::npos) << log;
    EXPECT_EQ(ReadAll(target), old);
    const std::string folder = std::filesystem::path(target).parent_path().string();
    EXPECT_TRUE(Others(folder, std::filesystem::path(target).filename().string()).empty());
    std::vector<uint8_t> memory;
    EXPECT_FALSE(FigureFileWriter::SaveFigureToMemory(figure, memory));
}

const Refusal kRefusals[] = {
    {"index past the vertices", "index not below numVertices",
     [](zorvoEditableFigure& f) { SetIndex(*f.meshes[0], 2, 3); }},
    {"index data short", "index data shorter",
     [](zorvoEditableFigure& f) { f.meshes[0]->numTriangles = 2; }},
    {"missing material", "no material",
     [](zorvoEditableFigure& f) { f.meshes[0]->materialNameHash = 77; }},
    {"palette joint past the skeleton", "palette joint",
     [](zorvoEditableFigure& f) {
         EditableMesh& m = *f.meshes[0];
         m.paletteCount = 1;
         m.palette = static_cast<uint32_t*>(std::malloc(4));
         m.palette[0] = 1;
     }},
    {"151-joint palette", "numSkinTransforms over 150",
     [](zorvoEditableFigure& f) {
         for (int j = 1; j < 151; ++j) f.AddJoint(0, Joint(), false, "j");
         EditableMesh& m = *f.meshes[0];
         m.paletteCount = 151;
         m.palette = static_cast<uint32_t*>(std::malloc(4 * 151));
         for (uint32_t k = 0; k < 151; ++k) m.palette[k] = k;
     }},
    {"256-byte texture path", "is 256 bytes",
     [](zorvoEditableFigure& f) {
         TextureSource t;
         std::memset(t.path, 'p', 256);
         f.textureSources.push_back(t);
     }},
    {"names over 65535 bytes", "nameSize",
     [](zorvoEditableFigure& f) {
         TextureSource t;
         std::memset(t.path, 'q', 250);
         for (int i = 0; i < 270; ++i) f.textureSources.push_back(t);
     }},
    {"65536 lights", "numEnvironmentSources is 65536",
     [](zorvoEditableFigure& f) { f.lights.resize(65536); }},
    {"65536 cameras", "numCameras is 65536",
     [](zorvoEditableFigure& f) { f.cameras.resize(65536); }},
    {"lamp slot", "a lamp slot",
     [](zorvoEditableFigure& f) {
         EnvironmentSource s{};
         s.type = EnvironmentPointLamp;
         s.slot = 7;
         f.lights.push_back(s);
     }},
    {"sampler of a missing texture", "samples texture 0 of 0",
     [](zorvoEditableFigure& f) {
         AddMaterialRecord(f, "textured", kWords, {SamplerParam("ColorMap", 0)}, {});
     }},
    {"parent 99", "skeleton cannot be exported",
     [](zorvoEditableFigure& f) { f.AddJoint(99, Joint(), false, "bad"); }},
    {"parent -2", "skeleton cannot be exported",
     [](zorvoEditableFigure& f) { f.AddJoint(-2, Joint(), false, "bad"); }},
    {"circular parents", "skeleton cannot be exported",
     [](zorvoEditableFigure& f) {
         f.AddJoint(2, Joint(), false, "x");
         f.AddJoint(1, Joint(), false, "y");
     }},
    {"short joint lists", "skeleton cannot be exported",
     [](zorvoEditableFigure& f) {
         f.editSkeleton->jointNames.clear();
         f.editSkeleton->parents.clear();
     }},
    {"16384 joints", "skeleton cannot be exported",
     [](zorvoEditableFigure& f) {
         for (int j = 1; j < 16384; ++j) f.AddJoint(j - 1, Joint(), false, "j");
     }},
    {"path with ..", "Cannot open file ../x for writing.", [](zorvoEditableFigure&) {}, "../x"},
    {"backslash path with ..", "Cannot open file a\\..\\x for writing.",
     [](zorvoEditableFigure&) {}, "a\\..\\x"},
};

// One test per row, so the rows run side by side.
class FigureFileWriterRefusalTest : public FigureFileWriterTest,
                                    public testing::WithParamInterface<Refusal> {};

TEST_P(FigureFileWriterRefusalTest, LeavesTheTargetAlone) {
    const Refusal& r = GetParam();
    OneJointFigure();
    r.mutate(*figure);
    if (std::string(r.path).find("..") != std::string::npos) {
        // Nothing may be touched: the target is not even looked at.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(figure->SaveFigure(r.path));
        EXPECT_NE(testing::internal::GetCapturedStdout().find(r.message), std::string::npos);
        return;
    }
    ExpectRefused(*figure, dir, r);
}

INSTANTIATE_TEST_SUITE_P(Rows, FigureFileWriterRefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST_F(FigureFileWriterTest, CountsAtTheirLimitsAreWritten) {
    OneJointFigure();
    figure->cameras.resize(65535);
    EnvironmentSource s{};
    s.type = EnvironmentAmbient;
    figure->lights.assign(65535, s);
    ASSERT_TRUE(figure->SaveFigure("limits"));
    const std::string bytes = ReadAll(dir.Path() + "limits.zorf");
    EXPECT_EQ(HeaderOf(bytes).numCameras, 65535u);
    EXPECT_EQ(HeaderOf(bytes).numEnvironmentSources, 65535u);
    EXPECT_EQ(ValidateFigureImage(bytes.data(), bytes.size()), ErrNone);
}

TEST_F(FigureFileWriterTest, PathLengthCountsTheExtension) {
    OneJointFigure();
    // The resolved path (root, name and ".zorf") may take 259 characters, not 260.
    const size_t room = 259 - dir.Path().size() - 5;
    const std::string fits(room, 'f');
    ASSERT_TRUE(figure->SaveFigure(fits.c_str()));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + fits + ".zorf"));
    const std::string over = fits + "g";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(figure->SaveFigure(over.c_str()));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Error: Cannot open file " + over + " for writing.\n"), std::string::npos);
    EXPECT_EQ(Others(dir.Path(), fits + ".zorf").size(), 0u);
}

// A writable file in a read-only folder is written in place; a new file there, a read-only file
// and a write that fails are refused and change nothing.
TEST_F(FigureFileWriterTest, ReadOnlyFolderTargetAndWriteFailure) {
    OneJointFigure();
    ::chmod(dir.Path().c_str(), 0755);
    const std::string locked = dir.Path() + "locked/";
    const std::string open = dir.Path() + "open/";
    dir.WriteFile("locked/hero.zorf", "old hero");
    dir.WriteFile("open/ro.zorf", "old ro");
    dir.WriteFile("open/big.zorf", "old big");
    ::chmod((locked + "hero.zorf").c_str(), 0666);
    ::chmod(locked.c_str(), 0555);
    ::chmod(open.c_str(), 0777);
    ::chmod((open + "ro.zorf").c_str(), 0444);
    ::chmod((open + "big.zorf").c_str(), 0666);

    struct Case {
        const char* path;
        ChildOptions options;
        const char* message; // null: saved
    };
    const Case cases[] = {
        {"locked/hero", {0, true}, nullptr},
        {"locked/new", {0, true}, "Error: Cannot open file locked/new for writing.\n"},
        {"open/ro", {0, true}, "Error: Cannot open file open/ro for writing.\n"},
        // A write that fails with EFBIG part way.
        {"open/big", {200, false}, "Error: Cannot write file open/big.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string logFile = open + "log.txt";
        const int code = RunInChild(c.options, [&] {
            std::FILE* log = std::freopen(logFile.c_str(), "w", stdout);
            const bool saved = figure->SaveFigure(c.path);
            std::fflush(stdout);
            (void)log;
            return saved == !c.message ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
        if (c.message) {
            EXPECT_NE(ReadAll(logFile).find(c.message), std::string::npos) << ReadAll(logFile);
        }
        std::filesystem::remove(logFile);
    }
    const std::string hero = ReadAll(locked + "hero.zorf");
    EXPECT_EQ(ValidateFigureImage(hero.data(), hero.size()), ErrNone);
    EXPECT_EQ(ReadAll(open + "ro.zorf"), "old ro");
    EXPECT_EQ(ReadAll(open + "big.zorf"), "old big");
    EXPECT_EQ(Others(locked, "hero.zorf").size(), 0u);
    std::vector<std::string> left = Others(open, "ro.zorf");
    EXPECT_EQ(left, std::vector<std::string>{"big.zorf"});
    ::chmod(locked.c_str(), 0755);
}

// A target that cannot be written is refused before the file is built: the open failure is
// what the caller reads, not a complaint of the build about the figure.
TEST_F(FigureFileWriterTest, AReadOnlyTargetIsRefusedBeforeTheBuild) {
    OneJointFigure();
    SetIndex(*figure->meshes[0], 2, 3); // the build would refuse this index
    ::chmod(dir.Path().c_str(), 0755);
    const std::string open = dir.Path() + "open/";
    dir.WriteFile("open/ro.zorf", "old ro");
    ::chmod(open.c_str(), 0777);
    ::chmod((open + "ro.zorf").c_str(), 0444);
    const std::string logFile = open + "log.txt";
    const int code = RunInChild({0, true}, [&] {
        std::FILE* log = std::freopen(logFile.c_str(), "w", stdout);
        const bool saved = figure->SaveFigure("open/ro");
        std::fflush(stdout);
        (void)log;
        return saved ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadAll(logFile), "Error: Cannot open file open/ro for writing.\n");
    EXPECT_EQ(ReadAll(open + "ro.zorf"), "old ro");
}

// ---------------------------------------------------------------------------------------------
// Animations.

TEST_F(FigureFileWriterTest, AnimationTableListsTheBlobsWritten) {
    SetNamesOption(true);
    struct Further {
        const char* name;
        bool fails;
    };
    struct Case {
        const char* name;
        bool baseFails;
        std::vector<Further> further;
        uint16_t numAnimes;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"all", false, {{"walk", false}, {"run", false}}, 3, {"walk", "run"}},
        {"middle fails",
         false,
         {{"walk", false}, {"run", true}, {"jump", false}},
         3,
         {"walk", "jump"}},
        {"base fails", true, {{"walk", false}, {"run", false}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        figure->ClearAll();
        OneJointFigure();
        figure->AddJoint(0, MakeJoint(0.1f, 0, 1, 0), false, "child");
        const ::zorvo::Skeleton& s = *figure->editSkeleton;
        figure->baseAnimation = MakeAnimation(s, 4, 0, c.baseFails);
        for (size_t i = 0; i < c.further.size(); ++i) {
            figure->animations.push_back(MakeAnimation(s, 4, uint32_t(i + 1), c.further[i].fails));
            figure->animationNames.push_back(c.further[i].name);
        }
        testing::internal::CaptureStdout();
        zorvoFigure* loaded = SaveAndLoad("anims");
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_NE(loaded, nullptr);
        if (c.further.size() == 3) {
            EXPECT_NE(log.find("\"run\" does not compile"), std::string::npos);
        }
        const std::string bytes = ReadAll(dir.Path() + "anims.zorf");
        const FigureHeader h = HeaderOf(bytes);
        EXPECT_EQ(h.numAnimes, c.numAnimes);
        if (c.numAnimes) {
            // The table follows the skeleton blob; the first blob follows the table.
            EXPECT_EQ(h.animations, 96u + At<uint32_t>(bytes, 100));
            EXPECT_EQ(At<uint64_t>(bytes, h.animations), h.animations + 32);
            EXPECT_EQ(At<uint32_t>(bytes, h.animations + 32 + 92), 0u); // base: no name hash
            for (uint32_t k = 1; k < c.numAnimes; ++k) {
                const uint64_t blob = At<uint64_t>(bytes, h.animations + 8ull * k);
                EXPECT_NE(blob, 0u);
                EXPECT_EQ(At<uint32_t>(bytes, blob + 92), GenerateNameHash(c.names[k - 1].c_str()));
            }
        } else {
            EXPECT_EQ(h.animations, 0u);
        }
        EXPECT_EQ(loaded->NumEmbeddedAnimations(), int32_t(c.numAnimes) - 1);
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_STREQ(loaded->GetEmbeddedAnimationName(uint32_t(i)), c.names[i].c_str());
        EXPECT_STREQ(loaded->GetJointName(0), "root");
        EXPECT_STREQ(loaded->GetJointName(1), "child");
        EXPECT_STREQ(loaded->GetMeshName(0), "tri");
        EXPECT_STREQ(loaded->GetMaterialName(0), "mate");
        Drop(loaded);
    }
}

// The three saves replace files through the atomic writer: a link to a private file stays a
// link, and the file it names is rewritten and stays private.
TEST_F(FigureFileWriterTest, SavesThroughALinkKeepTheLinkAndTheMode) {
    OneJointFigure();
    figure->baseAnimation = MakeAnimation(*figure->editSkeleton, 5, 0, false);
    struct Case {
        const char* file;
        bool (*save)(zorvoEditableFigure&);
    };
    const Case cases[] = {
        {"hero.zorf", [](zorvoEditableFigure& f) { return f.SaveFigure("hero"); }},
        {"walk.zora", [](zorvoEditableFigure& f) { return f.SaveAnimation("walk.zora"); }},
        {"bones.bin", [](zorvoEditableFigure& f) { return f.SaveSkeleton("bones.bin"); }},
    };
    for (const Case& c : cases) {
        const std::string real = dir.WriteFile(std::string("real/") + c.file, "old");
        ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        const std::string link = dir.Path() + c.file;
        std::filesystem::create_symlink(std::string("real/") + c.file, link);
        ASSERT_TRUE(c.save(*figure)) << c.file;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.file;
        const std::string bytes = ReadAll(real);
        EXPECT_GT(bytes.size(), 3u) << c.file;
        EXPECT_EQ(ReadAll(link), bytes) << c.file;
        struct stat st {};
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.file;
    }
}

TEST_F(FigureFileWriterTest, SaveAnimationWritesTheBaseBlob) {
    OneJointFigure();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(figure->SaveAnimation("walk.zora")); // no base animation
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "walk.zora"));

    figure->baseAnimation = MakeAnimation(*figure->editSkeleton, 5, 0, false);
    ASSERT_TRUE(figure->SaveAnimation("walk.zora"));
    const std::string blob = ReadAll(dir.Path() + "walk.zora");
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(ValidateAnimationBlob(blob.data(), blob.size()), 0u);
    EXPECT_EQ(At<uint32_t>(blob, 92), 0u);

    // A compile failure leaves the old file; so does a path with "..".
    figure->baseAnimation->framePeriod = 0.0f;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(figure->SaveAnimation("walk.zora"));
    EXPECT_FALSE(figure->SaveAnimation("../walk.zora"));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Error: Cannot open file ../walk.zora for writing.\n"), std::string::npos);
    EXPECT_EQ(ReadAll(dir.Path() + "walk.zora"), blob);
    EXPECT_EQ(Others(dir.Path(), "walk.zora").size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Round trip: the loader reads back what the model holds.

using Matrix = std::array<double, 12>; // 3 x 4, row by row

Matrix FromJoint(const Joint& j) {
    float m[12];
    j.JointMatrix(m);
    Matrix r;
    for (int i = 0; i < 12; ++i) r[i] = m[i];
    return r;
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) {
            double v = k == 3 ? a[4 * i + 3] : 0.0;
            for (int j = 0; j < 3; ++j) v += a[4 * i + j] * b[4 * j + k];
            r[4 * i + k] = v;
        }
    return r;
}

// The inverse of a rigid transform.
Matrix InverseRigid(const Matrix& m) {
    Matrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[4 * i + j] = m[4 * j + i];
    for (int i = 0; i < 3; ++i)
        r[4 * i + 3] = -(r[4 * i] * m[3] + r[4 * i + 1] * m[7] + r[4 * i + 2] * m[11]);
    return r;
}

void Apply(const Matrix& m, const float* p, double* out) {
    for (int i = 0; i < 3; ++i)
        out[i] = m[4 * i] * p[0] + m[4 * i + 1] * p[1] + m[4 * i + 2] * p[2] + m[4 * i + 3];
}

class RoundTrip : public FigureFileWriterTest {
protected:
    // A chain root-spine-arm-hand and two star joints on the root, 10 m from the origin,
    // in-bind poses the inverse of the bind pose.
    void BuildSkeleton() {
        const int parents[6] = {-1, 0, 1, 2, 0, 0};
        const char* names[6] = {"root", "spine", "arm", "hand", "left", "right"};
        for (int j = 0; j < 6; ++j) {
            const Joint joint =
                j == 0 ? MakeJoint(0.3f, 10, 0, 0) : MakeJoint(0.1f * j, 0, 0.5f, 0);
            figure->AddJoint(parents[j], joint, j == 5, names[j]);
            world.push_back(parents[j] < 0 ? FromJoint(joint)
                                           : Multiply(world[size_t(parents[j])], FromJoint(joint)));
        }
        for (int j = 0; j < 6; ++j) {
            const Matrix inv = InverseRigid(world[size_t(j)]);
            for (int i = 0; i < 12; ++i) figure->inbindPoses[12 * j + i] = float(inv[size_t(i)]);
        }
        ::zorvo::Skeleton& s = *figure->editSkeleton;
        s.userChannels.resize(2);
        s.userChannels[0] = UserChannel{GenerateNameHash("hand"), GenerateNameHash("grip"), 1, 0};
        s.userChannels[1] = UserChannel{GenerateNameHash("root"), GenerateNameHash("glow"), 0, 1};
        s.numUserChannels = 2;
    }

    std::vector<Matrix> world;
};

TEST_F(RoundTrip, EverySectionReadsBack) {
    SetNamesOption(true);
    BuildSkeleton();
    TextureSource tex;
    std::strcpy(tex.path, "tex/checker");
    figure->textureSources.push_back(tex);
    AddMaterialRecord(*figure, "skin", kWords, {FloatParam("DiffuseColor", 1, 0.5f, 0.25f, 1)},
                      {StateParam(224, 0)}, 1);
    AddMaterialRecord(
        *figure, "cloth", kWords,
        {FloatParam("DiffuseColor", 0.5f, 0.5f, 0.5f, 1), SamplerParam("ColorMap", 0, 0x249, 0)},
        {StateParam(224, 1)}, 1, 4);

    // All seven attributes, skinned to several joints with weights in odd slots.
    const uint32_t nv = 48;
    EditableMesh* body =
        AddMeshRecord(*figure, "body", "skin",
                      {Attr(AttributePosition, 3), Attr(AttributeNormal, 3, kFloat, 1),
                       Attr(AttributeTangent, 4, kFloat, 1), Attr(AttributeTexcoord0, 2),
                       Attr(AttributeColor, 4, kFloat, 1), Attr(AttributeIndices, 4, kInt),
                       Attr(AttributeWeights, 4)},
                      nv, 16);
    for (uint32_t v = 0; v < nv; ++v) {
        const float p[3] = {10.0f + 0.1f * float(v % 7), 0.2f * float(v % 5), 0.05f * float(v)};
        const float len = std::sqrt(1.0f + 0.04f * float(v % 3) * float(v % 3));
        const float n[3] = {1.0f / len, 0.2f * float(v % 3) / len, 0.0f};
        const float t[4] = {0.0f, 0.6f, 0.8f, v % 2 ? 1.0f : -1.0f};
        const float uv[2] = {float(v) / float(nv), -0.5f};
        const float c[4] = {0.1f * float(v % 10), 0.5f, 1.0f, 0.25f};
        const int32_t j0 = int32_t(v % 6), j1 = int32_t((v + 3) % 6);
        const int32_t idx[4] = {j0, -1, -1, j1};
        const float a = 0.25f + 0.5f * float(v % 3) / 2.0f;
        const float w[4] = {a, 0.0f, 0.0f, 1.0f - a};
        std::memcpy(VertexAt(*body, v, 0), p, 12);
        std::memcpy(VertexAt(*body, v, 1), n, 12);
        std::memcpy(VertexAt(*body, v, 2), t, 16);
        std::memcpy(VertexAt(*body, v, 3), uv, 8);
        std::memcpy(VertexAt(*body, v, 4), c, 16);
        std::memcpy(VertexAt(*body, v, 5), idx, 16);
        std::memcpy(VertexAt(*body, v, 6), w, 16);
    }
    for (uint32_t i = 0; i < 48; ++i) SetIndex(*body, i, (i * 7) % nv);
    // 70,000 vertices: 32-bit indices in the file.
    const uint32_t big = 70000;
    EditableMesh* large =
        AddMeshRecord(*figure, "large", "cloth",
                      {Attr(AttributePosition, 3), Attr(AttributeTexcoord0, 2)}, big, big / 2);
    for (uint32_t v = 0; v < big; ++v) {
        const float p[3] = {float(v), 1.0f, 2.0f};
        const float uv[2] = {float(v % 100) / 100.0f, 0.5f};
        std::memcpy(VertexAt(*large, v, 0), p, 12);
        std::memcpy(VertexAt(*large, v, 1), uv, 8);
    }
    for (uint32_t i = 0; i < 3 * (big / 2); ++i) SetIndex(*large, i, (i * 13) % big);
    EditableMesh* strip =
        AddMeshRecord(*figure, "strip", "cloth", {Attr(AttributePosition, 3)}, 6, 4, 2);
    strip->primitiveType = 5;
    for (uint32_t i = 0; i < 12; ++i) SetIndex(*strip, i, i % 6);

    EnvironmentSource lamp{};
    lamp.type = EnvironmentPointLamp;
    lamp.slot = 1;
    lamp.jointNameHash = GenerateNameHash("hand");
    lamp.color[0] = 1.0f;
    lamp.intensity = 2.0f;
    lamp.position[1] = 3.0f;
    lamp.range = 7.0f;
    EnvironmentSource sun{};
    sun.type = EnvironmentDirectionalLamp;
    sun.slot = 2;
    sun.direction[2] = -1.0f;
    figure->lights = {lamp, sun};
    FigureCamera camera{};
    camera.jointNameHash = GenerateNameHash("arm");
    camera.fieldOfView = 40.0f;
    camera.aspectRate = 1.5f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 300.0f;
    figure->cameras = {camera};

    const ::zorvo::Skeleton& s = *figure->editSkeleton;
    figure->baseAnimation = MakeAnimation(s, 6, 0, false);
    figure->animations = {MakeAnimation(s, 6, 1, false), MakeAnimation(s, 3, 2, false)};
    figure->animationNames = {"walk", "run"};

    // Sources before the save converts them for skinning.
    std::vector<std::string> sourceVertices;
    for (EditableMesh* m : figure->meshes)
        sourceVertices.emplace_back(reinterpret_cast<const char*>(m->vertices),
                                    size_t(m->numVertices) * m->stride * 4);

    zorvoFigure* loaded = SaveAndLoad("round");
    ASSERT_NE(loaded, nullptr);
    const std::string bytes = ReadAll(dir.Path() + "round.zorf");

    // Counts and names.
    EXPECT_EQ(loaded->NumMeshes(), 3u);
    EXPECT_EQ(loaded->NumMaterials(), 2u);
    EXPECT_EQ(loaded->NumTextures(), 1u);
    EXPECT_EQ(loaded->NumJoints(), 6);
    EXPECT_EQ(loaded->NumEmbeddedAnimations(), 2);
    const char* meshNames[] = {"body", "large", "strip"};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(loaded->GetMeshName(i), meshNames[i]);
        EXPECT_EQ(loaded->GetMeshIndex(GenerateNameHash(meshNames[i])), int32_t(i));
    }
    for (uint32_t j = 0; j < 6; ++j) EXPECT_STREQ(loaded->GetJointName(j), s.jointNames[j].c_str());
    EXPECT_STREQ(loaded->GetEmbeddedAnimationName(0), "walk");
    EXPECT_STREQ(loaded->GetEmbeddedAnimationName(1), "run");
    EXPECT_STREQ(loaded->GetMaterialName(1), "cloth");
    EXPECT_STREQ(loaded->GetTextureName(0), "tex/checker");
    EXPECT_EQ(loaded->GetJointIndex(GenerateNameHash("hand")), 3);

    const FigureHeader* h = loaded->GetHeader();
    // In-bind poses bit for bit.
    ASSERT_EQ(h->numInbindPoses, 6u);
    EXPECT_EQ(
        std::memcmp(reinterpret_cast<const void*>(h->inbindPoses), figure->inbindPoses, 6 * 48), 0);
    // Materials: descriptor words, values, sampler index and state, render states.
    for (uint32_t m = 0; m < 2; ++m) {
        const uint32_t* words = loaded->GetShaderName(int32_t(m));
        ASSERT_NE(words, nullptr);
        EXPECT_EQ(std::memcmp(words, kWords, 32), 0);
        const FigureMaterialParam* diffuse = loaded->GetMaterialParam(m, "DiffuseColor");
        ASSERT_NE(diffuse, nullptr);
        EXPECT_EQ(std::memcmp(diffuse->value, MaterialParams(figure->materials[m])->value, 16), 0);
    }
    const FigureMaterialParam* sampler = loaded->GetMaterialParam(1, "ColorMap");
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(At<uint32_t>(std::string(reinterpret_cast<const char*>(sampler->value), 16), 8), 0u);
    EXPECT_EQ(At<uint16_t>(std::string(reinterpret_cast<const char*>(sampler->value), 16), 12),
              0x249u);
    // The file itself carries no texture pointer.
    const uint64_t samplerInFile =
        h->numMaterials ? HeaderOf(bytes).mates + 40 + 40 + 24 + 24 + 24 : 0;
    EXPECT_EQ(At<uint64_t>(bytes, samplerInFile), 0u);
    // Lights and cameras, byte for byte apart from the joint-matrix address.
    for (uint32_t i = 0; i < 2; ++i) {
        EnvironmentSource read = At<EnvironmentSource>(bytes, HeaderOf(bytes).envsrc + 64ull * i);
        EXPECT_EQ(std::memcmp(&read, &figure->lights[i], sizeof read), 0) << i;
    }
    FigureCamera readCamera = At<FigureCamera>(bytes, HeaderOf(bytes).cameras);
    EXPECT_EQ(std::memcmp(&readCamera, &camera, sizeof camera), 0);

    // Meshes: indices, palettes, decoded vertices.
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(meshNames[i]);
        const EditableMesh& src = *figure->meshes[i];
        const FigureMesh fm =
            LoadRecord<FigureMesh>(reinterpret_cast<const uint8_t*>(h->meshes) + 64 * i);
        EXPECT_EQ(fm.numVerticies, src.numVertices);
        EXPECT_EQ(fm.numIndices, 3 * src.numTriangles);
        EXPECT_EQ(fm.flags & MeshFlagTriangleStrip, src.primitiveType == 5 ? 1 : 0);
        const uint32_t width = FigureMesh::IndexWidth(fm.numVerticies);
        const auto* indices = reinterpret_cast<const uint8_t*>(fm.indices);
        bool same = true;
        for (uint32_t k = 0; k < fm.numIndices; ++k) {
            const uint32_t want = src.indexSize == 2 ? LoadUnaligned<uint16_t>(src.indices + 2 * k)
                                                     : LoadUnaligned<uint32_t>(src.indices + 4 * k);
            const uint32_t got = width == 2 ? LoadUnaligned<uint16_t>(indices + 2 * k)
                                            : LoadUnaligned<uint32_t>(indices + 4 * k);
            same = same && want == got;
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(fm.numSkinTransforms, src.paletteCount);
        if (src.paletteCount) {
            EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(fm.bonePaletteIndeces), src.palette,
                                  4 * src.paletteCount),
                      0);
        }
    }
    const EditableMesh& src = *figure->meshes[0];
    const FigureMesh fm = LoadRecord<FigureMesh>(reinterpret_cast<const uint8_t*>(h->meshes));
    ASSERT_EQ(fm.numVertexAttributes, 7u);
    ASSERT_GE(fm.numWeightsPerVertex, 2u);
    const auto* records = reinterpret_cast<const VertexAttribute*>(fm.vertexAttributes);
    uint16_t off[16] = {};
    for (uint32_t a = 0; a < 7; ++a)
        off[LoadRecord<VertexAttribute>(records + a).id] =
            LoadRecord<VertexAttribute>(records + a).offset;
    const auto* vbase = reinterpret_cast<const uint8_t*>(fm.vertices);
    const std::string& original = sourceVertices[0];
    auto srcFloat = [&](uint32_t v, uint32_t a, uint32_t k) {
        return LoadUnaligned<float>(
            original.data() + 4 * (size_t(v) * src.stride + src.attributes[a].offset) + 4 * k);
    };
    auto srcInt = [&](uint32_t v, uint32_t a, uint32_t k) {
        return LoadUnaligned<int32_t>(
            original.data() + 4 * (size_t(v) * src.stride + src.attributes[a].offset) + 4 * k);
    };
    double worstSkin = 0.0;
    for (uint32_t v = 0; v < nv; ++v) {
        const uint8_t* at = vbase + size_t(v) * fm.vertexFormatSize;
        float p[3];
        std::memcpy(p, at + off[AttributePosition], 12);
        for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(p[k], srcFloat(v, 0, k));
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(LoadUnaligned<int16_t>(at + off[AttributeNormal] + 2 * k) / 32767.0,
                        srcFloat(v, 1, k), 1.0 / 32767);
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(LoadUnaligned<int16_t>(at + off[AttributeTangent] + 2 * k) / 32767.0,
                        srcFloat(v, 2, k), 1.0 / 32767);
        for (uint32_t k = 0; k < 2; ++k)
            EXPECT_NEAR(LoadUnaligned<int16_t>(at + off[AttributeTexcoord0] + 2 * k) / 32767.0,
                        srcFloat(v, 3, k), 1.0 / 32767);
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(at[off[AttributeColor] + k] / 255.0, srcFloat(v, 4, k), 1.0 / 255);
        // Skinning as the shader does it (no renormalisation) against the source influences.
        double want[3] = {0, 0, 0}, got[3] = {0, 0, 0};
        double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
        for (uint32_t k = 0; k < 4; ++k) {
            const float w = srcFloat(v, 6, k);
            const int32_t j = srcInt(v, 5, k);
            if (!(w > 0.0f) || j < 0) continue;
            Matrix inbind;
            for (int i = 0; i < 12; ++i) inbind[size_t(i)] = figure->inbindPoses[12 * j + i];
            double q[3];
            Apply(Multiply(world[size_t(j)], inbind), p, q);
            for (int c = 0; c < 3; ++c) {
                want[c] += w * q[c];
                lo[c] = std::min(lo[c], q[c]);
                hi[c] = std::max(hi[c], q[c]);
            }
        }
        for (uint32_t k = 0; k < fm.numWeightsPerVertex; ++k) {
            const uint8_t w = at[off[AttributeWeights] + k];
            const uint32_t joint = src.palette[at[off[AttributeIndices] + k]];
            Matrix inbind;
            for (int i = 0; i < 12; ++i) inbind[size_t(i)] = figure->inbindPoses[12 * joint + i];
            double q[3];
            Apply(Multiply(world[joint], inbind), p, q);
            for (int c = 0; c < 3; ++c) got[c] += w / 255.0 * q[c];
        }
        for (int c = 0; c < 3; ++c) {
            const double spread = hi[c] - lo[c];
            EXPECT_LE(std::fabs(got[c] - want[c]), 2.0 / 255 * spread + 1e-4) << v << " " << c;
            worstSkin = std::max(worstSkin, std::fabs(got[c] - want[c]));
        }
    }
    EXPECT_LT(worstSkin, 0.05);
    // The large mesh's texcoords are exact to 1/32767 and its positions exact.
    const FigureMesh fl = LoadRecord<FigureMesh>(reinterpret_cast<const uint8_t*>(h->meshes) + 64);
    const auto* lb = reinterpret_cast<const uint8_t*>(fl.vertices);
    bool exact = true;
    for (uint32_t v = 0; v < big; v += 997) {
        exact = exact && LoadUnaligned<float>(lb + size_t(v) * fl.vertexFormatSize) == float(v);
        exact =
            exact &&
            std::fabs(LoadUnaligned<int16_t>(lb + size_t(v) * fl.vertexFormatSize + 12) / 32767.0 -
                      float(v % 100) / 100.0f) <= 1.0 / 32767;
    }
    EXPECT_TRUE(exact);
    EXPECT_EQ(AnimSkeleton::NumUserChannels(reinterpret_cast<const void*>(h->skeleton)), 2u);

    // Every embedded animation poses the source keys at frames and between them.
    struct Clip {
        const char* name;
        uint32_t seed, frames;
    };
    const Clip clips[] = {{".BaseAnime", 0, 6}, {"walk", 1, 6}, {"run", 2, 3}};
    auto key = [](uint32_t seed, uint32_t j, uint32_t f) {
        const float angle = 0.05f * float((seed + j + f) % 11);
        return std::array<double, 4>{0.0, 0.0, std::sin(angle / 2.0), std::cos(angle / 2.0)};
    };
    double worstRotation = 0.0, worstTranslation = 0.0;
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.name);
        loaded->BindAnimator(AnimatorSlotBase, c.name);
        ASSERT_NE(loaded->GetBindedAnimator(AnimatorSlotBase), nullptr);
        for (uint32_t half = 0; half + 2 <= 2 * c.frames; ++half) {
            const uint32_t f = half / 2;
            loaded->SetEvalTime(float(half) / 60.0f);
            loaded->Pose();
            for (uint32_t j = 0; j < 6; ++j) {
                std::array<double, 4> want = key(c.seed, j, f);
                if (half % 2) {
                    // Half way between two keys about one axis: the mean angle.
                    const std::array<double, 4> next = key(c.seed, j, f + 1);
                    const double a = std::atan2(want[2], want[3]) + std::atan2(next[2], next[3]);
                    want = {0.0, 0.0, std::sin(a / 2.0), std::cos(a / 2.0)};
                }
                const Joint got = loaded->GetJoint(int(j), Space(0));
                const double q[4] = {got.rotation.x, got.rotation.y, got.rotation.z,
                                     got.rotation.w};
                const double sign = q[3] * want[3] + q[2] * want[2] < 0 ? -1.0 : 1.0;
                for (int k = 0; k < 4; ++k)
                    worstRotation =
                        std::max(worstRotation, std::fabs(sign * q[k] - want[size_t(k)]));
                const Vec<3>& p = s.basePose[j].position;
                worstTranslation =
                    std::max({worstTranslation, std::fabs(double(got.position.x - p.x)),
                              std::fabs(double(got.position.y - p.y)),
                              std::fabs(double(got.position.z - p.z))});
            }
        }
    }
    EXPECT_LE(worstRotation, 4.3e-4);
    EXPECT_LE(worstTranslation, 3e-4);
    Drop(loaded);

    // Saving again (meshes already converted) gives the same file.
    ASSERT_TRUE(figure->SaveFigure("round"));
    EXPECT_EQ(ReadAll(dir.Path() + "round.zorf"), bytes);
}

} // namespace
