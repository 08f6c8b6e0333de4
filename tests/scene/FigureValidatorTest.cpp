#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zorvo/core/NameHash.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/FigureRecords.h>
#include <zorvo/scene/FigureValidator.h>

#include "support/AnimationBlobEncoder.h"
#include "support/CostlyFigures.h"
#include "support/FigureBuilder.h"
#include "support/FuzzSeed.h"
#include "support/SkeletonBlobBuilder.h"

using namespace zorvo;
using zorvo::test::AlignedBytes;
using zorvo::test::FigureBuilder;
using zorvo::test::GetU16;
using zorvo::test::GetU32;
using zorvo::test::GetU64;
using zorvo::test::PutU16;
using zorvo::test::PutU32;
using zorvo::test::PutU64;
using zorvo::test::SkeletonBlobBuilder;

namespace {

_ErrorCode Check(const std::string& bytes, FigureSummary* summary = nullptr) {
    AlignedBytes copy(bytes);
    return ValidateFigureImage(copy.data(), copy.size(), summary);
}

// A small fixed-encoding animation blob: one constant rotation channel for `joint`, no frame
// sets, header part of 128 bytes.
std::string ConstantRotationBlob(uint16_t joint, uint16_t numJoints, uint32_t nameHash = 0) {
    std::string b(128, '\0');
    PutU32(b, 0, AnimationSet::Tag);
    float duration = 1.0f, frequency = 30.0f;
    std::memcpy(&b[4], &duration, 4);
    std::memcpy(&b[8], &frequency, 4);
    PutU16(b, 12, 128); // sizeHeader
    PutU16(b, 14, numJoints);
    PutU16(b, 20, 0x4000);
    PutU16(b, 22, 1);        // one constant R channel
    PutU32(b, 48, 128 - 48); // frame-set DMA entries at 128 (none)
    PutU32(b, 52, 128 - 52); // frame-set info at 128 (none)
    PutU32(b, 56, 112 - 56); // constant R data at 112
    PutU32(b, 92, nameHash);
    // Constant-R index list, padded to 8 entries with numJoints.
    for (int i = 0; i < 8; ++i) PutU16(b, 96 + 2 * i, i == 0 ? joint : numJoints);
    // Identity smallest-3 code: index 3, raw components 16383.
    const uint64_t code = (uint64_t(16383) << 32) | (uint64_t(16383) << 17) | (16383u << 2) | 3u;
    for (int i = 0; i < 6; ++i) b[112 + i] = char((code >> (8 * (5 - i))) & 0xFF);
    return b;
}

FigureBuilder StandardWithAnimations() {
    FigureBuilder b = FigureBuilder::Standard();
    b.Animation(ConstantRotationBlob(1, 3));
    b.Animation(ConstantRotationBlob(2, 3, GenerateNameHash("walk")));
    b.AllNames({"walk"}, {"root", "spine", "head"}, {"body", "ribbon"}, {"skin", "plain"});
    return b;
}

} // namespace

TEST(FigureBuilderTest, KnownLayouts) {
    // A single-root skeleton: blob at 96, meshes from 256.
    FigureBuilder b;
    b.Skeleton(SkeletonBlobBuilder({-1}).Build());
    FigureBuilder::Mesh mesh;
    mesh.materialHash = 7;
    b.AddMesh(mesh);
    FigureBuilder::Material first;
    first.nameHash = 7;
    first.params = {FigureBuilder::FloatParam("A", {1}), FigureBuilder::FloatParam("B", {2})};
    first.states = {FigureBuilder::StateParam(224, 1)};
    b.AddMaterial(first);
    FigureBuilder::Material second;
    second.nameHash = 8;
    b.AddMaterial(second);
    b.Textures({"a", "bb", "ccc"});
    const std::string image = b.Build();
    const auto& l = b.GetLayout();
    EXPECT_EQ(l.skeleton, 96u);
    EXPECT_EQ(l.meshes, 256u);
    // 2 parameters + 1 state: 112 bytes, the next material follows at once.
    ASSERT_EQ(l.materials.size(), 2u);
    EXPECT_EQ(l.materials[1] - l.materials[0], 112u);
    // Names of 1, 2 and 3 characters: at 12, 14 and 17, nameSize 32.
    EXPECT_EQ(GetU32(image, l.names + 0), 12u);
    EXPECT_EQ(GetU32(image, l.names + 4), 14u);
    EXPECT_EQ(GetU32(image, l.names + 8), 17u);
    EXPECT_EQ(GetU16(image, offsetof(FigureHeader, nameSize)), 32u);
    FigureSummary summary;
    ASSERT_EQ(Check(image, &summary), ErrNone);
    EXPECT_EQ(summary.materialBytes, 152u);
    EXPECT_EQ(summary.numNames, 3u);
    EXPECT_FALSE(summary.hasAllNames);
    zorvo::test::WriteFuzzSeed("Figure", "single_root", image);
}

