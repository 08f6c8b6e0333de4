/*
 * Turns the bytes of a KTX image into a list of GL uploads, checking that data lies inside the
 * buffer before it is read or planned. Validate reads the header, skips the key/value block and
 * walks the levels and their faces, sizing uncompressed data with ImageSize and PixelSize. The
 * plan holds offsets, not pixels, so the caller must keep the buffer until the uploads are done. A
 * failed Validate leaves the plan empty.
 */
#include <zorvo/render/KtxValidator.h>

#include <GL/glew.h>

#include <cstring>

namespace zorvo {
namespace {

// Building the word from single bytes makes the result independent of the alignment of p and of
// the host's byte order.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// 5 becomes 8 and 8 stays 8. The 64-bit argument keeps a size near the 32-bit limit from wrapping
// to 0.
uint64_t PadTo4(uint64_t n) { return (n + 3u) & ~uint64_t{3}; }

// The 0 for an unlisted format carries through the multiplications in PixelSize, where it marks
// the pair as unknown.
uint32_t ComponentCount(uint32_t format) {
    switch (format) {
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_RED_INTEGER:
    case GL_GREEN_INTEGER:
    case GL_BLUE_INTEGER:
    case GL_DEPTH_COMPONENT:
    case GL_STENCIL_INDEX: return 1;
    case GL_RG:
    case GL_RG_INTEGER:
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
    case GL_BGR_INTEGER: return 3;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
    case GL_BGRA_INTEGER: return 4;
    default: return 0;
    }
}

bool IsRgbFormat(uint32_t format) {
    return format == GL_RGB || format == GL_BGR || format == GL_RGB_INTEGER ||
           format == GL_BGR_INTEGER;
}

bool IsRgbaFormat(uint32_t format) {
    return format == GL_RGBA || format == GL_BGRA || format == GL_RGBA_INTEGER ||
           format == GL_BGRA_INTEGER;
}

// Turns an exception from growing the list into a false return with an emptied plan, which
// Validate reports as ErrOutOfMemory.
bool Append(KtxUploadPlan& plan, const KtxUpload& upload) {
    try {
        plan.uploads.push_back(upload);
    } catch (...) {
        plan.Clear();
        return false;
    }
    return true;
}

} // namespace

const uint8_t KtxValidator::Identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31,
                                              0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

// Plain types multiply the component count by the component size: GL_RGB with GL_FLOAT is 12.
// Packed types hold a whole pixel in one unit, so their size is fixed and only a format with
// fitting components is accepted: GL_RGBA with GL_UNSIGNED_SHORT_5_6_5 is 0.
uint32_t KtxValidator::PixelSize(uint32_t format, uint32_t type) {
    switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE: return ComponentCount(format);
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_HALF_FLOAT: return ComponentCount(format) * 2;
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT: return ComponentCount(format) * 4;
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV: return IsRgbFormat(format) ? 1 : 0;
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV: return IsRgbFormat(format) ? 2 : 0;
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV: return IsRgbaFormat(format) ? 2 : 0;
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV: return IsRgbaFormat(format) ? 4 : 0;
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV: return format == GL_RGB ? 4 : 0;
    case GL_UNSIGNED_INT_24_8: return format == GL_DEPTH_STENCIL ? 4 : 0;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return format == GL_DEPTH_STENCIL ? 8 : 0;
    default: return 0;
    }
}

// Three GL_RGB pixels of unsigned bytes take 9 bytes, padded to 12 per row, so a 3 by 2 image
// needs 24.
bool KtxValidator::ImageSize(uint32_t format, uint32_t type, uint32_t width, uint32_t height,
                             uint64_t& size) {
    const uint32_t pixel = PixelSize(format, type);
    if (pixel == 0) return false;
    // width * 8 fits in 64 bits; the product with the height may not.
    const uint64_t row = PadTo4(uint64_t{width} * pixel);
    return !__builtin_mul_overflow(row, uint64_t{height}, &size);
}

