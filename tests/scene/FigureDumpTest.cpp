/*
 * Tests the text listing that a loaded figure writes through Dump. Each test builds a figure image
 * in memory with FigureBuilder, or names a file that is absent, loads it below a temporary folder,
 * dumps it to a path below that same root and reads the text back. The expected text comes from a
 * golden file, from the builder's layout or from literals. The fixture starts the scene without GL
 * on the temporary folder before each test and ends it afterwards. Layout offsets are read after
 * Build(), and several tests patch the built bytes or the loaded figure before dumping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/core/PathUtil.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/zorvoFigure.h>

#include "support/AnimationBlobEncoder.h"
#include "support/FigureBuilder.h"
#include "support/FigureLoader.h"
#include "support/GlScene.h"
#include "support/SkeletonBlobBuilder.h"
#include "support/TempDir.h"

namespace {

using namespace zorvo;
using test::FigureBuilder;

// Shared by the skeleton, the animation, the bone palette and the in-bind poses of TinyFigure(),
// so that the four agree. Changing it changes the golden text.
constexpr uint32_t kJoints = 13;
// Read as a signed 32-bit number this is -1640531527.
constexpr uint32_t kAnimationHash = 0x9E3779B9u; // >= 2^31: printed negative

// A constant pose of `joints` joints.
std::string StillAnimation(uint16_t joints, uint32_t nameHash) {
    test::AnimationBlobInput in;
    in.numJoints = joints;
    in.numFrames = 2;
    in.nameHash = nameHash;
    // Each joint gets one rotation, one translation and one scale channel with a single key each,
    // so nothing varies between the frames. 13 joints give 39 channels.
    for (uint16_t j = 0; j < joints; ++j) {
        in.channels.push_back({test::AnimClass::R, j, {test::RotationKey(0, 0, 0, 1, 0)}});
        in.channels.push_back({test::AnimClass::T, j, {test::VectorKey(0, 0, 0, 0)}});
        in.channels.push_back({test::AnimClass::S, j, {test::VectorKey(0, 1, 1, 1)}});
    }
    const std::vector<uint8_t> bytes = test::EncodeAnimationBlob(in).bytes;
    // The size is passed explicitly because the blob is binary: a string made from the pointer
    // alone would end at the first zero byte.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Writes the values one after another, 4 bytes apart, from byte `at`. The offset is a copy, so the
// caller's value does not move on.
void PutFloats(std::string& bytes, size_t at, std::initializer_list<float> values) {
    for (float v : values) {
        test::PutF32(bytes, at, v);
        at += 4;
    }
}

// The figure of the golden listing: a chain of 13 joints (a palette of 13 entries needs 13),
// an absent base animation and one embedded animation, one mesh of float3 position + ubyte4
// colour with 4 vertices, 24 indices and 13 palette entries, one material with a sampler and a
// render state, one texture name; no lights, no cameras.
FigureBuilder TinyFigure() {
    std::vector<int> parents;
    // Gives -1, 0, 1, ... 11: joint 0 is the root and each later joint hangs from the one before
    // it. The cast comes before the subtraction so that the root gets -1 rather than a wrapped
    // unsigned value.
    for (uint32_t j = 0; j < kJoints; ++j) parents.push_back(int(j) - 1);
    test::SkeletonBlobBuilder skeleton(parents);
    FigureBuilder b;
    b.Skeleton(skeleton.Build());
    // The absent entry still takes a place in the animation table, so the embedded animation is
    // number 1. MaximalDurationPrintsInFull relies on that index.
    b.Animation("");
    b.Animation(StillAnimation(kJoints, kAnimationHash));

    FigureBuilder::Mesh mesh;
    mesh.nameHash = GenerateNameHash("tiny");
    mesh.numVertices = 4;
    // 12 bytes of position followed by 4 bytes of colour; the offsets 0 and 12 in the attributes
    // and in the loops below depend on this.
    mesh.stride = 16;
    mesh.attributes = {{AttributePosition, 0, 3, 0x1406, 0}, {AttributeColor, 1, 4, 0x1401, 12}};
    std::string vertices(4 * 16, '\0');
    PutFloats(vertices, 0, {0.0f, 0.0f, 0.0f});
    PutFloats(vertices, 16, {1.5f, -2.0f, 0.25f});
    PutFloats(vertices, 32, {-1.0f, 1.0f, 3.0f});
    PutFloats(vertices, 48, {100.125f, 0.0f, -0.5f});
    const uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 128, 64, 32}, {1, 2, 3, 4}, {0, 0, 0, 0}};
    // The colour of vertex v starts at v * 16 + 12. For v = 2 and c = 1 that is byte 45, which
    // receives 2.
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 4; ++c) vertices[size_t(v) * 16 + 12 + c] = char(colours[v][c]);
    mesh.vertexData = vertices;
    // Cleared first so that the mesh ends up with exactly the 24 indices pushed below, whatever a
    // new Mesh starts with.
    mesh.indices.clear();
    // Yields 0, 3, 2, 1 six times over, so each index stays below the 4 vertices.
    for (uint32_t i = 0; i < 24; ++i) mesh.indices.push_back((i * 3) % 4);
    // The palette runs backwards from 12 to 0. Entry and position differ except in the middle, so
    // a listing that printed positions instead of entries would not match.
    for (uint32_t j = 0; j < kJoints; ++j) mesh.palette.push_back(kJoints - 1 - j);
    // The mesh finds its material through this hash; the material below has to carry the same
    // value as its nameHash.
    mesh.materialHash = GenerateNameHash("tinyMaterial");
    b.AddMesh(mesh);

    std::vector<float> inbind;
    for (uint32_t j = 0; j < kJoints; ++j) {
        // Three rows of four floats, with the translation in the last column: (-j, 0.5, 0). j is
        // unsigned, so it becomes a float before it is negated; for joint 0 the result is negative
        // zero. 13 joints give 156 floats.
        const float m[12] = {1, 0, 0, -float(j), 0, 1, 0, 0.5f, 0, 0, 1, 0};
        inbind.insert(inbind.end(), m, m + 12);
    }
    b.InbindPoses(inbind);

    FigureBuilder::Material material;
    material.shaderName[0] = 0x11;
    material.shaderName[3] = 0xABCDEF;
    // Has the top bit set, like kAnimationHash, so signed and unsigned printing give different
    // text.
    material.shaderName[7] = 0x80000001u;
    material.nameHash = mesh.materialHash;
    material.params = {FigureBuilder::FloatParam("DiffuseColor", {1.0f, 0.5f, 0.25f, 1.0f}),
                       FigureBuilder::SamplerParam("DiffuseMap", 0, 0x249)};
    material.states = {FigureBuilder::StateParam(224, 1)};
    material.flags = 1;
    // SamplerNameOutsideTheTexturesPrintsNull searches for this value in the text just before the
    // sampler line.
    material.passFilter = 4;
    b.AddMaterial(material);
    b.Textures({"tinyTexture"});
    return b;
}

// Byte for byte what the dump of TinyFigure() holds, kept beside this source (its line ends are
// LF and several lines end in a space).
std::string TinyGolden() {
    std::string path = __FILE__;
    // The data folder is looked up next to this source. If __FILE__ holds no slash, find_last_of
    // gives npos, adding 1 wraps to 0 and the path becomes relative to the working directory.
    path = path.substr(0, path.find_last_of('/') + 1) + "data/FigureDumpTiny.txt";
    // Binary mode keeps the line ends as stored, which a byte for byte comparison needs.
    std::ifstream in(path, std::ios::binary);
    // A non-fatal check, since the fatal ASSERT macros cannot be used in a function that returns a
    // value. If the file cannot be opened the text is empty.
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ties a temporary folder to a scene whose root is that folder, so paths given to Dump and paths
// read back by the helpers refer to the same place.
class FigureDumpTest : public testing::Test {
protected:
    void SetUp() override {
        // Without this wrapper a fatal failure inside Begin would only leave Begin, and SetUp
        // would carry on as if the scene had started.
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.gl = false, .root = dir.Path()}));
    }
    void TearDown() override { scene.End(); }

    zorvoFigure* Load(const char* name, const std::string& bytes) {
        return test::LoadFigure(dir, name, bytes);
    }

    // The two parts are joined without a separator, so this relies on dir.Path() ending in one.
    // Read() does the same.
    bool Exists(const std::string& relative) const {
        return std::ifstream(dir.Path() + relative, std::ios::binary).good();
    }

    // Returns an empty string when the file cannot be opened; callers that must tell a missing
    // file from an empty one use Exists().
    std::string Read(const std::string& relative) const {
        std::ifstream in(dir.Path() + relative, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Dumps to `relative` below the root and returns the text.
    std::string DumpOf(zorvoFigure* figure, const std::string& relative = "dump.txt") {
        figure->Dump(relative.c_str());
        // Without this check, two dumps that both failed to appear would read as equal empty
        // texts, and a comparison such as the one in CloneDumpEqualsOriginal would pass.
        EXPECT_TRUE(Exists(relative)) << relative;
        return Read(relative);
    }

    // Declared before the scene because members are destroyed in reverse order: the folder
    // outlives the scene that uses it as root.
    test::TempDir dir;
    test::GlScene scene;
};

// The text between the line `heading` (and the dash line after it) and the next dash line.
std::string Section(const std::string& dump, const std::string& heading, size_t from = 0) {
    const std::string dash = "----------------------\n";
    const size_t at = dump.find(heading + "\n" + dash, from);
    // Returns a readable marker instead of an empty string, so a missing heading cannot pass for
    // an empty section and shows up in the failure message.
    if (at == std::string::npos) return "<missing " + heading + ">";
    const size_t begin = at + heading.size() + 1 + dash.size();
    // A heading stands between two dash lines, so the next dash line closes this section before
    // the following heading begins. The last section has none after it and runs to the end of the
    // text.
    const size_t end = dump.find(dash, begin);
    return dump.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST_F(FigureDumpTest, TinyFigureMatchesTheGoldenText) {
    zorvoFigure* figure = Load("tiny", TinyFigure().Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    const std::string dump = DumpOf(figure);
    EXPECT_EQ(dump, TinyGolden());
    // Dumping again replaces the file rather than appending to it.
    EXPECT_EQ(DumpOf(figure), dump);
}

// Checks that the listing gives positions in the file rather than addresses in memory, by
// comparing it with the layout the builder recorded while writing the image.
TEST_F(FigureDumpTest, SectionOffsetsAreFileOffsets) {
    FigureBuilder b = FigureBuilder::Standard();
    b.Animation("");
    b.Animation(StillAnimation(3, GenerateNameHash("walk")));
    b.Animation(StillAnimation(3, GenerateNameHash("run")));
    const std::string bytes = b.Build();
    // A reference into the builder, filled in by the Build() call above, so `b` has to stay alive
    // while it is used.
    const FigureBuilder::Layout& l = b.GetLayout();
    zorvoFigure* figure = Load("standard", bytes);
    ASSERT_TRUE(figure->IsBuidSuccess());
    const std::string dump = DumpOf(figure);

    char expected[1024];
    std::snprintf(expected, sizeof expected,
                  "0x%llx\talign64(void*, skeleton)\n0x%llx\talign64(void**, animations)\n"
                  "0x%llx\talign64(FigureMesh*, meshes)\n0x%llx\talign64(float*, inbindPoses)\n"
                  "0x%llx\talign64(FigureMaterial*, mates)\n0x%llx\talign64(char*, names)\n"
                  "0x%llx\talign64(EnvironmentSource*, envsrc)\n"
                  "0x%llx\talign64(FigureCamera*, cameras)\n0x0\talign64(void*, dummy)\n"
                  "----------------------\nSkeleton\n",
                  (unsigned long long)l.skeleton, (unsigned long long)l.animations,
                  (unsigned long long)l.meshes, (unsigned long long)l.inbindPoses,
                  (unsigned long long)l.materials[0], (unsigned long long)l.names,
                  (unsigned long long)l.envsrc, (unsigned long long)l.cameras);
    EXPECT_NE(dump.find(expected), std::string::npos) << dump.substr(0, 800);

    // The table: the absent base animation as 0, then the blobs' offsets.
    std::snprintf(expected, sizeof expected,
                  "Animation\n----------------------\n%llx\n%llx\n%llx\n%d\tuint32_t tag\n",
                  (unsigned long long)l.animationBlobs[0], (unsigned long long)l.animationBlobs[1],
                  (unsigned long long)l.animationBlobs[2], int(0x45413034));
    // The tag is expected in decimal, 1161900084 for 0x45413034, while the table entries above it
    // are hexadecimal without a prefix.
    EXPECT_NE(dump.find(expected), std::string::npos) << expected;
    for (size_t i = 0; i < l.mesh.size(); ++i) {
        std::snprintf(expected, sizeof expected,
                      "mesh%d\n----------------------\n%llx\talign64(void*, vertices)\n"
                      "%llx\talign64(uint16_t*, indices)\n"
                      "%llx\talign64(uint32_t*, bonePaletteIndeces)\n"
                      "%llx\talign64(VertexAttribute*, vertexAttributes)\n",
                      int(i), (unsigned long long)l.mesh[i].vertices,
                      (unsigned long long)l.mesh[i].indices, (unsigned long long)l.mesh[i].palette,
                      (unsigned long long)l.mesh[i].attributes);
        EXPECT_NE(dump.find(expected), std::string::npos) << "mesh " << i;
    }
    // Material indices of the loaded figure, not the file's name hashes.
    EXPECT_NE(dump.find("0\tuint32_t material\n"), std::string::npos);
    EXPECT_NE(dump.find("1\tuint32_t material\n"), std::string::npos);
    // The sampler of texture 1 and the contiguous one-entry palette of the strip mesh.
    EXPECT_NE(dump.find("sampler : tex1\n"), std::string::npos);
}

TEST_F(FigureDumpTest, CloneDumpEqualsOriginal) {
    // The standard figure has lights and cameras, which a clone copies into its own records.
    zorvoFigure* original = Load("standard", FigureBuilder::Standard().Build());
    ASSERT_TRUE(original->IsBuidSuccess());
    zorvoFigure* clone = test::CloneFigure(original);
    ASSERT_TRUE(clone->IsBuidSuccess());
    // The two figures dump to separate files. Equal text also means that the listing holds nothing
    // that depends on where the records of either figure lie in memory.
    const std::string fromOriginal = DumpOf(original, "original.txt");
    EXPECT_EQ(DumpOf(clone, "clone.txt"), fromOriginal);

    zorvoFigure* tiny = Load("tiny", TinyFigure().Build());
    zorvoFigure* tinyClone = test::CloneFigure(tiny);
    EXPECT_EQ(DumpOf(tinyClone, "tinyClone.txt"), DumpOf(tiny, "tiny.txt"));
}

// Covers both index widths with values that would print differently at the wrong one: cut to 16
// bits, 69999 would become 4463 and 65536 would become 0.
TEST_F(FigureDumpTest, IndexWidthFollowsTheVertexCount) {
    struct Case {
        uint32_t numVertices;
        std::vector<uint32_t> indices;
        const char* printed;
    };
    const Case cases[] = {
        {65535, {0, 65534, 1, 65533}, "0 65534 1 65533 \n"}, // 16-bit
        {70000, {0, 69999, 65536, 1}, "0 69999 65536 1 \n"}, // 32-bit
    };
    for (const Case& c : cases) {
        FigureBuilder b;
        b.Skeleton(test::SkeletonBlobBuilder({-1}).Build());
        FigureBuilder::Mesh mesh;
        mesh.numVertices = c.numVertices;
        mesh.indices = c.indices;
        // Any value serves as long as the material below has the same one; a mesh naming an
        // unknown material is refused by the validator.
        mesh.materialHash = 5;
        b.AddMesh(mesh);
        FigureBuilder::Material material;
        material.nameHash = 5;
        b.AddMaterial(material);
        const std::string name = "big" + std::to_string(c.numVertices);
        zorvoFigure* figure = Load(name.c_str(), b.Build());
        ASSERT_TRUE(figure->IsBuidSuccess()) << c.numVertices;
        const std::string dump = DumpOf(figure, name + ".txt");
        EXPECT_EQ(Section(dump, "indices"), c.printed) << c.numVertices;
        // Every vertex is listed, the last one included.
        const std::string vertices = Section(dump, "vertices");
        EXPECT_EQ(std::count(vertices.begin(), vertices.end(), '\n'), c.numVertices);
        char last[128];
        const uint32_t v = c.numVertices - 1;
        // No vertexData is set, so this expects the positions the builder fills in: v, v % 7, v %
        // 13. The last lines are (65534, 0, 1) for the first case and (69999, 6, 7) for the
        // second, each number with six decimals.
        std::snprintf(last, sizeof last, "(%f %f %f )\n", double(v), double(v % 7), double(v % 13));
        EXPECT_EQ(vertices.substr(vertices.size() - std::strlen(last)), last);
    }
}

// Each attribute prints as one pair of parentheses, and a component is printed only if its type is
// supported and it lies wholly inside the vertex.
TEST_F(FigureDumpTest, VertexComponentsPrintByType) {
    // One vertex of 16 bytes; attribute records the loader never binds (id 13) are not checked
    // against the stride, so their components past the vertex print nothing.
    struct Case {
        VertexAttribute attribute;
        const char* printed;
    };
    // The second attribute reads the bytes FE FF 2C 01 at offset 12. As bytes they are 254 255 44
    // 1; as a float they are about 3e-38, which prints as 0.000000. At offset 8 two floats fit of
    // the four asked for, and at offset 14 two bytes fit of 60000.
    const Case cases[] = {
        {{AttributeTexcoord0, 0, 2, 0x1402, 12}, "(-2 300 )"}, // signed short
        {{AttributeColor, 1, 4, 0x1401, 12}, "(254 255 44 1 )"},
        {{AttributeTexcoord1, 0, 1, 0x1406, 12}, "(0.000000 )"},
        {{AttributeTexcoord1, 0, 2, 0x1403, 12}, "()"}, // unsigned short: not printed
        {{AttributeTexcoord1, 0, 1, 0x1405, 12}, "()"}, // unsigned int: not printed
        {{NumAttributeIDs, 0, 4, 0x1406, 8}, "(0.000000 0.000000 )"},
        {{NumAttributeIDs, 0, 60000, 0x1401, 14}, "(44 1 )"},
        {{NumAttributeIDs, 0, 2, 0x1402, 65535}, "()"},
    };
    std::string vertex(16, '\0');
    PutFloats(vertex, 0, {1.0f, 2.0f, 0.0f});
    const uint8_t tail[4] = {0xFE, 0xFF, 0x2C, 0x01}; // shorts -2, 300
    for (int i = 0; i < 4; ++i) vertex[12 + i] = char(tail[i]);
    int n = 0;
    for (const Case& c : cases) {
        FigureBuilder b;
        b.Skeleton(test::SkeletonBlobBuilder({-1}).Build());
        FigureBuilder::Mesh mesh;
        mesh.numVertices = 1;
        mesh.stride = 16;
        // The position comes first in every case, so the expected line always starts with the same
        // group and only the second one varies.
        mesh.attributes = {{AttributePosition, 0, 3, 0x1406, 0}, c.attribute};
        mesh.vertexData = vertex;
        mesh.indices = {0, 0, 0};
        mesh.materialHash = 5;
        b.AddMesh(mesh);
        FigureBuilder::Material material;
        material.nameHash = 5;
        b.AddMaterial(material);
        const std::string name = "vertex" + std::to_string(n++);
        zorvoFigure* figure = Load(name.c_str(), b.Build());
        ASSERT_TRUE(figure->IsBuidSuccess()) << c.printed;
        const std::string dump = DumpOf(figure, name + ".txt");
        EXPECT_EQ(Section(dump, "vertices"),
                  std::string("(1.000000 2.000000 0.000000 )") + c.printed + "\n");
    }
}

TEST_F(FigureDumpTest, MaximalDurationPrintsInFull) {
    FigureBuilder b = TinyFigure();
    std::string bytes = b.Build();
    // Bytes 4 and 8 of an animation blob hold the duration and the sample frequency. They are
    // overwritten in the finished image at the offset of the embedded animation.
    test::PutF32(bytes, b.GetLayout().animationBlobs[1] + 4, FLT_MAX);
    test::PutF32(bytes, b.GetLayout().animationBlobs[1] + 8, FLT_MAX);
    zorvoFigure* figure = Load("long", bytes);
    ASSERT_TRUE(figure->IsBuidSuccess());
    const std::string dump = DumpOf(figure);
    // With six decimals FLT_MAX takes 46 characters, 39 of them before the point, which shows that
    // no short buffer cuts the line. The leading line break ties the match to the start of a line.
    EXPECT_NE(dump.find("\n340282346638528859811704183484516925440.000000\tfloat duration\n"
                        "340282346638528859811704183484516925440.000000\tfloat sampleFrequency\n"
                        "624\tuint16_t sizeHeader\n"),
              std::string::npos);
    // Nothing after it was cut.
    const std::string tail = "cameras\n----------------------\n";
    // The figure has no cameras, so their empty section is the end of a complete listing.
    EXPECT_EQ(dump.substr(dump.size() - tail.size()), tail);
}

TEST_F(FigureDumpTest, SamplerNameOutsideTheTexturesPrintsNull) {
    zorvoFigure* figure = Load("tiny", TinyFigure().Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    EXPECT_NE(DumpOf(figure).find("sampler : tinyTexture\n"), std::string::npos);
    struct Case {
        uint32_t index;
        const char* printed;
    };
    // With a single texture, 1 is the first index out of range, and 0xFFFFFFFF would pass a signed
    // comparison as -1. Index 0 comes last to show that the name returns once the value is valid
    // again.
    const Case cases[] = {{1, "sampler : (null)\n"},
                          {0xFFFFFFFFu, "sampler : (null)\n"},
                          {0, "sampler : tinyTexture\n"}};
    for (const Case& c : cases) {
        uint8_t value[16] = {}; // no texture
        // The texture index sits in bytes 8 to 11 of the 16-byte sampler value; the bytes before
        // it stay zero.
        std::memcpy(value + 8, &c.index, 4);
        ASSERT_TRUE(figure->SetMaterialParam(0, "DiffuseMap", value));
        const std::string dump = DumpOf(figure);
        // Joining the two lines demands that the sampler line directly follows the passFilter
        // line, so a match elsewhere in the listing does not count.
        EXPECT_NE(dump.find(std::string("4\tuint8_t passFilter\n") + c.printed), std::string::npos)
            << c.index;
    }
}

TEST_F(FigureDumpTest, NothingIsWrittenForAMissingFigureOrFolder) {
    // A figure whose file does not exist fails its build: no file.
    auto* missing = new zorvoFigure("absent");
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(missing));
    missing->Build();
    ASSERT_FALSE(missing->IsBuidSuccess());
    missing->Dump("absent.txt");
    EXPECT_FALSE(Exists("absent.txt"));

    // A built figure into a folder that does not exist: one log line, no file, no crash.
    zorvoFigure* figure = Load("tiny", TinyFigure().Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    // Capturing starts after the figure is loaded, so only what Dump itself prints is counted.
    testing::internal::CaptureStdout();
    figure->Dump("no/such/folder/dump.txt");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Exists("no/such/folder/dump.txt"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("no/such/folder/dump.txt"), std::string::npos) << log;
}

TEST_F(FigureDumpTest, PathsWithParentComponentsOrTooLongAreRefused) {
    zorvoFigure* figure = Load("tiny", TinyFigure().Build());
    ASSERT_TRUE(figure->IsBuidSuccess());
    // Creates the folder `sub`, so the refusals below it cannot be put down to a missing folder
    // and "sub/dots..txt" can be written.
    dir.WriteFile("sub/keep.txt", "x");
    const std::string root = zorvoFios::GetRoot();
    // Root and name together make exactly kMaxPath characters; the case with one more "n" is the
    // first length to be refused.
    const std::string longest(kMaxPath - root.size(), 'n'); // fits with the root
    struct Case {
        std::string path;
        std::string written; // below the root; empty: refused
    };
    // What counts is a whole component equal to "..", with either slash or backslash as separator:
    // "sub/dots..txt" merely contains two dots and is accepted.
    const std::vector<Case> cases = {
        {"../escape.txt", ""},
        {"sub/../escape.txt", ""},
        {"sub\\..\\escape.txt", ""},
        {"sub/..", ""},
        {std::string(300, 'n'), ""},
        {longest + "n", ""},
        {"", ""},
        {"/lead.txt", "lead.txt"}, // a leading "/" stays below the root
        {"sub/dots..txt", "sub/dots..txt"},
        {longest, longest},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        figure->Dump(c.path.c_str());
        const std::string log = testing::internal::GetCapturedStdout();
        if (c.written.empty()) {
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.path << ": " << log;
        } else {
            EXPECT_EQ(log, "") << c.path;
            // Looks for the header line, so an empty or unrelated file at the expected place does
            // not pass.
            EXPECT_NE(Read(c.written).find("FigureHeader (88bytes)\n"), std::string::npos)
                << c.path;
        }
    }
    // The two places where the refused paths would have landed: beside the root for
    // "../escape.txt", and in the root itself for "sub/../escape.txt".
    EXPECT_FALSE(std::ifstream(dir.Path() + "../escape.txt").good());
    EXPECT_FALSE(Exists("escape.txt"));
    figure->Dump(nullptr); // refused, no crash
}

} // namespace