TEST(FigureValidatorTest, AcceptsTheStandardFigure) {
    FigureBuilder b = StandardWithAnimations();
    const std::string image = b.Build();
    const auto& l = b.GetLayout();
    // Writer alignment: the bone palette at 2 mod 4.
    EXPECT_EQ(l.mesh[0].palette % 4, 2u);
    FigureSummary s;
    ASSERT_EQ(Check(image, &s), ErrNone);
    EXPECT_EQ(s.size, image.size());
    EXPECT_EQ(s.skeleton.numJoints, 3u);
    EXPECT_EQ(s.numAnimations, 2u);
    EXPECT_EQ(s.numSamplers, 1u);
    EXPECT_EQ(s.materialBytes, 112u + 40u);
    EXPECT_TRUE(s.hasAllNames);
    // Texture names 0-1, animation 2, joints 3-5, meshes 6-7, materials 8-9.
    EXPECT_EQ(s.numNames, 10u);
    EXPECT_EQ(s.animationNameBase, 2u);
    EXPECT_EQ(s.jointNameBase, 3u);
    EXPECT_EQ(s.meshNameBase, 6u);
    EXPECT_EQ(s.materialNameBase, 8u);
    zorvo::test::WriteFuzzSeed("Figure", "standard_animated", image);
    zorvo::test::WriteFuzzSeed("Figure", "standard", FigureBuilder::Standard().Build());
}

TEST(FigureValidatorTest, VersionIsCheckedFirst) {
    std::string image = FigureBuilder::Standard().Build();
    for (uint32_t ver : {11u, 13u, 0u}) {
        PutU32(image, 0, ver);
        EXPECT_EQ(Check(image), ErrFileVersion) << ver;
        // Refused before any other field is read: the four version bytes alone suffice.
        EXPECT_EQ(Check(image.substr(0, 4)), ErrFileVersion) << ver;
    }
    EXPECT_EQ(Check(std::string("\x0c\x00\x00", 3)), ErrInvalidFormat);
    EXPECT_EQ(Check(std::string("\x0c\x00\x00\x00", 4)), ErrInvalidFormat);
}

