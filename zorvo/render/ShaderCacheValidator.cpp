/*
 * Locates the first separator in a shader cache file and derives the byte ranges of the two texts
 * around it. The ranges index the caller's buffer; the shader text itself is not examined beyond
 * its first NUL.
 */
#include <zorvo/render/ShaderCacheValidator.h>

#include <cstring>

namespace zorvo {
namespace {

// Length of the text at `bytes` up to `length` bytes or its first NUL.
size_t TextLength(const uint8_t* bytes, size_t length) {
    const void* nul = length ? std::memchr(bytes, 0, length) : nullptr;
    return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) : length;
}

} // namespace

_ErrorCode ShaderCacheValidator::Validate(const uint8_t* bytes, size_t size,
                                          ShaderCacheLayout& layout) {
    layout = ShaderCacheLayout();
    if (!bytes || size < SeparatorLength) return ErrInvalidFormat;
    size_t separator = 0;
    bool found = false;
    // The bound keeps all three character reads inside the buffer.
    for (size_t i = 0; i + SeparatorLength <= size; ++i) {
        if (bytes[i] == '?' && bytes[i + 1] == '-' && bytes[i + 2] == '?') {
            separator = i;
            found = true;
            break;
        }
    }
    if (!found) return ErrInvalidFormat;

    // With the separator at byte 0 there is no line end to drop, and subtracting 1 would wrap.
    const size_t vertexEnd = separator > 0 ? separator - 1 : 0;
    layout.vertexOffset = 0;
    layout.vertexLength = TextLength(bytes, vertexEnd);
    // In "ab\n?-?\ncd" the separator is at 3, so the vertex text has length 2 and the fragment
    // text starts at 7.
    const size_t fragmentStart = separator + SeparatorLength + 1;
    if (fragmentStart < size) {
        layout.fragmentOffset = fragmentStart;
        layout.fragmentLength = TextLength(bytes + fragmentStart, size - fragmentStart);
    } else {
        layout.fragmentOffset = size;
        layout.fragmentLength = 0;
    }
    return ErrNone;
}

} // namespace zorvo
