// Shader cache file checks on arbitrary bytes: the validator alone, no file system, no GL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zorvo/render/ShaderCacheValidator.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so a read past the end is caught.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!copy) return 0;
    if (size) std::memcpy(copy, data, size);
    zorvo::ShaderCacheLayout layout;
    if (zorvo::ShaderCacheValidator::Validate(copy, size, layout) == ErrNone) {
        // Both texts lie inside the bytes, hold no NUL and the vertex text ends before the
        // separator.
        if (layout.vertexOffset > size || layout.vertexLength > size - layout.vertexOffset ||
            layout.fragmentOffset > size || layout.fragmentLength > size - layout.fragmentOffset)
            std::abort();
        if ((layout.vertexLength &&
             std::memchr(copy + layout.vertexOffset, 0, layout.vertexLength)) ||
            (layout.fragmentLength &&
             std::memchr(copy + layout.fragmentOffset, 0, layout.fragmentLength)))
            std::abort();
        if (layout.fragmentLength && layout.fragmentOffset < layout.vertexLength + 3) std::abort();
    }
    std::free(copy);
    return 0;
}
