#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zorvo::test {

// Writes little-endian KTX 1.1 images for tests. Defaults: a 2D GL_RGBA / GL_UNSIGNED_BYTE image
// with no levels; each Level() adds one mip level with one image per face. imageSize is the size
// of the first face; faces are padded to 4 bytes.
class KtxBuilder {
public:
    KtxBuilder& Type(uint32_t glType, uint32_t glTypeSize = 1);
    KtxBuilder& Format(uint32_t internalFormat, uint32_t baseFormat);
    KtxBuilder& Size(uint32_t width, uint32_t height);
    KtxBuilder& Faces(uint32_t faces);
    KtxBuilder& KeyValue(const std::string& bytes);
    KtxBuilder& Level(const std::vector<std::string>& faceImages);
    KtxBuilder& Level(const std::string& image) { return Level(std::vector<std::string>{image}); }
    // Stores `count` as numberOfMipmapLevels instead of the number of levels added.
    KtxBuilder& LevelCount(uint32_t count);

    std::string Build() const;
    // A malloc'd copy of Build(), as the image constructor takes it.
    static uint8_t* Malloc(const std::string& bytes);

    // Rows of `width * bytesPerPixel` bytes padded to 4, `height` rows; pixel bytes count up from
    // `first`, padding bytes are 0.
    static std::string Rows(uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint8_t first);
    // The same pixel repeated, rows padded to 4 with zeros.
    static std::string Fill(uint32_t width, uint32_t height, const std::string& pixel);

    static void PutU32(std::string& bytes, size_t offset, uint32_t value);
    static uint32_t GetU32(const std::string& bytes, size_t offset);

    // Header field offsets.
    enum Field : size_t {
        Endianness = 12,
        GlType = 16,
        GlInternalFormat = 28,
        GlBaseInternalFormat = 32,
        PixelWidth = 36,
        PixelHeight = 40,
        PixelDepth = 44,
        NumberOfArrayElements = 48,
        NumberOfFaces = 52,
        NumberOfMipmapLevels = 56,
        BytesOfKeyValueData = 60,
    };

private:
    uint32_t glType_ = 0x1401; // GL_UNSIGNED_BYTE
    uint32_t glTypeSize_ = 1;
    uint32_t internalFormat_ = 0x1908; // GL_RGBA
    uint32_t baseFormat_ = 0x1908;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t faces_ = 1;
    bool levelCountSet_ = false;
    uint32_t levelCount_ = 0;
    std::string keyValue_;
    std::vector<std::vector<std::string>> levels_;
};

} // namespace zorvo::test
