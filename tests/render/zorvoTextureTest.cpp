// labels: gl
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

#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/ogl/GLError.h>
#include <zorvo/render/zorvoRenderTarget.h>
#include <zorvo/render/zorvoShader.h>
#include <zorvo/render/zorvoTexture.h>

#include "support/GlScene.h"
#include "support/KtxBuilder.h"
#include "support/TempDir.h"

namespace {

using zorvo::zorvoResourceManager;
using zorvo::zorvoTexture;
using zorvo::test::KtxBuilder;

// Feeds KTX images and empty textures to the texture class on a live GL context, then reads sizes,
// formats and pixels back through GL and compares them with the bytes that went in. The fixture
// joins a scene to a temporary directory that acts as its resource root. File textures are written
// there, built and then initialised, while in-memory images are built by their constructor and
// only need initialising. Most readbacks work on whatever texture is bound, so a test binds the
// handle first and unbinds it at the end. The closing test stands outside the fixture because it
// needs a process in which GL is not loaded yet.
class Texture : public testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion inside a helper only returns from that helper. The macro passes the
        // failure on, so SetUp stops as well and gtest does not run the test body without a scene.
        ASSERT_NO_FATAL_FAILURE(scene.Begin({.root = dir.Path(), .renderContext = false}));
    }
    void TearDown() override { scene.End(); }

    // A file texture built and initialised on this thread.
    std::unique_ptr<zorvoTexture> FromFile(const std::string& name, const std::string& bytes) {
        // The file gets the .zori extension, but the texture is named without it. Initialisation
        // runs only after a successful build, so a test that expects failure finds the error code
        // the build left and no GL texture.
        dir.WriteFile(name + ".zori", bytes);
        auto texture = std::make_unique<zorvoTexture>(name.c_str());
        texture->Build();
        if (texture->IsBuidSuccess()) texture->Initialize();
        return texture;
    }

    // No Build call is needed: the constructor that takes an image finishes the build itself. The
    // pointer from Malloc is handed to the texture and is not freed by the tests.
    static std::unique_ptr<zorvoTexture> FromImage(const std::string& bytes) {
        auto texture =
            std::make_unique<zorvoTexture>(KtxBuilder::Malloc(bytes), bytes.size(), "memory");
        texture->Initialize();
        return texture;
    }

    // Declared before the scene so that it is destroyed after it: the directory still exists while
    // the scene is torn down.
    zorvo::test::TempDir dir;
    zorvo::test::GlScene scene;
};

GLint LevelParameter(GLenum target, GLint level, GLenum name) {
    // GL leaves the variable untouched when it rejects a query, so a result of -1 means the call
    // failed and cannot pass for a real width or size.
    GLint value = -1;
    glGetTexLevelParameteriv(target, level, name, &value);
    return value;
}

// The pixel bytes of rows padded to 4, without the padding (GL does not write it).
std::string Unpadded(const std::string& rows, uint32_t width, uint32_t height, uint32_t bpp) {
    // For 3 pixels of 3 bytes, row is 9 and padded is 12, so rows start at 0, 12 and 24 and 9
    // bytes are taken from each. The input must hold every row start, since substr throws when the
    // position lies past the end.
    const size_t row = size_t{width} * bpp;
    const size_t padded = (row + 3) / 4 * 4;
    std::string out;
    for (uint32_t y = 0; y < height; ++y) out += rows.substr(y * padded, row);
    return out;
}

// Level `level` of the bound texture, rows padded to 4 (the default pack alignment).
std::string GetImage(GLenum target, GLint level, GLenum format, GLenum type, size_t bytes) {
    // The filler shows which bytes GL did not write. The caller must pass the full padded size,
    // because glGetTexImage does not check the buffer: 3x3 RGB needs 3 rows of 12, so 36 bytes.
    std::string out(bytes, '\x5A');
    glGetTexImage(target, level, format, type, out.data());
    return out;
}

