#pragma once

#include <cstddef>

#include <zorvo/Export.h>

namespace zorvo {

// Aligned allocation for buffers handed to callers; release with AlignedFree only. Alignments
// below the pointer size are raised to it; a non-power of two fails (null).
ZORVO_API void* AlignedAlloc(std::size_t size, std::size_t alignment);
ZORVO_API void AlignedFree(void* p);

} // namespace zorvo
