/*
 * Computes name keys with four lookup tables, so that the main loop consumes four bytes per step.
 * Single-byte steps handle the unaligned start and the tail, and give the same result as the word
 * steps would.
 */
#include <zorvo/core/NameHash.h>

#include <array>
#include <cstring>

namespace zorvo {
namespace {

using Table = std::array<uint32_t, 256>;

constexpr std::array<Table, 4> MakeTables() {
    std::array<Table, 4> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    // Entry t[s][i] is byte i followed by s zero bytes, so each table needs the previous one
    // finished.
    for (int s = 1; s < 4; ++s)
        for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

// Built at compile time, so concurrent first calls cannot race on filling them.
constexpr std::array<Table, 4> kTables = MakeTables();

} // namespace

uint32_t GenerateNameHash(const char* text) {
    if (!text) return 0xFFFFFFFFu;
    const auto& T0 = kTables[0];
    const auto& T1 = kTables[1];
    const auto& T2 = kTables[2];
    const auto& T3 = kTables[3];
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = std::strlen(text);
    uint32_t value = 0xFFFFFFFFu;
    while (n && (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        value = (value >> 8) ^ T0[(value ^ *p++) & 0xFF];
        --n;
    }
    for (; n >= 4; n -= 4, p += 4) {
        uint32_t word;
        std::memcpy(&word, p, 4); // the target is little-endian
        const uint32_t x = word ^ value;
        // The lowest byte comes first in the text and has three bytes after it, hence T3; the last
        // byte uses T0.
        value = T3[x & 0xFF] ^ T2[(x >> 8) & 0xFF] ^ T1[(x >> 16) & 0xFF] ^ T0[x >> 24];
    }
    while (n--) value = (value >> 8) ^ T0[(value ^ *p++) & 0xFF];
    return value;
}

} // namespace zorvo
