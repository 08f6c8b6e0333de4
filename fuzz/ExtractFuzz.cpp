// The block decoder on arbitrary streams, and the encoder on whatever decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zorvo/core/detail/LzCompressor.h>
#include <zorvo/core/zlibFormat.h>

namespace {

using zorvo::zlibFormat;

constexpr uint64_t kMaxOutput = 1u << 20;
constexpr uint64_t kMaxReencode = 64u << 10;

void* Allocate(uint64_t size) { return std::malloc(size); }

void Release(void* block) { std::free(block); }

// The uncompressed size the stream states, 0 when its header is incomplete.
uint64_t StatedSize(const uint8_t* s, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint32_t width = ((s[0] >> 3) & 7) + 1;
    if (size < 1 + 2 * size_t{width}) {
        return 0;
    }
    uint64_t v = 0;
    for (uint32_t k = 0; k < width; ++k) {
        v |= uint64_t{s[1 + k]} << (8 * k);
    }
    return v;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    // Exact-size heap copies of the input and the output, so any overrun is reported.
    std::unique_ptr<uint8_t[]> in(new uint8_t[size ? size : 1]);
    if (size) {
        std::memcpy(in.get(), data, size);
    }
    const uint64_t stated = StatedSize(in.get(), size);
    const uint64_t capacity = stated <= kMaxOutput ? stated : 64;
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);

    const int result = zlibFormat::Decode(in.get(), size, out.get(), capacity);
    Check(result >= 0 && result <= 3);
    const bool extracted = zlibFormat::Extract(in.get(), out.get(), static_cast<uint32_t>(size),
                                               static_cast<uint32_t>(capacity));
    if (size == 0 || capacity == 0) {
        Check(extracted);
    } else {
        Check(extracted == (size > 12 && result == 0));
    }
    if (result != 0 || capacity == 0) {
        return 0;
    }

    // One byte less room is refused before anything is written.
    Check(zlibFormat::Decode(in.get(), size, out.get(), capacity - 1) == 1);

    // What decodes re-encodes to a stream that decodes to the same bytes. One encoder context
    // (20 MiB of tables) serves every run.
    if (capacity <= kMaxReencode) {
        static zorvo::LzCompressor context(&Allocate, &Release);
        const uint64_t room = capacity + 17;
        std::unique_ptr<uint8_t[]> packed(new uint8_t[room]);
        uint64_t packedSize = 0;
        Check(zlibFormat::Encode(context, out.get(), capacity, packed.get(), room, &packedSize) ==
              0);
        Check(packedSize <= room);
        std::unique_ptr<uint8_t[]> again(new uint8_t[capacity]);
        Check(zlibFormat::Decode(packed.get(), packedSize, again.get(), capacity) == 0);
        Check(std::memcmp(again.get(), out.get(), capacity) == 0);
    }
    return 0;
}
