#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvo {

class zorvoMemoryWriter;

// Most-significant-bit-first writer of one section of packed or coded values. The buffer starts
// at 256 bytes and doubles when full. Flush completes the last byte with zero bits; a writer is
// not used after CopyTo, every section takes a new one.
class BitStreamWriter {
public:
    BitStreamWriter();
    ~BitStreamWriter();
    BitStreamWriter(const BitStreamWriter&) = delete;
    BitStreamWriter& operator=(const BitStreamWriter&) = delete;

    // Appends the low n bits of value (n from 0 to 48), oldest bit first.
    void WriteBits(uint64_t value, uint32_t n);
    // Emits the pending bits (fewer than 8) followed by zero bits, when there are any.
    void Flush();
    // Flushes, then appends every byte to the writer's stream.
    void CopyTo(zorvoMemoryWriter& writer);

    const uint8_t* Data() const { return data; }
    size_t Size() const { return position; }
    // A growth of the buffer failed; bytes were lost.
    bool Failed() const { return failed; }

private:
    void Emit(uint8_t byte);

    uint8_t* data = nullptr;
    size_t position = 0;
    uint32_t pending = 0;
    uint64_t accumulator = 0;
    size_t capacity = 0;
    bool failed = false;
};

} // namespace zorvo
