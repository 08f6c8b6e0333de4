#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <zorvo/render/AnimScratchContext.h>
#include <zorvo/render/zorvoRenderContext.h>

namespace {

using zorvo::AnimScratchContext;
using zorvo::CalcAnimeContextBufferSize;
using zorvo::SetupAnimeContext;

struct SizeCase {
    uint32_t count;
    uint32_t mask;
    uint32_t size;
    uint64_t expected;
};

TEST(AnimScratchContext, BufferSizeSumsSelectedEntriesRoundedTo16) {
    const SizeCase cases[] = {
        {1, ~0u, 100, 112},
        {3, 0b101u, 48, 96}, // entries 0 and 2
        {1, 0b10u, 64, 0},   // the only counted entry is not selected
        {0, ~0u, 64, 0},
        {6, 0, 64, 0},
        {6, ~0u, 16, 96},
        {7, ~0u, 16, 96}, // counts above 6 count as 6
        {0xFFFFFFFFu, ~0u, 1, 96},
        {6, 0xFFFFFFC0u, 16, 0}, // mask bits from 6 on select nothing
        {1, ~0u, 0, 0},
        {1, ~0u, 0xFFFFFFFFu, 0x100000000ull},     // rounding does not wrap
        {6, ~0u, 0xFFFFFFF1u, 6 * 0x100000000ull}, // nor does the sum
        {1, ~0u, 0x80000, 0x80000},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(CalcAnimeContextBufferSize(c.count, c.mask, c.size), c.expected)
            << "count " << c.count << " mask " << c.mask << " size " << c.size;
    }
}

// Every selected entry gets the next slice; the rest are zeroed even when they held data.
TEST(AnimScratchContext, SetupHandsOutConsecutiveSlices) {
    struct Case {
        uint32_t count;
        uint32_t mask;
        uint32_t size;
        uint64_t sizes[6];
        int64_t offsets[6]; // -1: null
    };
    const Case cases[] = {
        {1, ~0u, 524288, {524288, 0, 0, 0, 0, 0}, {0, -1, -1, -1, -1, -1}},
        {3, 0b101u, 48, {48, 0, 48, 0, 0, 0}, {0, -1, 48, -1, -1, -1}},
        {6, 0b110110u, 20, {0, 32, 32, 0, 32, 32}, {-1, 0, 32, -1, 64, 96}},
        {8, ~0u, 1, {16, 16, 16, 16, 16, 16}, {0, 16, 32, 48, 64, 80}},
        {0, ~0u, 64, {0, 0, 0, 0, 0, 0}, {-1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(CalcAnimeContextBufferSize(c.count, c.mask, c.size) + 16);
        AnimScratchContext context;
        std::memset(&context, 0xAB, sizeof(context));
        SetupAnimeContext(context, c.count, c.mask, c.size, buffer.data());
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << "mask " << c.mask << " entry " << i);
            EXPECT_EQ(context.entries[i].size, c.sizes[i]);
            if (c.offsets[i] < 0) {
                EXPECT_EQ(context.entries[i].memory, nullptr);
            } else {
                EXPECT_EQ(context.entries[i].memory, buffer.data() + c.offsets[i]);
            }
        }
    }
}

TEST(AnimScratchContext, SetupWithoutMemoryLeavesEveryEntryEmpty) {
    AnimScratchContext context;
    std::memset(&context, 0xAB, sizeof(context));
    SetupAnimeContext(context, 6, ~0u, 64, nullptr);
    for (const auto& entry : context.entries) {
        EXPECT_EQ(entry.size, 0u);
        EXPECT_EQ(entry.memory, nullptr);
    }
}

// The render context owns one context with a single 512 KiB entry over its animation buffer.
// No GL context is current here, which the render context tolerates.
TEST(AnimScratchContext, RenderContextOwnsOneEntryOverItsBuffer) {
    zorvo::zorvoRenderContext::New(nullptr);
    zorvo::zorvoRenderContext* rc = zorvo::zorvoRenderContext::InstancePtr();
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(zorvo::zorvoRenderContext::AnimeBufferSize(), 0x80000u);
    AnimScratchContext* context = rc->GetAnimeContext();
    uint8_t* buffer = static_cast<uint8_t*>(rc->GetAnimeBuffer());
    ASSERT_NE(context, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(context) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u);
    EXPECT_EQ(context->entries[0].size, 0x80000u);
    EXPECT_EQ(context->entries[0].memory, buffer);
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(context->entries[i].size, 0u);
        EXPECT_EQ(context->entries[i].memory, nullptr);
    }
    // The whole buffer is writable (ASan checks the bounds).
    std::memset(buffer, 0x5A, 0x80000);
    zorvo::zorvoRenderContext::Delete();
}

} // namespace