TEST_F(Texture, ThreeLevelsUploadEachLevelFromItsOwnBytes) {
    // Each level starts from a different value, so a level uploaded from another level's offset
    // would fail the comparison.
    const std::string levels[3] = {KtxBuilder::Rows(4, 4, 4, 0x10), KtxBuilder::Rows(2, 2, 4, 0x80),
                                   KtxBuilder::Rows(1, 1, 4, 0xF0)};
    auto texture = FromFile(
        "mips", KtxBuilder().Size(4, 4).Level(levels[0]).Level(levels[1]).Level(levels[2]).Build());
    ASSERT_TRUE(texture->IsInitializeSuccess());
    EXPECT_EQ(texture->GetNumMips(), 3u);
    EXPECT_EQ(texture->GetFormat(), GL_RGBA);
    EXPECT_TRUE(texture->IsFileBacked());
    ASSERT_EQ(texture->GetTextureType(), static_cast<uint32_t>(GL_TEXTURE_2D));
    glBindTexture(GL_TEXTURE_2D, texture->GetTextureHandle());
    // The shift yields the mip sizes 4, 2 and 1.
    for (int level = 0; level < 3; ++level) {
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH), 4 >> level);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT), 4 >> level);
        EXPECT_EQ(GetImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, levels[level].size()),
                  levels[level])
            << "level " << level;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Texture, RgbRowsArePaddedAndTheNextLevelFollows) {
    const std::string level0 = KtxBuilder::Rows(3, 3, 3, 1);
    // One RGB pixel is 3 bytes and its row is padded to 4.
    const std::string level1 = KtxBuilder::Rows(1, 1, 3, 200);
    auto texture = FromImage(
        KtxBuilder().Format(GL_RGB, GL_RGB).Size(3, 3).Level(level0).Level(level1).Build());
    EXPECT_EQ(texture->GetNumMips(), 0u); // in-memory images carry no level count
    glBindTexture(GL_TEXTURE_2D, texture->GetTextureHandle());
    EXPECT_EQ(Unpadded(GetImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, 36), 3, 3, 3),
              Unpadded(level0, 3, 3, 3));
    // Only 3 of the 4 bytes are compared, since the last one is padding that GL leaves at the
    // filler value.
    EXPECT_EQ(GetImage(GL_TEXTURE_2D, 1, GL_RGB, GL_UNSIGNED_BYTE, 4).substr(0, 3),
              level1.substr(0, 3));
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(Texture, CubeMapFacesInOrderAndRedStaysUnsized) {
    std::vector<std::string> faces;
    // Each face has its own colour: red runs 1, 41, 81 up to 201, green 2 to 7, and blue counts
    // down from 0xF0. Swapped or repeated faces therefore cannot match.
    for (int face = 0; face < 6; ++face)
        faces.push_back(KtxBuilder::Fill(
            2, 2, std::string{char(face * 40 + 1), char(face + 2), char(0xF0 - face), char(0xFF)}));
    auto cube = FromImage(KtxBuilder().Faces(6).Size(2, 2).Level(faces).Build());
    ASSERT_EQ(cube->GetTextureType(), static_cast<uint32_t>(GL_TEXTURE_CUBE_MAP));
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube->GetTextureHandle());
    // The six face targets are consecutive enum values starting at positive X, so adding the index
    // walks them in the order in which KTX stores faces.
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(GetImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, 16),
                  faces[face])
            << "face " << face;

    std::vector<std::string> redFaces(6, KtxBuilder::Rows(2, 2, 1, 0x33));
    auto redCube =
        FromImage(KtxBuilder().Format(GL_RED, GL_RED).Faces(6).Size(2, 2).Level(redFaces).Build());
    glBindTexture(GL_TEXTURE_CUBE_MAP, redCube->GetTextureHandle());
    // Negative Z is the sixth and last face, so a valid answer here also shows that the upload
    // reached the end of the face list.
    const GLint format =
        LevelParameter(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, GL_TEXTURE_INTERNAL_FORMAT);
    // The driver picks its own sized format for unsized GL_RED; it has one red channel.
    EXPECT_EQ(LevelParameter(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, GL_TEXTURE_RED_SIZE), 8);
    EXPECT_NE(format, 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
}

