#pragma once

#include <cstddef>
#include <cstdint>

#include <zorvo/core/ErrorCode.h>
#include <zorvo/Export.h>

namespace zorvo {

// Where the two stage texts of a shader cache file lie: byte ranges inside the file.
struct ShaderCacheLayout {
    size_t vertexOffset = 0;
    size_t vertexLength = 0;
    size_t fragmentOffset = 0;
    size_t fragmentLength = 0;
};

// Checks the bytes of a shader cache file ("<vertex text>\n?-?\n<fragment text>", no terminating
// NUL) before anything is taken from it. Pure: reads only the `size` bytes it is given.
class ZORVO_API ShaderCacheValidator {
public:
    // The three characters between the two texts.
    static constexpr char Separator[] = "?-?";
    static constexpr size_t SeparatorLength = 3;

    // ErrInvalidFormat when the bytes hold no separator. Otherwise ErrNone with: the vertex text
    // from byte 0 up to the byte before the separator (that byte is the writer's line end), the
    // fragment text from the fourth byte after the separator's start to the end (after the line
    // end that follows it). A missing range is empty, and each text ends at its first NUL byte.
    static _ErrorCode Validate(const uint8_t* bytes, size_t size, ShaderCacheLayout& layout);
};

} // namespace zorvo
