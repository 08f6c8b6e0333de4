#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zorvo/core/ErrorCode.h>
#include <zorvo/Export.h>

namespace zorvo {

// One glTexImage2D / glCompressedTexImage2D call of a KTX 1.1 image.
struct KtxUpload {
    uint64_t offset = 0; // of the face's data, from the start of the image
    uint32_t size = 0;   // imageSize of the level
    uint32_t target = 0; // GL_TEXTURE_2D or one GL_TEXTURE_CUBE_MAP_* face
    uint32_t level = 0;
    uint32_t face = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Everything the upload needs, taken from a checked image.
struct KtxUploadPlan {
    uint32_t glType = 0;         // 0: compressed
    uint32_t internalFormat = 0; // glInternalFormat as stored
    uint32_t uploadFormat = 0;   // internal format passed to GL (GL_RED of a 2D image: GL_R8)
    uint32_t baseFormat = 0;     // glBaseInternalFormat: the pixel format of the upload
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t numFaces = 0;
    uint32_t numLevels = 0;
    uint32_t target = 0;            // GL_TEXTURE_2D or GL_TEXTURE_CUBE_MAP
    std::vector<KtxUpload> uploads; // level by level, faces +X, -X, +Y, -Y, +Z, -Z within a level

    void Clear() { *this = KtxUploadPlan(); }
};

// Checks a little-endian KTX 1.1 image before anything is allocated or uploaded from it: header,
// key/value block, every level's size word and face data inside the buffer, and uncompressed
// faces large enough for the rows GL will read. Pure: no GL, no allocation but the plan's.
class ZORVO_API KtxValidator {
public:
    static constexpr uint32_t HeaderSize = 64;
    static constexpr uint32_t Endianness = 0x04030201u;
    static const uint8_t Identifier[12];

    // ErrNone with a filled plan, ErrInvalidFormat for a malformed image, ErrInvalidTextureFormat
    // for an uncompressed format/type pair without a known pixel size and for a 3-D or array
    // texture (pixelDepth > 1, numberOfArrayElements > 0). The plan is cleared first.
    static _ErrorCode Validate(const uint8_t* bytes, size_t size, KtxUploadPlan& plan);

    // Bytes per pixel GL reads for (format, type), 0 when the pair is unknown.
    static uint32_t PixelSize(uint32_t format, uint32_t type);
    // Bytes of one uncompressed image with rows padded to 4; false on overflow or unknown pair.
    static bool ImageSize(uint32_t format, uint32_t type, uint32_t width, uint32_t height,
                          uint64_t& size);

    // Writes the 68 bytes before the pixels of a one-level, one-face, 2-D image of unsigned
    // bytes in `format` (header, no key/value data, then the image size word).
    static void WriteUncompressedHeader(uint8_t* out, uint32_t format, uint32_t width,
                                        uint32_t height, uint32_t pixelDepth, uint32_t imageSize);
};

} // namespace zorvo
