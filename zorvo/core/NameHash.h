#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// 32-bit lookup key of a name: the CRC-32 register (reflected polynomial 0xEDB88320, start
// 0xFFFFFFFF) after the text's bytes, without the final inversion. Null gives 0xFFFFFFFF.
ZORVO_API uint32_t GenerateNameHash(const char* text);

} // namespace zorvo
