#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

class LzCompressor;

// The engine's LZ77 block codec: one stream per archived file, either LZ-coded or stored raw.
//
// Stream layout (little-endian): a flags byte (bits 0-2 version 0, bits 3-5 W - 1 with W the
// width of the two size fields, 1, 2, 4 or 8; bit 7 stored), the uncompressed size and the whole
// stream's size in W bytes each, then either the raw bytes or groups of a 32-bit control word
// (bits 0-30 flag up to 31 items, 0 literal, 1 match; bit 31 ends the flags) and its items,
// closed by 4 zero bytes. The last 8 output bytes of an LZ-coded stream are always literals.
//
// Every allocation of the codec goes through one process-wide pair of functions, which each
// constructor sets; Compress and Extract keep no other state.
class ZORVO_API zlibFormat {
public:
    using AllocateFunction = void* (*)(uint64_t size);
    using ReleaseFunction = void (*)(void* block);
    // The shape of zlib's allocation callbacks: (opaque, item count, item size) and (opaque, block).
    using AllocAdapter = void* (*)(void* opaque, unsigned items, unsigned size);
    using ReleaseAdapter = void (*)(void* opaque, void* block);

    // Sets the process-wide pair to malloc and free; the adapters stay null.
    zlibFormat();
    // Sets the process-wide pair to the given functions and fills the adapters, which allocate
    // count x size bytes and release through the process-wide pair.
    zlibFormat(AllocateFunction allocate, ReleaseFunction release);

    // Encodes length bytes. On success *destination is a new block of exactly *outLength bytes
    // from the process-wide allocator, owned by the caller; a length of 0 gives a null block and
    // 0. False for a null argument, an input longer than 0xFFFFFFFF - 17 bytes or a failed
    // allocation. A match is taken only where it saves two bytes or more over its item (three
    // from fewer than 16 or from 1024 or more bytes back), so streams carry fewer items to decode;
    // Extract decodes every stream of the format, whatever rule its encoder followed.
    static bool Compress(const void* source, void** destination, uint32_t length,
                         uint32_t* outLength);

    // Decodes one stream of sourceLength bytes into destination, which has room for
    // destinationLength bytes. Either length 0 succeeds without doing anything; streams of 12
    // bytes or less are refused.
    static bool Extract(const void* source, void* destination, uint32_t sourceLength,
                        uint32_t destinationLength);

    // The most bytes a stream of streamLength bytes can decode to: no item of 4 bytes gives more
    // than a 258-byte match, and a stored stream holds its bytes as they are.
    static constexpr uint64_t MaxExtractedSize(uint64_t streamLength) {
        return streamLength > UINT64_MAX / 258 ? UINT64_MAX : (streamLength * 258 + 3) / 4;
    }

    // Decoder results.
    enum DecodeResult : int {
        DecodeOk = 0,
        DecodeNoRoom = 1,
        DecodeCorrupt = 2,
        DecodeVersion = 3
    };

    // Decodes a stream: 0 success, 1 a buffer too small (empty stream, shorter than its header or
    // its stated size, output below the stated uncompressed size), 2 corrupt data, 3 a version
    // other than 0. Never reads past stream + streamLength nor writes past output + capacity.
    ZORVO_INTERNAL static int Decode(const uint8_t* stream, uint64_t streamLength, uint8_t* output,
                                     uint64_t capacity);

    // Encodes length bytes into output (capacity at least length + 17), falling back to a stored
    // stream when the coded one would not fit: 0 success with the stream size in *outSize, 1 for
    // an empty input, a capacity below length + 17 or a context without tables.
    ZORVO_INTERNAL static int Encode(LzCompressor& context, const uint8_t* input, uint64_t length,
                                     uint8_t* output, uint64_t capacity, uint64_t* outSize);

    // Header width rule: W from B = uncompressed size + 17.
    ZORVO_INTERNAL static uint32_t SizeFieldWidth(uint64_t uncompressedSize);

    AllocAdapter allocAdapter = nullptr;
    ReleaseAdapter releaseAdapter = nullptr;
};

} // namespace zorvo
