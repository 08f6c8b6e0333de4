/*
 * Packs values of 0 to 48 bits, most significant bit first, into a growing byte buffer, and at the
 * end CopyTo zero-pads the last byte and hands the bytes to the writer.
 */
#include <zorvo/authoring/detail/BitStreamWriter.h>

#include <cstdlib>

#include <zorvo/authoring/detail/zorvoMemoryWriter.h>

namespace zorvo {

BitStreamWriter::BitStreamWriter() {
    data = static_cast<uint8_t*>(std::malloc(256));
    if (data)
        capacity = 256;
    else
        failed = true;
}

BitStreamWriter::~BitStreamWriter() { std::free(data); }

void BitStreamWriter::Emit(uint8_t byte) {
    if (position == capacity) {
        const size_t grown = capacity ? capacity * 2 : 256;
        uint8_t* moved = static_cast<uint8_t*>(std::realloc(data, grown));
        if (!moved) {
            failed = true;
            return;
        }
        data = moved;
        capacity = grown;
    }
    data[position++] = byte;
}

void BitStreamWriter::WriteBits(uint64_t value, uint32_t n) {
    if (n == 0) return;
    if (n > 48) n = 48;
    pending += n;
    // At most 7 bits wait between calls, so pending reaches at most 55 and the shift stays valid.
    // Writing 5 in 3 bits, then 1 in 5 bits, gives the byte 0xA1.
    accumulator |= (value & ((uint64_t(1) << n) - 1)) << (64 - pending);
    while (pending >= 8) {
        Emit(uint8_t(accumulator >> 56));
        accumulator <<= 8;
        pending -= 8;
    }
}

void BitStreamWriter::Flush() {
    if (pending != 0) Emit(uint8_t(accumulator >> 56));
}

void BitStreamWriter::CopyTo(zorvoMemoryWriter& writer) {
    Flush();
    if (failed) writer.Stream()->failed = true; // lost bytes fail the blob
    if (position) writer.Stream()->Write(data, position);
}

} // namespace zorvo
