#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// Extra scratch memory the animation runtime may use: six entries of a size in bytes and a
// pointer. An entry of size 0 with a null pointer provides no memory.
struct ZORVO_API AnimScratchContext {
    static constexpr uint32_t MaxEntries = 6;

    struct Entry {
        uint64_t size;
        void* memory;
    };

    Entry entries[MaxEntries];
};

static_assert(sizeof(AnimScratchContext) == 96);

// Bytes needed for the entries i < count whose bit i is set in mask, each `size` rounded up to
// a multiple of 16. Counts above 6 count as 6.
ZORVO_API uint64_t CalcAnimeContextBufferSize(uint32_t count, uint32_t mask, uint32_t size);

// Zeroes all six entries, then gives each selected entry the rounded size and the next slice of
// `memory` (at least CalcAnimeContextBufferSize bytes), in entry order. With null memory every
// entry stays empty.
ZORVO_API void SetupAnimeContext(AnimScratchContext& context, uint32_t count, uint32_t mask,
                                 uint32_t size, void* memory);

} // namespace zorvo
