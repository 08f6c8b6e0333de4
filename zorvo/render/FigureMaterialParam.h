#pragma once

#include <cstddef>
#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// One material parameter or render state (24 bytes): the value (floats, four render-state words,
// or a Sampler record for a sampler), the name hash of the parameter (a render-state key 220 to
// 238 for a state) and its ShaderParameterDataType. Figure files store it as it lies in memory;
// shaders upload it.
struct ZORVO_API FigureMaterialParam {
    uint8_t value[16];
    uint32_t key;
    uint32_t type;
};

static_assert(sizeof(FigureMaterialParam) == 24 && offsetof(FigureMaterialParam, key) == 16);

} // namespace zorvo