// One row per rule, each a mutation of the standard figure with its animations.
TEST(FigureValidatorTest, RejectsEachBrokenRule) {
    FigureBuilder b = StandardWithAnimations();
    const std::string valid = b.Build();
    const auto& l = b.GetLayout();
    ASSERT_EQ(Check(valid), ErrNone);

    const uint64_t size = valid.size();
    const uint64_t mesh0 = l.mesh[0].record;
    const uint64_t mesh1 = l.mesh[1].record;
    const uint64_t skin = l.materials[0];
    const uint64_t sampler = skin + 40 + 24;
    const uint64_t state = skin + 40 + 48;
    const uint64_t point = l.envsrc;
    const uint64_t directional = l.envsrc + 64;

    struct Row {
        const char* rule;
        uint64_t offset;
        int width; // 1, 2, 4 or 8 bytes
        uint64_t value;
        _ErrorCode expected = ErrInvalidFormat;
    };
    const Row rows[] = {
        {"version 11", 0, 4, 11, ErrFileVersion},
        {"version 13", 0, 4, 13, ErrFileVersion},
        // Header sections.
        {"no skeleton", offsetof(FigureHeader, skeleton), 8, 0},
        {"skeleton not 16-aligned", offsetof(FigureHeader, skeleton), 8, 104},
        {"skeleton past the end", offsetof(FigureHeader, skeleton), 8, (size + 16) & ~15ull},
        {"broken skeleton blob", l.skeleton, 4, 0},
        {"meshes without an offset", offsetof(FigureHeader, meshes), 8, 0},
        {"meshes inside the header", offsetof(FigureHeader, meshes), 8, 8},
        {"mesh records past the end", offsetof(FigureHeader, numMeshes), 2, 0xFFFF},
        {"cameras without an offset", offsetof(FigureHeader, cameras), 8, 0},
        {"camera records past the end", offsetof(FigureHeader, numCameras), 2, 0x4000},
        {"sources past the end", offsetof(FigureHeader, numEnvironmentSources), 2, 0x1000},
        {"sources offset past the end", offsetof(FigureHeader, envsrc), 8, size + 4},
        // Animation table.
        {"animation table without an offset", offsetof(FigureHeader, animations), 8, 0},
        {"animation table past the end", offsetof(FigureHeader, numAnimes), 2, 0xFFFF},
        {"animation blob not 16-aligned", l.animations, 8, l.animationBlobs[0] + 8},
        {"animation entry past the end", l.animations + 8, 8, size + 16},
        {"animation blob broken", l.animationBlobs[1], 4, 0},
        {"animation joint index >= J", l.animationBlobs[1] + 96, 2, 3},
        // Meshes.
        {"attributes past the end", mesh0 + offsetof(FigureMesh, numVertexAttributes), 2, 0xFFFF},
        {"vertices past the end", mesh0 + offsetof(FigureMesh, vertices), 8, size - 8},
        {"vertex count past the end", mesh0 + offsetof(FigureMesh, numVerticies), 4, 0x10000000},
        {"indices past the end", mesh0 + offsetof(FigureMesh, numIndices), 4, 0x7FFFFFFF},
        {"index value >= vertex count", l.mesh[0].indices + 4, 2, 4},
        {"palette past the end", mesh0 + offsetof(FigureMesh, bonePaletteIndeces), 8, size - 4},
        {"palette entry >= J", l.mesh[0].palette + 4, 4, 3},
        {"contiguous palette past the joints", l.mesh[1].palette, 4, 3},
        {"more skin transforms than joints", mesh0 + offsetof(FigureMesh, numSkinTransforms), 2, 4},
        {"five weights per vertex", mesh0 + offsetof(FigureMesh, numWeightsPerVertex), 1, 5},
        {"unknown material", mesh1 + offsetof(FigureMesh, material), 4, 12345},
        {"attribute past the stride", l.mesh[0].attributes + 6, 2, 12},
        {"weights past the stride", l.mesh[0].attributes + 16 + 6, 2, 19},
        {"stride below a position", mesh1 + offsetof(FigureMesh, vertexFormatSize), 2, 8},
        // In-bind poses.
        {"fewer in-bind poses than joints", offsetof(FigureHeader, numInbindPoses), 2, 2},
        {"in-bind poses past the end", offsetof(FigureHeader, numInbindPoses), 2, 0xFFFF},
        {"in-bind poses not 16-aligned", offsetof(FigureHeader, inbindPoses), 8, l.inbindPoses + 4},
        // Materials.
        {"material walk past the end", skin + offsetof(FigureMaterial, numParams), 1, 200},
        {"render-state key 219", state + 16, 4, 219},
        {"render-state key 239", state + 16, 4, 239},
        {"sampler texture index >= numTextures", sampler + 8, 4, 2},
        {"no texture names", offsetof(FigureHeader, numTextures), 2, 0},
        {"materials without an offset", offsetof(FigureHeader, mates), 8, 0},
        // Names.
        {"names without an offset", offsetof(FigureHeader, names), 8, 0},
        {"table shorter than the names used", l.names, 4, 4 * 9},
        {"name offset past the end", l.names + 4 * 3, 4, 0x00FFFFFF},
        // Lamps.
        {"point lamp slot 7", point + offsetof(EnvironmentSource, slot), 1, 7},
        {"directional lamp slot 3", directional + offsetof(EnvironmentSource, slot), 1, 3},
        // Overlaps.
        {"camera over a mesh record", offsetof(FigureHeader, cameras), 8, mesh1},
        {"sources over the materials", offsetof(FigureHeader, envsrc), 8, skin + 4},
        {"in-bind poses over the skeleton", offsetof(FigureHeader, inbindPoses), 8, l.skeleton},
        {"vertices over a material", mesh0 + offsetof(FigureMesh, vertices), 8, skin},
        {"camera over an animation blob", offsetof(FigureHeader, cameras), 8, l.animationBlobs[1]},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        std::string bad = valid;
        switch (row.width) {
        case 1: bad[row.offset] = char(row.value); break;
        case 2: PutU16(bad, row.offset, uint16_t(row.value)); break;
        case 4: PutU32(bad, row.offset, uint32_t(row.value)); break;
        default: PutU64(bad, row.offset, row.value); break;
        }
        EXPECT_EQ(Check(bad), row.expected);
        std::string seed = std::string("bad_") + row.rule;
        for (char& c : seed) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        zorvo::test::WriteFuzzSeed("Figure", seed, bad);
    }

    // A mesh without attributes still needs room for the position the bounding box reads.
    std::string bare = valid;
    PutU16(bare, mesh1 + offsetof(FigureMesh, numVertexAttributes), 0);
    EXPECT_EQ(Check(bare), ErrNone);
    PutU16(bare, mesh1 + offsetof(FigureMesh, vertexFormatSize), 8);
    EXPECT_EQ(Check(bare), ErrInvalidFormat);
}

