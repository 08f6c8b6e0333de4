// Texture image checks on arbitrary bytes: the validator alone, no GL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zorvo/render/KtxValidator.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so a read past the end is caught.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!copy) return 0;
    if (size) std::memcpy(copy, data, size);
    zorvo::KtxUploadPlan plan;
    if (zorvo::KtxValidator::Validate(copy, size, plan) == ErrNone) {
        // Every planned upload lies inside the buffer.
        for (const zorvo::KtxUpload& upload : plan.uploads)
            if (upload.offset > size || upload.size > size - upload.offset) std::abort();
    }
    std::free(copy);
    return 0;
}
