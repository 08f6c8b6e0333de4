/*
 * Collects header fields and face images through chained setters, then serialises them into one
 * byte string in Build. The setters store what they are given unchecked, so a test can describe a
 * malformed image. Rows and Fill make face images to pass to Level, while PutU32 and GetU32 also
 * serve to patch or read a built string.
 */
#include "support/KtxBuilder.h"

#include <cstring>

namespace zorvo::test {

KtxBuilder& KtxBuilder::Type(uint32_t glType, uint32_t glTypeSize) {
    glType_ = glType;
    glTypeSize_ = glTypeSize;
    return *this;
}

KtxBuilder& KtxBuilder::Format(uint32_t internalFormat, uint32_t baseFormat) {
    internalFormat_ = internalFormat;
    baseFormat_ = baseFormat;
    return *this;
}

KtxBuilder& KtxBuilder::Size(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    return *this;
}

KtxBuilder& KtxBuilder::Faces(uint32_t faces) {
    faces_ = faces;
    return *this;
}

KtxBuilder& KtxBuilder::KeyValue(const std::string& bytes) {
    keyValue_ = bytes;
    return *this;
}

KtxBuilder& KtxBuilder::Level(const std::vector<std::string>& faceImages) {
    levels_.push_back(faceImages);
    return *this;
}

// A separate flag marks the override, so that a count of 0 can be stored as well.
KtxBuilder& KtxBuilder::LevelCount(uint32_t count) {
    levelCountSet_ = true;
    levelCount_ = count;
    return *this;
}

// Grows the string with zeros when the field ends past it, which lets Build append by writing at
// out.size(). The low byte goes first on any host: 0x04030201 becomes 01 02 03 04.
void KtxBuilder::PutU32(std::string& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads from the highest byte down; at() throws std::out_of_range if the field passes the end.
uint32_t KtxBuilder::GetU32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

std::string KtxBuilder::Build() const {
    static const unsigned char id[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31,
                                         0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    std::string out(reinterpret_cast<const char*>(id), sizeof id);
    PutU32(out, 12, 0x04030201u);
    PutU32(out, 16, glType_);
    PutU32(out, 20, glTypeSize_);
    // In KTX a glType of 0 means compressed data, which requires a glFormat of 0; otherwise the
    // base format serves as glFormat.
    PutU32(out, 24, glType_ ? baseFormat_ : 0);
    PutU32(out, 28, internalFormat_);
    PutU32(out, 32, baseFormat_);
    PutU32(out, 36, width_);
    PutU32(out, 40, height_);
    PutU32(out, 44, 0);
    PutU32(out, 48, 0);
    PutU32(out, 52, faces_);
    PutU32(out, 56, levelCountSet_ ? levelCount_ : static_cast<uint32_t>(levels_.size()));
    PutU32(out, 60, static_cast<uint32_t>(keyValue_.size()));
    out += keyValue_;
    for (const auto& level : levels_) {
        const uint32_t imageSize = level.empty() ? 0 : static_cast<uint32_t>(level[0].size());
        PutU32(out, out.size(), imageSize);
        for (const auto& face : level) {
            out += face;
            // The outer % 4 turns a pad of 4 into 0: a 5-byte face gets 3 zeros, an 8-byte face
            // none.
            out.append((4 - face.size() % 4) % 4, '\0');
        }
    }
    return out;
}

uint8_t* KtxBuilder::Malloc(const std::string& bytes) {
    // malloc(0) may return null, so empty input still asks for one byte. The block must be
    // released with free.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    if (copy && !bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

std::string KtxBuilder::Rows(uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                             uint8_t first) {
    const size_t row = width * bytesPerPixel;
    const size_t padded = (row + 3) / 4 * 4;
    std::string out(padded * height, '\0');
    // Wraps from 255 to 0 and runs on from row to row, skipping no values for the padding.
    uint8_t next = first;
    for (uint32_t y = 0; y < height; ++y)
        for (size_t x = 0; x < row; ++x) out[y * padded + x] = static_cast<char>(next++);
    return out;
}

std::string KtxBuilder::Fill(uint32_t width, uint32_t height, const std::string& pixel) {
    const size_t row = width * pixel.size();
    const size_t padded = (row + 3) / 4 * 4;
    std::string out(padded * height, '\0');
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(&out[y * padded + x * pixel.size()], pixel.data(), pixel.size());
    return out;
}

} // namespace zorvo::test
