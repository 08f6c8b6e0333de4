/*
 * Checks the byte size of vertex component types against a table keyed by raw numbers, so that
 * values outside the enum can be passed in as well and must give 0.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <zorvo/render/detail/VertexComponentType.h>

using namespace zorvo;

static_assert(VertexComponentBytes(VertexComponentType::Float) == 4, "usable in constant context");

TEST(VertexComponentType, BytesPerComponent) {
    struct Row {
        uint32_t type;
        uint32_t bytes;
    };
    const Row rows[] = {
        {0x1400, 1},
        {0x1401, 1},
        {0x1402, 2},
        {0x1403, 2},
        {0x1404, 4},
        {0x1405, 4},
        {0x1406, 4},
        {0x1407, 2},
        {0x1408, 3},
        {0x1409, 4},
        {0x140A, 8},
        {0x140B, 2},
        {0x140C, 4},
        // Values that name no component type.
        {0, 0},
        {0x13FF, 0},
        {0x140D, 0},
        {0x1234, 0},
        {0x8D61, 0},
        {0x11401, 0},
        {~0u, 0},
    };
    // On failure the type is printed in hex, so it can be matched to its row.
    for (const Row& r : rows)
        EXPECT_EQ(VertexComponentBytes(r.type), r.bytes) << std::hex << r.type;
}