TEST_F(Texture, Red2DIsUploadedAsR8) {
    const std::string pixels = KtxBuilder::Rows(5, 2, 1, 9); // rows of 5 padded to 8
    auto texture = FromImage(KtxBuilder().Format(GL_RED, GL_RED).Size(5, 2).Level(pixels).Build());
    glBindTexture(GL_TEXTURE_2D, texture->GetTextureHandle());
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_R8);
    // Two rows of 8 bytes make 16. Row 0 starts at byte 0 and row 1 at byte 8, and only the 5
    // pixel bytes of each are compared.
    const std::string got = GetImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, 16);
    EXPECT_EQ(got.substr(0, 5), pixels.substr(0, 5));
    EXPECT_EQ(got.substr(8, 5), pixels.substr(8, 5));
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(Texture, CompressedRgtc1UsesImageSize) {
    // The explicit length matters: a string built from the literal alone would stop at the first
    // zero byte, which the second block contains.
    const std::string block0("\x10\xE0\x49\x92\x24\x49\x92\x24", 8);
    const std::string block1("\xFF\x00\xB6\x6D\xDB\xB6\x6D\xDB", 8);
    // A type of 0 marks compressed data in KTX. A 4x4 image is exactly one RGTC1 block of 8 bytes,
    // and the 2x2 level below it still takes a whole block, so sizes must come from the file's
    // image size and not from width times height.
    auto texture = FromImage(KtxBuilder()
                                 .Type(0, 1)
                                 .Format(GL_COMPRESSED_RED_RGTC1, GL_RED)
                                 .Size(4, 4)
                                 .Level(block0)
                                 .Level(block1)
                                 .Build());
    glBindTexture(GL_TEXTURE_2D, texture->GetTextureHandle());
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT),
              GL_COMPRESSED_RED_RGTC1);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), 8);
    std::string got(8, '\0');
    // GL returns the stored blocks without decoding them, so the result can be compared byte for
    // byte with the input.
    glGetCompressedTexImage(GL_TEXTURE_2D, 0, got.data());
    EXPECT_EQ(got, block0);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 2);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Texture, BadFilesFailTheBuildWithoutAGLTexture) {
    std::string bad = KtxBuilder().Size(1, 1).Level(std::string(4, 'a')).Build();
    // Byte 1 lies within the 12-byte identifier that opens every KTX file, so the rest of the
    // header stays valid and only the identifier check can reject it.
    bad[1] = 'X';
    auto wrongId = FromFile("badid", bad);
    EXPECT_FALSE(wrongId->IsBuidSuccess());
    EXPECT_EQ(wrongId->GetErrorCode(), ErrInvalidFormat);
    EXPECT_EQ(wrongId->GetTextureHandle(), 0u);

    // The 4x4 RGBA level needs 64 bytes. Cutting the file at 100 keeps the 64-byte header and the
    // 4-byte image size, which leaves at most 32 bytes of pixels.
    auto truncated = FromFile(
        "short", KtxBuilder().Size(4, 4).Level(std::string(64, 'b')).Build().substr(0, 100));
    EXPECT_EQ(truncated->GetErrorCode(), ErrInvalidFormat);

    // Built directly because FromFile would create the file first.
    zorvoTexture missing("missing");
    missing.Build();
    EXPECT_EQ(missing.GetErrorCode(), ErrFileNotFound);
    EXPECT_EQ(missing.GetTextureHandle(), 0u);

    std::string badImage = KtxBuilder().Type(0x1234).Size(1, 1).Level(std::string(4, 'c')).Build();
    // An in-memory image reports its error straight from the constructor: the build counts as
    // ended although it failed.
    zorvoTexture image(KtxBuilder::Malloc(badImage), badImage.size(), "badimage");
    EXPECT_TRUE(image.IsBuidEnd());
    EXPECT_EQ(image.GetErrorCode(), ErrInvalidTextureFormat);
}

