/*
 * Checks the name hash in two ways: against fixed answers, and against a bitwise CRC-32 register
 * run over random texts copied to shifted addresses. Both sides start from all ones and leave out
 * the final inversion, so an empty text, and a null one too, gives 0xFFFFFFFF.
 */
#include <zorvo/core/NameHash.h>

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

// Bit-at-a-time CRC-32 register, the definition the table-driven hash must agree with.
uint32_t ReferenceHash(const std::string& text) {
    uint32_t value = 0xFFFFFFFFu;
    for (unsigned char c : text) {
        value ^= c;
        for (int k = 0; k < 8; ++k) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    }
    return value;
}

TEST(NameHash, KnownAnswers) {
    struct Case {
        const char* text;
        uint32_t hash;
    };
    // The bitwise complement of the standard CRC-32 of each text.
    const Case cases[] = {
        {"", 0xFFFFFFFFu},          {"a", 0x174841BCu},           {"abc", 0xCADBBE3Du},
        {"123456789", 0x340BC6D9u}, {"hero.zorf;1", 0x50661363u}, {"hero.zorf;2", 0xC96F42D9u},
    };
    for (const Case& c : cases) EXPECT_EQ(zorvo::GenerateNameHash(c.text), c.hash) << c.text;
    EXPECT_EQ(zorvo::GenerateNameHash(nullptr), 0xFFFFFFFFu);
}

TEST(NameHash, IndependentOfAlignmentAndLength) {
    std::mt19937 rng(7);
    // Zero is left out of the range, as it would end the text early for a hash that reads up to
    // the terminator.
    std::uniform_int_distribution<int> byte(1, 255);
    alignas(16) char storage[96];
    for (std::size_t length = 0; length <= 70; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(byte(rng));
        const uint32_t expected = ReferenceHash(text);
        for (std::size_t offset = 0; offset < 8; ++offset) {
            // The copy takes the terminator along; at most 7 + 70 + 1 = 78 of the 96 bytes are
            // used.
            std::memcpy(storage + offset, text.c_str(), length + 1);
            ASSERT_EQ(zorvo::GenerateNameHash(storage + offset), expected)
                << "length " << length << " offset " << offset;
        }
    }
}

} // namespace
