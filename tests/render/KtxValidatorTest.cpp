/*
 * Builds small KTX images in memory, runs them through KtxValidator and compares the resulting
 * upload plan or error code with values worked out by hand. The helper functions make known good
 * files, and RejectCases damages one of them or builds a bad one from scratch. Each test hands its
 * bytes to Check, which copies them to the heap and fills the caller's plan. The last tests do the
 * same with sample files from disk and write chosen good and bad images out as fuzz seeds. No GL
 * call is made; the GL headers supply the constants.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <zorvo/render/KtxValidator.h>

#include "support/FuzzSeed.h"
#include "support/KtxBuilder.h"

using zorvo::KtxUploadPlan;
using zorvo::KtxValidator;
using zorvo::test::KtxBuilder;

namespace {

// Validates a heap copy of exactly the given size, so a read past the end is caught by ASan.
_ErrorCode Check(const std::string& bytes, KtxUploadPlan& plan) {
    // An empty string still gets a one-byte allocation, while Validate is told a size of 0. The
    // null pointer is a separate case, tested in RejectsEachMalformedImage.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    // The copy is freed on return. The tests can still read the plan afterwards because they use
    // its offsets and sizes, not pointers into the bytes.
    return KtxValidator::Validate(copy.get(), bytes.size(), plan);
}

// For callers that need the error code and not the plan.
_ErrorCode Check(const std::string& bytes) {
    KtxUploadPlan plan;
    return Check(bytes, plan);
}

// 160 bytes in all: the 64-byte header, then a 4-byte size word before each of 64, 16 and 4 bytes
// of pixels. RejectCases patches this image at fixed offsets, so a change of size or level count
// here moves what those patches hit.
std::string ThreeLevelRgba() {
    return KtxBuilder()
        .Size(4, 4)
        .Level(KtxBuilder::Rows(4, 4, 4, 0x10))
        .Level(KtxBuilder::Rows(2, 2, 4, 0x80))
        .Level(KtxBuilder::Rows(1, 1, 4, 0xF0))
        .Build();
}

// Three bytes per pixel make the row padding visible: a row of 9 bytes takes 12, and the single
// pixel of level 1 takes 4.
std::string Rgb3x3TwoLevels() {
    return KtxBuilder()
        .Format(GL_RGB, GL_RGB)
        .Size(3, 3)
        .Level(KtxBuilder::Rows(3, 3, 3, 1))
        .Level(KtxBuilder::Rows(1, 1, 3, 100))
        .Build();
}

// Twelve images, six per level. The last argument of Rows differs for each of them, 0 to 200 in
// level 0 and 20 to 220 in level 1, so it always fits in a byte.
std::string CubeTwoLevels() {
    std::vector<std::string> level0, level1;
    for (int face = 0; face < 6; ++face) {
        level0.push_back(KtxBuilder::Rows(2, 2, 4, static_cast<uint8_t>(face * 40)));
        level1.push_back(KtxBuilder::Rows(1, 1, 4, static_cast<uint8_t>(face * 40 + 20)));
    }
    return KtxBuilder().Faces(6).Size(2, 2).Level(level0).Level(level1).Build();
}

// One 4x4 RGTC1 block per level (8 bytes), 2 levels.
std::string CompressedTwoLevels() {
    // A compressed image has type 0 and type size 1. Level 1 is only 2x2 pixels but still needs a
    // whole 4x4 block, hence 8 bytes again.
    return KtxBuilder()
        .Type(0, 1)
        .Format(GL_COMPRESSED_RED_RGTC1, GL_RED)
        .Size(4, 4)
        .Level(std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8))
        .Level(std::string("\x99\xAA\xBB\xCC\xDD\xEE\xF0\x0F", 8))
        .Build();
}

} // namespace

TEST(KtxValidator, PlansLevelsFacesAndPadding) {
    KtxUploadPlan plan;
    ASSERT_EQ(Check(ThreeLevelRgba(), plan), ErrNone);
    EXPECT_EQ(plan.target, static_cast<uint32_t>(GL_TEXTURE_2D));
    ASSERT_EQ(plan.uploads.size(), 3u);
    // 64 + 4 | 64 bytes | 4 | 16 bytes | 4 | 4 bytes: no padding between levels.
    const uint64_t offsets[3] = {68, 68 + 64 + 4, 68 + 64 + 4 + 16 + 4};
    const uint32_t sizes[3] = {64, 16, 4};
    // Each level halves the side, 4, 2, 1, and at 4 bytes per pixel that gives the 64, 16 and 4
    // bytes of the table above.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(plan.uploads[i].offset, offsets[i]);
        EXPECT_EQ(plan.uploads[i].size, sizes[i]);
        EXPECT_EQ(plan.uploads[i].level, i);
        EXPECT_EQ(plan.uploads[i].width, 4u >> i);
        EXPECT_EQ(plan.uploads[i].height, 4u >> i);
    }

    // RGB 3x3: rows of 9 bytes padded to 12, imageSize 36; level 1 right after it.
    ASSERT_EQ(Check(Rgb3x3TwoLevels(), plan), ErrNone);
    // The plan object is reused from the RGBA check, so a count of 2 also shows that Validate
    // replaces the earlier uploads instead of adding to them.
    ASSERT_EQ(plan.uploads.size(), 2u);
    EXPECT_EQ(plan.uploads[0].size, 36u);
    EXPECT_EQ(plan.uploads[1].offset, 68u + 36 + 4);
    EXPECT_EQ(plan.uploads[1].size, 4u);

    ASSERT_EQ(Check(CubeTwoLevels(), plan), ErrNone);
    EXPECT_EQ(plan.target, static_cast<uint32_t>(GL_TEXTURE_CUBE_MAP));
    ASSERT_EQ(plan.uploads.size(), 12u);
    // Uploads are ordered by level first and by face within a level: index 7 is level 1, face 1.
    // The GL face targets are consecutive values starting at positive X, so the face number can be
    // added to the first.
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(plan.uploads[i].level, i / 6);
        EXPECT_EQ(plan.uploads[i].face, i % 6);
        EXPECT_EQ(plan.uploads[i].target, GL_TEXTURE_CUBE_MAP_POSITIVE_X + i % 6);
    }
    // Faces of one level follow each other directly, 2 x 2 x 4 = 16 bytes apart. The size word
    // comes once per level, which is why the step from the last face of level 0 to level 1 is 4
    // bytes longer.
    EXPECT_EQ(plan.uploads[1].offset, plan.uploads[0].offset + 16);
    EXPECT_EQ(plan.uploads[6].offset, plan.uploads[5].offset + 16 + 4);
}

TEST(KtxValidator, CompressedFacesArePaddedToFourBytes) {
    // A 6-byte compressed face (range-checked only) is followed by 2 bytes of padding.
    const std::string ktx = KtxBuilder()
                                .Type(0, 1)
                                .Format(GL_COMPRESSED_RED_RGTC1, GL_RED)
                                .Size(4, 4)
                                .Level(std::string(6, 'a'))
                                .Level(std::string(6, 'b'))
                                .Build();
    KtxUploadPlan plan;
    ASSERT_EQ(Check(ktx, plan), ErrNone);
    ASSERT_EQ(plan.uploads.size(), 2u);
    // The upload keeps the true size of 6. The padding moves the next offset, 68 + 8 + 4 = 80, but
    // is not counted as image data.
    EXPECT_EQ(plan.uploads[0].size, 6u);
    EXPECT_EQ(plan.uploads[1].offset, 68u + 8 + 4);
    EXPECT_EQ(plan.uploadFormat, static_cast<uint32_t>(GL_COMPRESSED_RED_RGTC1));
}

// Both images are 4x1 at one byte per pixel, so a row is 4 bytes and needs no padding. The face
// count is what makes the upload format differ.
TEST(KtxValidator, RedIsUploadedAsR8OnlyFor2DUncompressed) {
    KtxUploadPlan plan;
    ASSERT_EQ(
        Check(KtxBuilder().Format(GL_RED, GL_RED).Size(4, 1).Level(std::string(4, 'x')).Build(),
              plan),
        ErrNone);
    EXPECT_EQ(plan.uploadFormat, static_cast<uint32_t>(GL_R8));

    std::vector<std::string> faces(6, std::string(4, 'y'));
    ASSERT_EQ(
        Check(KtxBuilder().Format(GL_RED, GL_RED).Faces(6).Size(4, 1).Level(faces).Build(), plan),
        ErrNone);
    EXPECT_EQ(plan.uploadFormat, static_cast<uint32_t>(GL_RED));
}

// A header with a level count of 0 is valid. An empty upload list therefore does not mean failure;
// the error code has to be looked at.
TEST(KtxValidator, ZeroLevelsUploadNothing) {
    KtxUploadPlan plan;
    ASSERT_EQ(Check(KtxBuilder().Size(2, 2).Build(), plan), ErrNone);
    EXPECT_EQ(plan.numLevels, 0u);
    EXPECT_TRUE(plan.uploads.empty());
}

// The name is printed when a check fails, and WritesFuzzSeeds also picks cases by it, so a renamed
// case may have to be renamed there too.
struct RejectCase {
    const char* name;
    std::string bytes;
    _ErrorCode expected;
};

std::vector<RejectCase> RejectCases() {
    std::vector<RejectCase> cases;
    const std::string good = ThreeLevelRgba();
    // Returns a copy of the good image with one 32-bit word replaced. Since the rest stays valid,
    // the error can be put down to that word.
    auto with = [&](size_t offset, uint32_t value) {
        std::string b = good;
        KtxBuilder::PutU32(b, offset, value);
        return b;
    };
    cases.push_back({"empty", std::string(), ErrInvalidFormat});
    // One byte less than the 64-byte header.
    cases.push_back({"shorter_than_header", good.substr(0, 63), ErrInvalidFormat});
    {
        std::string b = good;
        b[5] = '2'; // "KTX 21"
        cases.push_back({"wrong_identifier", b, ErrInvalidFormat});
    }
    cases.push_back({"big_endian", with(KtxBuilder::Endianness, 0x01020304u), ErrInvalidFormat});
    cases.push_back({"zero_faces", with(KtxBuilder::NumberOfFaces, 0), ErrInvalidFormat});
    cases.push_back({"two_faces", with(KtxBuilder::NumberOfFaces, 2), ErrInvalidFormat});
    // 96 bytes follow the header, and this claims 97 of them as key/value data.
    cases.push_back(
        {"key_value_past_end",
         with(KtxBuilder::BytesOfKeyValueData, static_cast<uint32_t>(good.size() - 64 + 1)),
         ErrInvalidFormat});
    // 64 + 0xFFFFFFFC is 60 in 32-bit arithmetic, which would look as if it lay inside the file.
    // The sum has to be made in 64 bits or checked against the bytes left.
    cases.push_back({"key_value_wraps_32_bits", with(KtxBuilder::BytesOfKeyValueData, 0xFFFFFFFCu),
                     ErrInvalidFormat});
    // Three levels fill the file to its last byte, so nothing is left for the size word of a
    // fourth.
    cases.push_back(
        {"level_size_word_missing", with(KtxBuilder::NumberOfMipmapLevels, 4), ErrInvalidFormat});
    cases.push_back({"huge_level_count", with(KtxBuilder::NumberOfMipmapLevels, 0xFFFFFFFFu),
                     ErrInvalidFormat});
    // Offset 152 holds the size word of level 2. It now claims 8 bytes where 4 remain, so the
    // error shows up after two good levels.
    cases.push_back({"image_past_end", with(68 + 64 + 4 + 16, 8), ErrInvalidFormat});
    // Rounding 0xFFFFFFFF up to a multiple of 4 gives 0 in 32 bits, which would make the image
    // seem to take no room.
    cases.push_back({"image_size_wraps_32_bits", with(64, 0xFFFFFFFFu), ErrInvalidFormat});
    // A cube map header over a file holding only one face per level.
    cases.push_back({"cube_faces_missing", with(KtxBuilder::NumberOfFaces, 6), ErrInvalidFormat});
    // RGB 3x3 needs 12-byte rows: 27 unpadded bytes are too few for what GL reads.
    cases.push_back(
        {"rows_not_padded",
         KtxBuilder().Format(GL_RGB, GL_RGB).Size(3, 3).Level(std::string(27, 'r')).Build(),
         ErrInvalidFormat});
    // A width of 5 needs 5 x 4 x 4 = 80 bytes for level 0, but its size word says 64.
    cases.push_back({"image_smaller_than_size", with(KtxBuilder::PixelWidth, 5), ErrInvalidFormat});
    // 2^32-1 square RGBA float: rows x height overflows 64 bits.
    cases.push_back({"size_overflows_64_bits",
                     KtxBuilder()
                         .Type(GL_FLOAT, 4)
                         .Size(0xFFFFFFFFu, 0xFFFFFFFFu)
                         .Level(std::string(16, 'f'))
                         .Build(),
                     ErrInvalidFormat});
    cases.push_back({"unknown_type", with(KtxBuilder::GlType, 0x1234), ErrInvalidTextureFormat});
    // The 5-6-5 type packs three components into one value, which does not fit the RGBA format of
    // the good image.
    cases.push_back({"packed_type_wrong_format", with(KtxBuilder::GlType, GL_UNSIGNED_SHORT_5_6_5),
                     ErrInvalidTextureFormat});
    cases.push_back({"unknown_base_format", with(KtxBuilder::GlBaseInternalFormat, 0),
                     ErrInvalidTextureFormat});
    // 3-D and array textures: only 2-D images and cube maps are made.
    cases.push_back({"three_d", with(KtxBuilder::PixelDepth, 2), ErrInvalidTextureFormat});
    cases.push_back(
        {"array_of_one", with(KtxBuilder::NumberOfArrayElements, 1), ErrInvalidTextureFormat});
    cases.push_back(
        {"array_of_six", with(KtxBuilder::NumberOfArrayElements, 6), ErrInvalidTextureFormat});
    return cases;
}

TEST(KtxValidator, RejectsEachMalformedImage) {
    for (const RejectCase& c : RejectCases()) {
        KtxUploadPlan plan;
        EXPECT_EQ(Check(c.bytes, plan), c.expected) << c.name;
        // The plan must be empty on every error, even when the fault lies in a late level, as in
        // image_past_end, where the first two could already have been planned.
        EXPECT_TRUE(plan.uploads.empty()) << c.name;
    }
    // Dereferencing the unique_ptr gives an lvalue plan that lives until the call is over.
    EXPECT_EQ(KtxValidator::Validate(nullptr, 100, *std::make_unique<KtxUploadPlan>()),
              ErrInvalidFormat);
}

// Each of the four images ends in bytes counted by its last size word, with no padding after them,
// so a prefix one byte short is already an error.
TEST(KtxValidator, EveryTruncationIsAnError) {
    for (const std::string& ktx :
         {ThreeLevelRgba(), Rgb3x3TwoLevels(), CubeTwoLevels(), CompressedTwoLevels()}) {
        ASSERT_EQ(Check(ktx), ErrNone);
        for (size_t length = 0; length < ktx.size(); ++length)
            ASSERT_NE(Check(ktx.substr(0, length)), ErrNone) << "length " << length;
    }
}

// Plain types multiply component size by component count, so RGB half float is 3 x 2 = 6. A packed
// type holds the whole pixel: 5-6-5 is 2 bytes, not 6. A result of 0 marks a format and type that
// do not go together.
TEST(KtxValidator, PixelSizes) {
    EXPECT_EQ(KtxValidator::PixelSize(GL_RGBA, GL_UNSIGNED_BYTE), 4u);
    EXPECT_EQ(KtxValidator::PixelSize(GL_RGB, GL_HALF_FLOAT), 6u);
    EXPECT_EQ(KtxValidator::PixelSize(GL_RG, GL_FLOAT), 8u);
    EXPECT_EQ(KtxValidator::PixelSize(GL_RGB, GL_UNSIGNED_SHORT_5_6_5), 2u);
    EXPECT_EQ(KtxValidator::PixelSize(GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV), 4u);
    EXPECT_EQ(KtxValidator::PixelSize(GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV), 8u);
    EXPECT_EQ(KtxValidator::PixelSize(GL_DEPTH_STENCIL, GL_UNSIGNED_BYTE), 0u);
    EXPECT_EQ(KtxValidator::PixelSize(GL_RGBA, GL_UNSIGNED_INT_10F_11F_11F_REV), 0u);
}

namespace {

// The build must define the macro as a string literal, since it is joined to the suffix at compile
// time.
const char kDataDir[] = ZORVO_TEST_DATA_DIR "/ktx/";

// Binary mode keeps line-end bytes unchanged. A file that cannot be opened gives an empty string,
// which Check then reports as an invalid format.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Files written by independent tools: all accepted, and the plan covers each file exactly.
TEST(KtxValidator, AcceptsThirdPartyFiles) {
    // In CI the data must be there; elsewhere it may be missing.
    if (!std::filesystem::is_directory(kDataDir)) {
        if (std::getenv("CI")) FAIL() << "no sample data in " << kDataDir;
        GTEST_SKIP() << "no sample data in " << kDataDir;
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kDataDir)) {
        if (entry.path().extension() != ".ktx") continue;
        ++files;
        const std::string bytes = ReadAll(entry.path());
        const std::string name = entry.path().filename().string();
        KtxUploadPlan plan;
        ASSERT_EQ(Check(bytes, plan), ErrNone) << name;
        // The counts are read straight from the header, so the plan is compared with the file and
        // not with its own fields.
        const uint32_t faces = KtxBuilder::GetU32(bytes, KtxBuilder::NumberOfFaces);
        const uint32_t levels = KtxBuilder::GetU32(bytes, KtxBuilder::NumberOfMipmapLevels);
        EXPECT_EQ(plan.uploads.size(), size_t{faces} * levels) << name;
        if (!plan.uploads.empty()) {
            const auto& last = plan.uploads.back();
            // Rounds the last size up to a multiple of 4, 6 to 8 for instance. The padded end must
            // be the end of the file, so no bytes are left unaccounted for.
            EXPECT_EQ(last.offset + ((uint64_t{last.size} + 3) & ~uint64_t{3}), bytes.size())
                << name;
        }
    }
    // Has to be changed whenever a .ktx sample is added or removed. It also keeps an empty
    // directory from passing.
    EXPECT_EQ(files, 19);
}

// The seeds of the KTX fuzz harness (written when ZORVO_FUZZ_SEED_DIR is set), each checked
// against the validator: the good ones planned level by level, the bad ones refused.
TEST(KtxValidator, WritesFuzzSeeds) {
    using zorvo::test::WriteFuzzSeed;
    struct Good {
        const char* name;
        std::string bytes;
        size_t uploads;
    };
    // The last number is faces times levels. The last two rows also cover padded rows: 5 one-byte
    // pixels take 8 bytes, and 3 pixels of 6 bytes take 20. The key/value string needs its
    // explicit length of 16 because it contains zero bytes.
    const Good good[] = {
        {"rgba_3_levels", ThreeLevelRgba(), 3},
        {"rgb_3x3", Rgb3x3TwoLevels(), 2},
        {"cube_2_levels", CubeTwoLevels(), 12},
        {"rgtc1_2_levels", CompressedTwoLevels(), 2},
        {"red_key_value",
         KtxBuilder()
             .Format(GL_RED, GL_RED)
             .Size(5, 2)
             .KeyValue(std::string("\x0c\0\0\0key\0value\0\0\0", 16))
             .Level(KtxBuilder::Rows(5, 2, 1, 7))
             .Build(),
         1},
        {"half_float_rgb",
         KtxBuilder()
             .Type(GL_HALF_FLOAT, 2)
             .Format(GL_RGB16F, GL_RGB)
             .Size(3, 2)
             .Level(KtxBuilder::Rows(3, 2, 6, 3))
             .Build(),
         1},
    };
    for (const Good& g : good) {
        KtxUploadPlan plan;
        EXPECT_EQ(Check(g.bytes, plan), ErrNone) << g.name;
        EXPECT_EQ(plan.uploads.size(), g.uploads) << g.name;
        WriteFuzzSeed("Ktx", g.name, g.bytes);
    }
    int bad = 0;
    for (const RejectCase& c : RejectCases()) {
        const std::string name = c.name;
        if (name == "wrong_identifier" || name == "key_value_wraps_32_bits" ||
            name == "huge_level_count" || name == "rows_not_padded" ||
            name == "size_overflows_64_bits" || name == "unknown_type") {
            EXPECT_EQ(Check(c.bytes), c.expected) << name;
            WriteFuzzSeed("Ktx", "bad_" + name, c.bytes);
            ++bad;
        }
    }
    // The cases are picked by name, so a renamed or removed one would otherwise drop out of the
    // seeds unnoticed.
    EXPECT_EQ(bad, 6);
}