// Edits the standard figure keeps loadable.
TEST(FigureValidatorTest, AcceptsWhatTheLoaderCopesWith) {
    FigureBuilder b = StandardWithAnimations();
    const std::string valid = b.Build();
    const auto& l = b.GetLayout();
    struct Row {
        const char* what;
        uint64_t offset;
        int width;
        uint64_t value;
    };
    const Row rows[] = {
        // An entry of 0: the animation failed to compile; no animator is made.
        {"absent animation", l.animations + 8, 8, 0},
        // Ids above 12 are never bound; unset records are left to GL.
        {"attribute id 13", l.mesh[0].attributes + 16, 1, 13},
        {"unset attribute", l.mesh[0].attributes + 4, 2, 0},
        {"zero attribute size", l.mesh[0].attributes + 2, 2, 0},
        {"contiguous palette ending at the last joint", l.mesh[1].palette, 4, 2},
        {"ambient slot is not read", l.envsrc + 128 + 7, 1, 255},
        {"names flag cleared", offsetof(FigureHeader, flags), 2, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string edited = valid;
        switch (row.width) {
        case 1: edited[row.offset] = char(row.value); break;
        case 2: PutU16(edited, row.offset, uint16_t(row.value)); break;
        default: PutU64(edited, row.offset, row.value); break;
        }
        EXPECT_EQ(Check(edited), ErrNone);
    }
}

// An attribute of four components in the vertex's last four bytes: only a type of one byte per
// component fits. Types GL refuses for vertex attributes (the list-only byte counts, unknown
// values) are left to GL and not range-checked.
TEST(FigureValidatorTest, AttributeSpanFollowsTheComponentType) {
    FigureBuilder b = StandardWithAnimations();
    const std::string valid = b.Build();
    const auto& l = b.GetLayout();
    const uint64_t record = l.mesh[0].attributes;
    const uint16_t stride =
        GetU16(valid, l.mesh[0].record + offsetof(FigureMesh, vertexFormatSize));
    ASSERT_GE(stride, 12);
    struct Row {
        uint16_t type;
        bool fits;
    };
    const Row rows[] = {
        {0x1400, true},  {0x1401, true},  {0x1402, false}, {0x1403, false}, {0x1404, false},
        {0x1405, false}, {0x1406, false}, {0x1407, true},  {0x1408, true},  {0x1409, true},
        {0x140A, false}, {0x140B, false}, {0x140C, false}, {0x140D, true},  {0x1234, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.type);
        std::string edited = valid;
        PutU16(edited, record + 2, 4);
        PutU16(edited, record + 4, row.type);
        PutU16(edited, record + 6, uint16_t(stride - 4));
        EXPECT_EQ(Check(edited), row.fits ? ErrNone : ErrInvalidFormat);
    }
}

TEST(FigureValidatorTest, NamesAreBoundedAndTerminated) {
    auto withTexture = [](const std::string& name) {
        FigureBuilder b;
        b.Skeleton(SkeletonBlobBuilder({-1}).Build());
        b.Textures({name});
        return b.Build();
    };
    EXPECT_EQ(Check(withTexture(std::string(255, 'n'))), ErrNone);
    EXPECT_EQ(Check(withTexture(std::string(256, 'n'))), ErrInvalidFormat);

    // The last name of a file that ends inside it: no terminating zero.
    std::string image = withTexture("name");
    EXPECT_EQ(Check(image), ErrNone);
    image.pop_back();
    EXPECT_EQ(Check(image), ErrInvalidFormat);

    // nameSize counts rounding bytes the writer does not write; it bounds nothing.
    std::string shortBlock = withTexture("abc");
    PutU16(shortBlock, offsetof(FigureHeader, nameSize), 0xFFF0);
    EXPECT_EQ(Check(shortBlock), ErrNone);
}

TEST(FigureValidatorTest, NoAnimationsMeansNoAnimationNames) {
    // numAnimes 0 with all names: joint names start right after the texture names.
    FigureBuilder b;
    b.Skeleton(SkeletonBlobBuilder({-1, 0}).Build());
    b.Textures({"t"});
    b.AllNames({}, {"a", "b"});
    FigureSummary s;
    ASSERT_EQ(Check(b.Build(), &s), ErrNone);
    EXPECT_TRUE(s.hasAllNames);
    EXPECT_EQ(s.numNames, 3u);
    EXPECT_EQ(s.jointNameBase, 1u);
}

TEST(FigureValidatorTest, IndexWidthFollowsTheVertexCount) {
    for (uint32_t vertices : {65535u, 65536u}) {
        SCOPED_TRACE(vertices);
        FigureBuilder b;
        b.Skeleton(SkeletonBlobBuilder({-1}).Build());
        FigureBuilder::Mesh mesh;
        mesh.numVertices = vertices;
        mesh.indices = {0, vertices - 1, 1};
        mesh.materialHash = 1;
        b.AddMesh(mesh);
        FigureBuilder::Material material;
        material.nameHash = 1;
        b.AddMaterial(material);
        std::string image = b.Build();
        const auto& l = b.GetLayout();
        EXPECT_EQ(l.mesh[0].palette - l.mesh[0].indices, vertices <= 0xFFFF ? 6u : 12u);
        EXPECT_EQ(Check(image), ErrNone);
        // The largest index is checked at its width.
        if (vertices <= 0xFFFF) {
            PutU16(image, l.mesh[0].indices + 2, 0xFFFF);
        } else {
            PutU32(image, l.mesh[0].indices + 4, vertices);
        }
        EXPECT_EQ(Check(image), ErrInvalidFormat);
    }
}

// A material whose sampler value lies over a mesh record: the loader would write a texture
// pointer into the record. The record is built so that, read as a material, it is a sound one.
TEST(FigureValidatorTest, RefusesASamplerOverAMeshRecord) {
    const uint32_t hash = GenerateNameHash("shared");
    FigureBuilder b;
    b.Skeleton(SkeletonBlobBuilder({-1}).Build());
    FigureBuilder::Mesh mesh;
    mesh.nameHash = hash; // the material's name hash
    mesh.numVertices = 1; // the material's numParams: one parameter, no states
    mesh.indices = {0, 0, 0};
    mesh.attributes.clear(); // with no weights and no flags: the parameter's type 0 (sampler)
    mesh.materialHash = hash;
    b.AddMesh(mesh);
    b.Textures({"a", "b"});
    std::string image = b.Build();
    const auto& l = b.GetLayout();
    image[l.mesh[0].record + offsetof(FigureMesh, reserved)] = 1; // the sampler's texture index

    // The same 64 bytes copied behind the image serve as a sound material.
    std::string control = image;
    control.resize((control.size() + 3) & ~size_t(3), '\0');
    const uint64_t copy = control.size();
    control += image.substr(l.mesh[0].record, 64);
    PutU16(control, offsetof(FigureHeader, numMaterials), 1);
    PutU64(control, offsetof(FigureHeader, mates), copy);
    FigureSummary s;
    ASSERT_EQ(Check(control, &s), ErrNone);
    EXPECT_EQ(s.numSamplers, 1u);

    PutU16(image, offsetof(FigureHeader, numMaterials), 1);
    PutU64(image, offsetof(FigureHeader, mates), l.mesh[0].record);
    EXPECT_EQ(Check(image), ErrInvalidFormat);
}

TEST(FigureValidatorTest, EveryTruncationIsRefused) {
    const std::string image = StandardWithAnimations().Build();
    for (size_t n = 0; n < image.size(); ++n) {
        AlignedBytes cut(image.data(), n);
        const _ErrorCode code = ValidateFigureImage(cut.data(), cut.size());
        ASSERT_TRUE(code == ErrInvalidFormat || code == ErrFileVersion) << n;
    }
    AlignedBytes whole(image);
    EXPECT_EQ(ValidateFigureImage(whole.data(), whole.size()), ErrNone);
}

// Animations with frame sets: the blob must fit its skeleton, and every byte the runtime copies
// out of it (header part, weights, each frame set with the next set's initial pose) counts as
// used.
TEST(FigureValidatorTest, AnimatedBlobsAreCheckedAgainstTheSkeleton) {
    using zorvo::test::EncodeAnimationBlob;
    using zorvo::test::SampleAnimationInput;
    auto figure = [](const std::vector<int>& parents, uint32_t userChannels, FigureBuilder& b) {
        b = FigureBuilder();
        b.Skeleton(SkeletonBlobBuilder(parents).UserChannels(userChannels).Build());
        for (bool packed : {false, true}) {
            const auto encoded = EncodeAnimationBlob(SampleAnimationInput(packed));
            b.Animation(std::string(encoded.bytes.begin(), encoded.bytes.end()));
        }
        FigureCamera camera{};
        b.AddCamera(camera);
        return b.Build();
    };
    FigureBuilder b;
    const std::string image = figure({-1, 0, 1, 1}, 2, b);
    FigureSummary s;
    ASSERT_EQ(Check(image, &s), ErrNone);
    EXPECT_EQ(s.numAnimations, 2u);
    zorvo::test::WriteFuzzSeed("Figure", "animated_4_joints", image);

    // A skeleton with fewer joints or user channels than the blobs use.
    FigureBuilder other;
    EXPECT_EQ(Check(figure({-1, 0, 1}, 2, other)), ErrInvalidFormat);
    EXPECT_EQ(Check(figure({-1, 0, 1, 1}, 1, other)), ErrInvalidFormat);

    // The camera, which the loader writes, placed over the last frame-set copy of the first
    // blob: the copy lies past the blob's header part.
    const auto encoded = EncodeAnimationBlob(SampleAnimationInput(false));
    ASSERT_GE(encoded.sets.size(), 2u);
    const auto& last = encoded.sets[encoded.sets.size() - 2];
    uint16_t sizeHeader;
    std::memcpy(&sizeHeader, &encoded.bytes[12], 2);
    ASSERT_GE(last.offset, sizeHeader);
    std::string bad = image;
    PutU64(bad, offsetof(FigureHeader, cameras),
           b.GetLayout().animationBlobs[0] + last.offset + last.copySize - 8);
    EXPECT_EQ(Check(bad), ErrInvalidFormat);

    for (size_t n = 0; n < image.size(); ++n) {
        AlignedBytes cut(image.data(), n);
        const _ErrorCode code = ValidateFigureImage(cut.data(), cut.size());
        ASSERT_TRUE(code == ErrInvalidFormat || code == ErrFileVersion) << n;
    }
}

// A table of 65535 entries naming one costly blob: each entry keeps its own checks (alignment,
// range), and the blob's verdict and its read-only extent hold for every entry naming it.
TEST(FigureValidatorTest, AnimationEntriesNamingOneBlob) {
    const zorvo::test::RepeatedFrameSetBlob blob = zorvo::test::MakeRepeatedFrameSetBlob();
    const uint32_t entries = 65535;
    const std::string image = zorvo::test::FigureNamingOneBlob(blob.bytes, 800, entries);
    const uint64_t table = GetU64(image, offsetof(FigureHeader, animations));
    const uint64_t at = GetU64(image, table);
    struct Case {
        const char* name;
        std::function<void(std::string&)> mutate;
        _ErrorCode code;
        uint32_t animations;
    };
    const std::vector<Case> cases = {
        {"all entries", [](std::string&) {}, ErrNone, entries},
        {"some entries absent",
         [&](std::string& s) {
             for (uint32_t k = 1; k < entries; k += 2) PutU64(s, table + 8 * k, 0);
         },
         ErrNone, entries / 2 + 1},
        {"the last entry names no blob",
         [&](std::string& s) { PutU64(s, table + 8 * (entries - 1), at + 16); }, ErrInvalidFormat,
         0},
        {"the last entry is misaligned",
         [&](std::string& s) { PutU64(s, table + 8 * (entries - 1), at + 8); }, ErrInvalidFormat,
         0},
        {"the blob's last copy is a byte short",
         [&](std::string& s) {
             PutU16(s, at + blob.dmaPos + 8 * 1198 + 2, uint16_t(blob.copySize - 1));
         },
         ErrInvalidFormat, 0},
        {"the blob indexes joints the skeleton lacks",
         [&](std::string& s) { PutU16(s, at + 96, 800); }, ErrInvalidFormat, 0},
        {"a camera over the blob's copy",
         [&](std::string& s) {
             // Header cameras: one record the loader writes, over the set's copy.
             PutU16(s, offsetof(FigureHeader, numCameras), 1);
             PutU64(s, offsetof(FigureHeader, cameras), at + blob.setOffset + 64);
         },
         ErrInvalidFormat, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = image;
        c.mutate(bytes);
        FigureSummary summary;
        ASSERT_EQ(Check(bytes, &summary), c.code);
        if (c.code == ErrNone) {
            EXPECT_EQ(summary.numAnimations, c.animations);
        }
    }
}

// Thousands of meshes naming materials by hash: each finds the first material of its hash.
TEST(FigureValidatorTest, ManyMeshesFindTheirMaterials) {
    const uint32_t meshes = 4096, materials = 4096;
    FigureBuilder b = zorvo::test::ManyMaterialsFigure(meshes, materials);
    const std::string image = b.Build();
    const FigureBuilder::Layout layout = b.GetLayout();
    auto materialOf = [&](uint32_t mesh) { return layout.mesh[mesh].record + 44; };
    struct Case {
        const char* name;
        std::function<void(std::string&)> mutate;
        _ErrorCode code;
    };
    const std::vector<Case> cases = {
        {"as built", [](std::string&) {}, ErrNone},
        {"the last mesh names an unknown hash",
         [&](std::string& s) { PutU32(s, materialOf(meshes - 1), 12345); }, ErrInvalidFormat},
        {"the first mesh names a hash one above a material's",
         [&](std::string& s) { PutU32(s, materialOf(0), zorvo::test::ManyMaterialsHash(0) + 1); },
         ErrInvalidFormat},
        {"a mesh names the last material",
         [&](std::string& s) {
             PutU32(s, materialOf(7), zorvo::test::ManyMaterialsHash(materials - 1));
         },
         ErrNone},
        {"two materials share a hash",
         [&](std::string& s) {
             PutU32(s, layout.materials[materials - 1] + 32, zorvo::test::ManyMaterialsHash(3));
             for (uint32_t i = 0; i < meshes; ++i) {
                 if (GetU32(s, materialOf(i)) == zorvo::test::ManyMaterialsHash(materials - 1))
                     PutU32(s, materialOf(i), zorvo::test::ManyMaterialsHash(3));
             }
         },
         ErrNone},
        {"hashes crowded into one bucket",
         [&](std::string& s) {
             for (uint32_t m = 0; m < materials; ++m) PutU32(s, layout.materials[m] + 32, m);
             for (uint32_t i = 0; i < meshes; ++i) PutU32(s, materialOf(i), (i * 7919) % materials);
         },
         ErrNone},
        {"a crowded bucket without the mesh's hash",
         [&](std::string& s) {
             for (uint32_t m = 0; m < materials; ++m) PutU32(s, layout.materials[m] + 32, 2 * m);
             for (uint32_t i = 0; i < meshes; ++i) PutU32(s, materialOf(i), 2 * (i % materials));
             PutU32(s, materialOf(meshes / 2), 2 * 77 + 1);
         },
         ErrInvalidFormat},
        {"a mesh names the hash no material keeps any more",
         [&](std::string& s) {
             PutU32(s, layout.materials[5] + 32, zorvo::test::ManyMaterialsHash(6));
         },
         ErrInvalidFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = image;
        c.mutate(bytes);
        EXPECT_EQ(Check(bytes), c.code);
    }
}

// A sampler's texture name is no matter of the file's format: whatever key it would form (an
// extension or a ";n" suffix naming another type or instance, or no key at all), the file
// passes and the check logs nothing. The loader decides per name whether its samplers get a
// texture.
TEST(FigureValidatorTest, SamplerTextureNamesDoNotRefuseTheFile) {
    const std::vector<std::string> names = {
        "victim.zorf",
        "tex;2",
        "tex;0",
        "tex;x",
        "pic.png",
        "wood.v2",
        "tex.zori;3",
        "folder/hall.zorh",
        "x.zor_",
        "wall.zorf;1",
        std::string(253, 'n'), // "<253>.zori;1" is over 259 characters
        "tex",
        "tex.zori",
        "tex;1",
        "dir.v2/tex",
        "a.b/c",
        std::string(252, 'n'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Texture 1 is the Standard figure's sampled texture.
        FigureBuilder b = FigureBuilder::Standard();
        b.Textures({"t0", name});
        testing::internal::CaptureStdout();
        const _ErrorCode code = Check(b.Build());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, ErrNone);
        EXPECT_EQ(out, "");
    }
}

// Distinct animation blobs may not share bytes (the writer places each apart): a blob whose frame
// sets lie in another blob's is refused, while one blob named by several entries stays sound.
TEST(FigureValidatorTest, DistinctBlobsMayNotOverlap) {
    const uint32_t channels = 64;
    const zorvo::test::StackedFrameSetBlob blob =
        zorvo::test::MakeStackedFrameSetBlob(channels, 8, 1, 0);
    std::vector<uint64_t> at;
    const std::string image = zorvo::test::FigureOfBlobs({blob.bytes, blob.bytes}, channels, &at);
    ASSERT_EQ(at.size(), 2u);
    ASSERT_LT(at[0] + blob.bytes.size(), at[1] + 1);
    const uint64_t table = GetU64(image, offsetof(FigureHeader, animations));
    // Re-points the searchable sets of the blob at `from` to the sets of the blob at `to`.
    auto shareSets = [&](std::string& s, uint64_t from, uint64_t to) {
        for (uint32_t j = 0; j + 1 < 8; ++j)
            PutU32(s, from + blob.dmaPos + 8 * j + 4, uint32_t(to - from + blob.firstSet));
    };
    struct Case {
        const char* name;
        std::function<void(std::string&)> mutate;
        _ErrorCode code;
    };
    const std::vector<Case> cases = {
        {"two blobs apart", [](std::string&) {}, ErrNone},
        {"both entries name one blob", [&](std::string& s) { PutU64(s, table + 8, at[0]); },
         ErrNone},
        {"both entries name one blob that reads the other's sets",
         [&](std::string& s) {
             shareSets(s, at[0], at[1]);
             PutU64(s, table + 8, at[0]);
         },
         ErrNone},
        {"the first blob reads the second's sets",
         [&](std::string& s) { shareSets(s, at[0], at[1]); }, ErrInvalidFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = image;
        c.mutate(bytes);
        EXPECT_EQ(Check(bytes), c.code);
    }
}
