#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// Value types of a render state's words.
enum RenderStateValueType : uint8_t {
    RSVT_Unused = 0,
    RSVT_Int = 1,
    RSVT_Float = 2,
};

// One of the 19 fixed-function render states (shader-parameter keys 220 to 238). Values are
// always four 32-bit words; integers and floats share the words bit for bit.
struct ZORVO_API RenderStateInfo {
    static constexpr uint32_t NumWords = 4;

    char name[32];
    // Suffixes appended to the name, one per value word.
    char valueNames[NumWords][16];
    uint32_t key;
    uint32_t defaultValue[NumWords];
    uint32_t builtInDefault[NumWords];
    // The value last sent to GL.
    uint32_t currentValue[NumWords];
    uint8_t valueTypes[NumWords];
    uint8_t valueCount;
    uint8_t updateOnShadowPass;
};

} // namespace zorvo