TEST_F(Texture, EmptyTextureFormatsAndSizes) {
    // Despite its name the result is the number of bytes per pixel, with 0 for a format that is
    // not supported. The next case relies on the same format being refused by the constructor.
    EXPECT_EQ(zorvoTexture::GetBitSize(GL_RED), 1);
    EXPECT_EQ(zorvoTexture::GetBitSize(GL_RGB), 3);
    EXPECT_EQ(zorvoTexture::GetBitSize(GL_RGBA), 4);
    EXPECT_EQ(zorvoTexture::GetBitSize(GL_BGRA), 0);

    zorvoTexture bad(4, 4, GL_BGRA, 0, "bgra");
    EXPECT_TRUE(bad.IsBuidEnd());
    EXPECT_FALSE(bad.IsBuidSuccess());
    EXPECT_EQ(bad.GetErrorCode(), ErrInvalidTextureFormat);

    zorvoTexture empty(5, 3, GL_RGB, 77, "empty");
    ASSERT_TRUE(empty.IsBuidSuccess());
    empty.Initialize();
    EXPECT_EQ(empty.GetNumMips(), 1u);
    glBindTexture(GL_TEXTURE_2D, empty.GetTextureHandle());
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 5);
    // Three rows of 15 bytes padded to 16 give the 48 bytes read, and 45 remain without padding.
    // All are expected to be zero, so a new empty texture has defined content.
    EXPECT_EQ(Unpadded(GetImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, 48), 5, 3, 3),
              std::string(45, '\0'));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // -1 and widths beyond the texture mean the texture's size.
    const std::string row = KtxBuilder::Rows(5, 3, 3, 1);
    // Here -1 becomes the width 5 and 99 becomes the height 3. The readback below does not bind
    // again, so it relies on this call leaving the texture bound.
    empty.UpdateSubImage(reinterpret_cast<const uint8_t*>(row.data()), 0, 0, -1, 99);
    EXPECT_EQ(Unpadded(GetImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, 48), 5, 3, 3),
              Unpadded(row, 5, 3, 3));

    // A null pointer with a new size reallocates the texture without supplying pixels, so only the
    // dimensions are checked afterwards, both in the object and in GL.
    empty.UpdateWholeImage(nullptr, 0, 0, 256, 128);
    EXPECT_EQ(empty.GetTextureWidth(), 256u);
    EXPECT_EQ(empty.GetTextureHeight(), 128u);
    glBindTexture(GL_TEXTURE_2D, empty.GetTextureHandle());
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 256);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT), 128);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Texture, ReleaseAndRestoreKeepTheContent) {
    // 5x3 RGB: read back as rows of 16 bytes.
    zorvoTexture empty(5, 3, GL_RGB, 0, "kept");
    empty.Initialize();
    const std::string pixels = KtxBuilder::Rows(5, 3, 3, 40);
    empty.UpdateSubImage(reinterpret_cast<const uint8_t*>(pixels.data()), 0, 0, -1, -1);
    // A framebuffer of the test's own is bound so that the check after Release can tell whether
    // the caller's binding survived; with the default 0 bound, a reset to 0 would go unnoticed.
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);

    EXPECT_TRUE(empty.Release());
    // Release takes the resource back to neither built nor initialised, and Restore has to bring
    // back both states along with the pixels.
    EXPECT_FALSE(empty.IsBuidEnd());
    EXPECT_FALSE(empty.IsInitializeEnd());
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), fb);

    EXPECT_TRUE(empty.Restore());
    ASSERT_TRUE(empty.IsInitializeSuccess());
    // The handle is fetched again after Restore, because the GL texture may have a new name.
    glBindTexture(GL_TEXTURE_2D, empty.GetTextureHandle());
    EXPECT_EQ(Unpadded(GetImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, 48), 5, 3, 3),
              Unpadded(pixels, 5, 3, 3));

    // A file texture reads its file again.
    const std::string rgba = KtxBuilder::Rows(2, 2, 4, 3);
    auto file = FromFile("again", KtxBuilder().Size(2, 2).Level(rgba).Build());
    file->Release();
    // The low four bits of the state are all clear once the texture is released.
    EXPECT_EQ(file->GetState() & 0xF, 0u);
    file->Restore();
    glBindTexture(GL_TEXTURE_2D, file->GetTextureHandle());
    EXPECT_EQ(GetImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, 16), rgba);

    // An empty texture released before its first upload comes back from its size.
    zorvoTexture unused(2, 2, GL_RED, 0, "unused");
    unused.Release();
    unused.Restore();
    EXPECT_NE(unused.GetTextureHandle(), 0u);

    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Texture, ClonesShareTheGLTextureAndNeverTheImage) {
    const std::string bytes = KtxBuilder().Size(1, 1).Level(std::string(4, 'q')).Build();
    // Both deletion orders run, because the GL texture must outlive whichever holder goes first.
    // Raw pointers keep that order explicit.
    for (bool originalFirst : {true, false}) {
        auto* original = new zorvoTexture(KtxBuilder::Malloc(bytes), bytes.size(), "shared");
        auto* clone = new zorvoTexture(original); // built at once: takes the build data
        EXPECT_TRUE(clone->IsBuidSuccess());
        EXPECT_EQ(clone->GetTextureWidth(), 1u);
        const uint32_t handle = clone->GetTextureHandle(); // initialises the original
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(handle, original->GetTextureHandle());
        // Release of a clone deletes nothing.
        clone->Release();
        // glIsTexture holds only while the name belongs to an existing texture, so it shows
        // directly whether something deleted it.
        EXPECT_TRUE(glIsTexture(handle));
        clone->Restore();
        EXPECT_EQ(clone->GetTextureHandle(), handle);
        if (originalFirst) {
            delete original;
            EXPECT_TRUE(glIsTexture(handle));
            delete clone; // the last holder deletes the GL texture
        } else {
            delete clone;
            EXPECT_TRUE(glIsTexture(handle));
            delete original;
        }
        EXPECT_FALSE(glIsTexture(handle));
    }
}