_ErrorCode KtxValidator::Validate(const uint8_t* bytes, size_t size, KtxUploadPlan& plan) {
    plan.Clear();
    // This check covers all the fixed header reads below, the last of which ends at byte 64.
    if (!bytes || size < HeaderSize) return ErrInvalidFormat;
    if (std::memcmp(bytes, Identifier, sizeof Identifier) != 0) return ErrInvalidFormat;
    // A file written in the opposite byte order reads as 0x01020304 here and is refused.
    if (ReadU32(bytes + 12) != Endianness) return ErrInvalidFormat;

    const uint32_t glType = ReadU32(bytes + 16);
    const uint32_t internalFormat = ReadU32(bytes + 28);
    const uint32_t baseFormat = ReadU32(bytes + 32);
    const uint32_t width = ReadU32(bytes + 36);
    const uint32_t height = ReadU32(bytes + 40);
    const uint32_t depth = ReadU32(bytes + 44);
    const uint32_t arrayElements = ReadU32(bytes + 48);
    const uint32_t faces = ReadU32(bytes + 52);
    const uint32_t levels = ReadU32(bytes + 56);
    const uint32_t keyValueBytes = ReadU32(bytes + 60);

    if (faces != 1 && faces != 6) return ErrInvalidFormat;
    // Only 2-D images and cube maps are made: a 3-D or array texture is not one of them.
    if (depth > 1 || arrayElements > 0) return ErrInvalidTextureFormat;
    if (glType != 0 && PixelSize(baseFormat, glType) == 0) return ErrInvalidTextureFormat;

    const uint64_t end = size;
    uint64_t offset = uint64_t{HeaderSize} + keyValueBytes;
    // From here on offset never exceeds end. The unsigned subtractions end - offset below rely on
    // that, as they would otherwise wrap to a huge value.
    if (offset > end) return ErrInvalidFormat;

    const bool cube = faces == 6;
    plan.glType = glType;
    plan.internalFormat = internalFormat;
    // Only an uncompressed 2-D image has GL_RED replaced by the sized GL_R8; cube maps and
    // compressed data keep the stored format.
    plan.uploadFormat = (!cube && glType != 0 && internalFormat == GL_RED) ? GL_R8 : internalFormat;
    plan.baseFormat = baseFormat;
    plan.width = width;
    plan.height = height;
    plan.numFaces = faces;
    plan.numLevels = levels;
    plan.target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;

    uint32_t w = width;
    uint32_t h = height;
    // Every level takes at least its 4-byte size word, so a huge level count ends at the
    // file's end.
    for (uint32_t level = 0; level < levels; ++level) {
        if (end - offset < 4) {
            plan.Clear();
            return ErrInvalidFormat;
        }
        const uint32_t imageSize = ReadU32(bytes + offset);
        offset += 4;
        if (glType != 0) {
            uint64_t needed = 0;
            // The stored size may exceed what the rows need but not fall short of it, or GL would
            // read past the face. Compressed data has no pixel size to compare with, so only the
            // buffer bounds apply to it.
            if (!ImageSize(baseFormat, glType, w, h, needed) || imageSize < needed) {
                plan.Clear();
                return ErrInvalidFormat;
            }
        }
        // The size word counts one face, and each face is padded separately. With 6 stored bytes
        // the offset moves on by 8 while the upload keeps size 6; the padding must be present even
        // after the last face.
        const uint64_t stride = PadTo4(imageSize);
        for (uint32_t face = 0; face < faces; ++face) {
            if (end - offset < stride) {
                plan.Clear();
                return ErrInvalidFormat;
            }
            KtxUpload upload;
            upload.offset = offset;
            upload.size = imageSize;
            // The six cube face targets are consecutive GL constants, so adding the face index
            // selects the right one.
            upload.target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
            upload.level = level;
            upload.face = face;
            upload.width = w;
            upload.height = h;
            if (!Append(plan, upload)) return ErrOutOfMemory;
            offset += stride;
        }
        // Each level halves the size, rounding down but not below 1: 5 by 2 is followed by 2 by 1,
        // then 1 by 1.
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
    }
    return ErrNone;
}

void KtxValidator::WriteUncompressedHeader(uint8_t* out, uint32_t format, uint32_t width,
                                           uint32_t height, uint32_t pixelDepth,
                                           uint32_t imageSize) {
    // The first word lands at byte 12 and the last, the image size, at byte 64, which are the
    // places Validate reads them from. The words are copied in host byte order.
    const uint32_t words[14] = {Endianness, 0x1401u /* unsigned byte */,
                                1,          0,
                                format,     format,
                                width,      height,
                                pixelDepth, 0 /* no array: the texture refuses arrays */,
                                1,          1,
                                0,          imageSize};
    std::memcpy(out, Identifier, sizeof Identifier);
    std::memcpy(out + sizeof Identifier, words, sizeof words);
}

} // namespace zorvo
