/*
 * Sizes one caller-owned block and carves it into slices for the selected entries. Both functions
 * walk the same entries, so they must be given the same count, mask and size.
 */
#include <zorvo/render/AnimScratchContext.h>

#include <algorithm>

namespace zorvo {

namespace {

// The sum is made in 64 bits so that sizes near the 32-bit limit do not wrap; 20 becomes 32.
uint64_t RoundedEntrySize(uint32_t size) { return (static_cast<uint64_t>(size) + 15u) & ~15ull; }

bool IsSelected(uint32_t i, uint32_t mask) { return ((mask >> i) & 1u) != 0; }

} // namespace

uint64_t CalcAnimeContextBufferSize(uint32_t count, uint32_t mask, uint32_t size) {
    count = std::min(count, AnimScratchContext::MaxEntries);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (IsSelected(i, mask)) total += RoundedEntrySize(size);
    }
    return total;
}

void SetupAnimeContext(AnimScratchContext& context, uint32_t count, uint32_t mask, uint32_t size,
                       void* memory) {
    for (auto& entry : context.entries) entry = {0, nullptr};
    if (!memory) return;
    count = std::min(count, AnimScratchContext::MaxEntries);
    auto* next = static_cast<uint8_t*>(memory);
    for (uint32_t i = 0; i < count; ++i) {
        if (!IsSelected(i, mask)) continue;
        const uint64_t rounded = RoundedEntrySize(size);
        // With count 3, mask 5 and size 20, entry 0 starts at byte 0 and entry 2 at byte 32.
        context.entries[i] = {rounded, next};
        next += rounded;
    }
}

} // namespace zorvo