// KTX 1.1 files from independent tools, read through the resource path. Uploads GL accepts are
// compared with the file's level 0 data.
TEST_F(Texture, LoadsThirdPartyFiles) {
    const std::filesystem::path data = ZORVO_TEST_DATA_DIR "/ktx";
    // In CI the data must be there; elsewhere it may be missing.
    if (!std::filesystem::is_directory(data)) {
        if (std::getenv("CI")) FAIL() << "no sample data in " << data;
        GTEST_SKIP() << "no sample data in " << data;
    }
    int loaded = 0, compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        if (entry.path().extension() != ".ktx") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const std::string name = entry.path().stem().string();
        // Drains errors left by earlier files, including formats GL refused, so the check after
        // the readback sees only this file's errors.
        while (glGetError() != GL_NO_ERROR) {}
        auto texture = FromFile(name, bytes);
        ASSERT_TRUE(texture->IsInitializeSuccess()) << name;
        ++loaded;
        // The expected values are read from the raw header, independently of what the texture
        // class made of it.
        const uint32_t glType = KtxBuilder::GetU32(bytes, KtxBuilder::GlType);
        const uint32_t base = KtxBuilder::GetU32(bytes, KtxBuilder::GlBaseInternalFormat);
        const uint32_t faces = KtxBuilder::GetU32(bytes, KtxBuilder::NumberOfFaces);
        const uint32_t levels = KtxBuilder::GetU32(bytes, KtxBuilder::NumberOfMipmapLevels);
        EXPECT_EQ(texture->GetNumMips(), levels) << name;
        EXPECT_EQ(texture->GetTextureWidth(), KtxBuilder::GetU32(bytes, KtxBuilder::PixelWidth));
        const GLenum target = faces == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        ASSERT_EQ(texture->GetTextureType(), target) << name;
        glBindTexture(target, texture->GetTextureHandle());
        const GLenum faceTarget = faces == 6 ? GL_TEXTURE_CUBE_MAP_NEGATIVE_Z : GL_TEXTURE_2D;
        // Nothing uploaded (no levels), or a format this GL refuses (the error was logged).
        const GLint storedWidth = LevelParameter(faceTarget, 0, GL_TEXTURE_WIDTH);
        if (levels == 0 || storedWidth == 0) {
            glBindTexture(target, 0);
            continue;
        }
        EXPECT_EQ(storedWidth, static_cast<GLint>(texture->GetTextureWidth())) << name;
        // Level 0 follows the 64-byte header and the key/value data, and begins with a 4-byte
        // image size.
        const size_t offset = 64 + KtxBuilder::GetU32(bytes, KtxBuilder::BytesOfKeyValueData);
        const uint32_t imageSize = KtxBuilder::GetU32(bytes, offset);
        // The last face of level 0.
        const size_t faceOffset = offset + 4 + size_t{(imageSize + 3) / 4 * 4} * (faces - 1);
        const std::string expected = bytes.substr(faceOffset, imageSize);
        std::string got(imageSize, '\0');
        // A non-zero type means uncompressed pixels. KTX pads rows to 4 bytes like GL's default
        // pack alignment, so the readback fills exactly the image size.
        if (glType != 0) {
            glGetTexImage(faceTarget, 0, base, glType, got.data());
        } else {
            // If the driver stores another number of bytes, the blocks are not comparable and the
            // readback could overrun the buffer, so the file counts as loaded but not compared.
            if (LevelParameter(faceTarget, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE) !=
                static_cast<GLint>(imageSize))
                continue;
            glGetCompressedTexImage(faceTarget, 0, got.data());
        }
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << name;
        // Comparing inside EXPECT_TRUE prints only the file name on a mismatch, not two binary
        // strings.
        EXPECT_TRUE(got == expected) << name;
        ++compared;
        glBindTexture(target, 0);
    }
    // An exact count, so it must change whenever a sample is added or removed.
    EXPECT_EQ(loaded, 19);
    // At least the uncompressed RGBA, RGB, R8, half-float and RGTC files.
    EXPECT_GE(compared, 8);
}

// Before any GL context has been adopted the loader's entry points are null: an original's
// initialisation fails with one log line instead of calling through them, and destroying what
// failed calls nothing either.
TEST(GLNotLoaded, OriginalsFailTheirInitialisationCleanly) {
    // Entry points stay loaded for the rest of the process, so this test does its work only when
    // it runs before anything loads GL, for example in a process of its own.
    if (zorvo::GLEntryPointsLoaded()) GTEST_SKIP() << "GL was loaded earlier in this process";
    struct Outcome {
        std::string log;
        bool ended, succeeded;
        uint16_t code;
    };
    auto initialize = [](zorvo::zorvoResource& resource) {
        // Stdout is captured around Initialize alone, so the comparison below also fails on any
        // second line or on output with different wording.
        testing::internal::CaptureStdout();
        resource.Initialize();
        return Outcome{testing::internal::GetCapturedStdout(), resource.IsInitializeEnd(),
                       resource.IsInitializeSuccess(), resource.GetErrorCode()};
    };
    const std::string rgtc1 = KtxBuilder()
                                  .Type(0, 1)
                                  .Format(GL_COMPRESSED_RED_RGTC1, GL_RED)
                                  .Size(4, 4)
                                  .Level(std::string(8, '\x11'))
                                  .Build();
    auto* compressed = new zorvoTexture(KtxBuilder::Malloc(rgtc1), rgtc1.size(), "compressed");
    ASSERT_TRUE(compressed->IsBuidSuccess());
    auto* empty = new zorvoTexture(8, 8, GL_RGBA, 0, "empty");
    zorvo::zorvoShader shader("0000000f");
    shader.Build();
    ASSERT_TRUE(shader.IsBuidSuccess());
    std::vector<std::pair<std::string, zorvo::zorvoResource*>> cases = {
        {"compressed", compressed}, {"empty", empty}, {"0000000f", &shader}};
    // The render target is built on the empty texture, and its failure is logged under that
    // texture's name, hence the second case named "empty". It comes last, after the texture's own
    // initialisation has already failed.
    auto* target = new zorvo::zorvoRenderTarget(empty, true, true);
    cases.emplace_back("empty", target);
    for (auto& [name, resource] : cases) {
        const Outcome o = initialize(*resource);
        EXPECT_EQ(o.log, name + " : GL is not loaded\n");
        EXPECT_TRUE(o.ended) << name;
        EXPECT_FALSE(o.succeeded) << name;
        EXPECT_EQ(o.code, ErrUnknown) << name;
    }
    // After the failures every handle is still 0, so no GL object is left for the destructors to
    // delete.
    EXPECT_EQ(empty->GetTextureHandle(), 0u);
    EXPECT_EQ(target->GetFrameBufferHandle(), 0u);
    EXPECT_EQ(shader.GetProgram(), 0u);
    // The render target goes before the texture it was built on.
    delete target;
    delete empty;
    delete compressed;
}

} // namespace
