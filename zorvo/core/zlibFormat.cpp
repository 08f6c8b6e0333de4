#include "zorvo/core/zlibFormat.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "zorvo/core/detail/LzCompressor.h"

namespace zorvo {

namespace {

using AllocateFunction = zlibFormat::AllocateFunction;
using ReleaseFunction = zlibFormat::ReleaseFunction;
using Match = LzCompressor::Match;

void* DefaultAllocate(uint64_t size) { return std::malloc(static_cast<size_t>(size)); }

void DefaultRelease(void* block) { std::free(block); }

// The process-wide pair. Each constructor overwrites it; Compress loads it once per call.
std::atomic<AllocateFunction> g_allocate{&DefaultAllocate};
std::atomic<ReleaseFunction> g_release{&DefaultRelease};

void* AllocAdapterImpl(void* /*opaque*/, unsigned items, unsigned size) {
    const AllocateFunction allocate = g_allocate.load(std::memory_order_acquire);
    return allocate ? allocate(uint64_t{items} * size) : nullptr;
}

void ReleaseAdapterImpl(void* /*opaque*/, void* block) {
    const ReleaseFunction release = g_release.load(std::memory_order_acquire);
    if (release) {
        release(block);
    }
}

constexpr uint32_t kStoredFlag = 0x80;
constexpr uint32_t kControlEnd = 0x80000000u;
constexpr uint32_t kFlagsPerGroup = 31;
constexpr uint64_t kWorstCaseExtra = 17;

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline void Copy4(uint8_t* d, const uint8_t* s) {
    uint32_t v;
    std::memcpy(&v, s, 4);
    std::memcpy(d, &v, 4);
}

inline void Copy8(uint8_t* d, const uint8_t* s) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    std::memcpy(d, &v, 8);
}

inline void Copy16(uint8_t* d, const uint8_t* s) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}

// A match item's fields by its form (low three bits): the item mask, the distance shift, the
// length shift and the length mask; one 8-byte entry each. The item's size is not read from here
// but worked out from the item in registers (ItemSize), as the next item's position waits for it.
struct ItemForm {
    uint32_t mask;
    uint8_t distanceShift;
    uint8_t lengthShift;
    uint8_t lengthMask;
    uint8_t unused;
};
constexpr ItemForm kItemForms[8] = {
    {0xFF, 2, 0, 0, 0}, {0xFFFF, 2, 0, 0, 0}, {0xFFFF, 6, 2, 15, 0}, {0xFFFFFF, 8, 3, 31, 0},
    {0xFF, 2, 0, 0, 0}, {0xFFFF, 2, 0, 0, 0}, {0xFFFF, 6, 2, 15, 0}, {0xFFFFFFFF, 11, 3, 255, 0}};

// A match copied in words of 8 or 4 bytes (distance 8 or more, or 4 to 7), or for periods below
// 4 as three single bytes and then words from 4 (period 1 or 2) or 6 (period 3) bytes back,
// which repeat the pattern. Each word may run up to 7 bytes past `end`; the callers keep that
// room before the output's end.
[[gnu::always_inline]] inline void CopyNearMatch(uint8_t* out, const uint8_t* src,
                                                 const uint8_t* end, uint32_t distance) {
    if (distance >= 8) {
        do {
            Copy8(out, src);
            out += 8;
            src += 8;
        } while (out < end);
    } else if (distance >= 4) {
        do {
            Copy4(out, src);
            out += 4;
            src += 4;
        } while (out < end);
    } else {
        out[0] = src[0];
        out[1] = src[1];
        out[2] = src[2];
        out += 3;
        const ptrdiff_t back = distance == 3 ? 6 : 4;
        while (out < end) {
            Copy4(out, out - back);
            out += 4;
        }
    }
}

// The item's size in bytes (1, 2, 2, 3, 1, 2, 2, 4 by form) from four-bit fields of a constant,
// with no load between one item and the next: the next item's position waits for it.
inline uint32_t ItemSize(uint32_t x) {
#if defined(__x86_64__)
    // The shift takes its count modulo 32, which is the field's position: no mask on the way.
    uint32_t sizes = 0x42213221u;
    asm("shrl %%cl, %0" : "+r"(sizes) : "c"(x << 2));
    return sizes & 15;
#else
    return (0x42213221u >> ((x << 2) & 28)) & 15;
#endif
}

uint64_t ReadSize(const uint8_t* p, uint32_t width) {
    uint64_t v = 0;
    for (uint32_t k = 0; k < width; ++k) {
        v |= uint64_t{p[k]} << (8 * k);
    }
    return v;
}

void WriteSize(uint8_t* p, uint32_t width, uint64_t v) {
    for (uint32_t k = 0; k < width; ++k) {
        p[k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

void WriteHeader(uint8_t* p, uint32_t width, bool stored, uint64_t uncompressed,
                 uint64_t streamSize) {
    p[0] = static_cast<uint8_t>(((width - 1) << 3) | (stored ? kStoredFlag : 0));
    WriteSize(p + 1, width, uncompressed);
    WriteSize(p + 1 + width, width, streamSize);
}

// Bytes of a match item; a missing match (length 0) counts as 4.
inline uint32_t CodedSize(const Match& m) {
    if (m.length == 0) {
        return 4;
    }
    if (m.length == 3 && m.distance < 64) {
        return 1;
    }
    if (m.length == 3 && m.distance < 16384) {
        return 2;
    }
    if (m.length <= 18 && m.distance < 1024) {
        return 2;
    }
    if (m.length <= 34 && m.distance < 65536) {
        return 3;
    }
    return 4;
}

// Writes the item of m and returns its size. The 3-byte form stores a whole word; the next item
// overwrites its fourth byte.
inline uint32_t WriteMatch(uint8_t* out, const Match& m) {
    const uint32_t d = m.distance;
    const uint32_t l = m.length - 3;
    switch (CodedSize(m)) {
    case 1: out[0] = static_cast<uint8_t>(d << 2); return 1;
    case 2: {
        const uint32_t x = m.length == 3 && d < 16384 ? (d << 2) | 1 : (d << 6) | (l << 2) | 2;
        out[0] = static_cast<uint8_t>(x);
        out[1] = static_cast<uint8_t>(x >> 8);
        return 2;
    }
    case 3: Store32(out, (d << 8) | (l << 3) | 3); return 3;
    default: Store32(out, (d << 11) | (l << 3) | 7); return 4;
    }
}

// Bytes a match must save over its item: an item costs the decoder about as much as copying a
// dozen bytes, so a match that saves one byte is left to the literals, and one that saves two
// when it comes from fewer than 16 bytes back (the slower near copy) or from 1024 or more (a
// 3- or 4-byte item, where such matches are many and add items for little size).
inline bool SavesEnough(const Match& m) {
    return m.length >= CodedSize(m) + (m.distance < 16 || m.distance >= 1024 ? 3 : 2);
}

// The last (longest) candidate that saves enough; none gives length 0.
inline Match BestMatch(const Match* candidates, uint32_t count) {
    for (uint32_t k = count; k > 0; --k) {
        if (SavesEnough(candidates[k - 1])) {
            return candidates[k - 1];
        }
    }
    return Match{0, 0};
}

} // namespace

zlibFormat::zlibFormat() {
    g_allocate.store(&DefaultAllocate, std::memory_order_release);
    g_release.store(&DefaultRelease, std::memory_order_release);
}

zlibFormat::zlibFormat(AllocateFunction allocate, ReleaseFunction release)
    : allocAdapter(&AllocAdapterImpl), releaseAdapter(&ReleaseAdapterImpl) {
    g_allocate.store(allocate, std::memory_order_release);
    g_release.store(release, std::memory_order_release);
}

uint32_t zlibFormat::SizeFieldWidth(uint64_t uncompressedSize) {
    if (uncompressedSize > UINT64_MAX - kWorstCaseExtra) {
        return 8;
    }
    const uint64_t b = uncompressedSize + kWorstCaseExtra;
    if (b < 256) {
        return 1;
    }
    if (b <= 65535) {
        return 2;
    }
    if (b <= 0xFFFFFFFFu) {
        return 4;
    }
    return 8;
}

bool zlibFormat::Compress(const void* source, void** destination, uint32_t length,
                          uint32_t* outLength) {
    if (!source || !destination || !outLength) {
        return false;
    }
    if (length == 0) {
        *destination = nullptr;
        *outLength = 0;
        return true;
    }
    if (length > 0xFFFFFFFFu - kWorstCaseExtra) {
        return false;
    }
    // One pair for the whole call: a constructor on another thread must not make this call
    // release a block with a function other than the one that allocated it.
    const AllocateFunction allocate = g_allocate.load(std::memory_order_acquire);
    const ReleaseFunction release = g_release.load(std::memory_order_acquire);
    if (!allocate || !release) {
        return false;
    }
    const uint64_t capacity = uint64_t{length} + kWorstCaseExtra;
    uint8_t* work = static_cast<uint8_t*>(allocate(capacity));
    if (!work) {
        return false;
    }
    uint64_t size = 0;
    {
        LzCompressor context(allocate, release);
        if (!context.Reserve() || Encode(context, static_cast<const uint8_t*>(source), length, work,
                                         capacity, &size) != 0) {
            release(work);
            return false;
        }
    }
    void* block = allocate(size);
    if (!block) {
        release(work);
        return false;
    }
    std::memcpy(block, work, static_cast<size_t>(size));
    release(work);
    *destination = block;
    *outLength = static_cast<uint32_t>(size);
    return true;
}

bool zlibFormat::Extract(const void* source, void* destination, uint32_t sourceLength,
                         uint32_t destinationLength) {
    if (!source) {
        return false;
    }
    if (sourceLength == 0 || destinationLength == 0) {
        return true;
    }
    if (!destination || sourceLength <= 12) {
        return false;
    }
    return Decode(static_cast<const uint8_t*>(source), sourceLength,
                  static_cast<uint8_t*>(destination), destinationLength) == DecodeOk;
}

int zlibFormat::Decode(const uint8_t* stream, uint64_t streamLength, uint8_t* output,
                       uint64_t capacity) {
    if (streamLength == 0) {
        return DecodeNoRoom;
    }
    const uint32_t widthBits = (stream[0] >> 3) & 7;
    const uint32_t width = widthBits + 1;
    const uint64_t headerSize = 1 + 2 * uint64_t{width};
    if (streamLength < headerSize) {
        return DecodeNoRoom;
    }
    if (widthBits != 0 && widthBits != 1 && widthBits != 3 && widthBits != 7) {
        return DecodeCorrupt;
    }
    if ((stream[0] & 7) != 0) {
        return DecodeVersion;
    }
    const uint64_t expanded = ReadSize(stream + 1, width);
    const uint64_t streamSize = ReadSize(stream + 1 + width, width);
    if (streamLength < streamSize || capacity < expanded) {
        return DecodeNoRoom;
    }

    if (stream[0] & kStoredFlag) {
        if (streamSize < headerSize || expanded > streamSize - headerSize) {
            return DecodeCorrupt;
        }
        if (expanded) {
            std::memcpy(output, stream + headerSize, static_cast<size_t>(expanded));
        }
        return DecodeOk;
    }
    if (streamSize < headerSize + 4) {
        return DecodeCorrupt;
    }

    const uint8_t* in = stream + headerSize;
    const uint8_t* const inEnd = stream + streamSize;
    uint8_t* out = output;
    uint8_t* const outEnd = output + expanded;
    // Matches end at or before safeEnd and literal runs start before it, so every 4- or 8-byte
    // store below lands inside the output; reads stay inside the input because each step needs
    // at most 8 bytes (control word and item) and the loop keeps at least that many.
    uint8_t* const safeEnd = expanded > 8 ? outEnd - 8 : output;
    uint32_t control = 1;

    // Fast loop, a group at a time while the group's input (control word, 31 items of at most 4
    // bytes and a 32-byte read past the last) lies inside the stream, and an item at a time while
    // at least kFastOutput output bytes before the safe end remain. Every test the exact loop
    // below makes on a literal run then passes, so a whole run (up to 31 flags) is taken with one
    // 16-byte copy, or two past 16 flags, and a match from 16 or more bytes back copies its first
    // 32 bytes, or for a longer one its first 64 in four 16-byte copies (no branch on lengths
    // from 33 to 64), past 64 the next 64 where they fit before the safe end, the rest in 16-byte
    // steps. The match tests are the exact loop's, so the results and verdicts are the same. A
    // control word without its end bit leaves the loop to the exact one, which takes its literals.
    constexpr ptrdiff_t kGroupInput = 4 + 31 * 4 + 32;
    // 31 literals, then a match's first 64 bytes.
    constexpr ptrdiff_t kFastOutput = 95;
    if (safeEnd - out >= kFastOutput) {
        uint8_t* const outLast = safeEnd - kFastOutput;
        while (inEnd - in >= kGroupInput && out <= outLast) {
            uint64_t flags = Load32(in);
            if ((flags & kControlEnd) == 0) {
                break;
            }
            in += 4;
            for (;;) {
                // The literal run before the next match flag, possibly empty, taken whole.
                const uint64_t run = static_cast<uint64_t>(__builtin_ctzll(flags));
                Copy16(out, in);
                if (run > 16) {
                    Copy16(out + 16, in + 16);
                }
                out += run;
                in += run;
                flags >>= run;
                if (flags <= 1) {
                    break; // only the end bit is left
                }
                const uint32_t x = Load32(in);
                const ItemForm& form = kItemForms[x & 7];
                const uint32_t distance = (x & form.mask) >> form.distanceShift;
                const uint32_t length = ((x >> form.lengthShift) & form.lengthMask) + 3;
                in += ItemSize(x);
                // Distance 0 wraps to the largest value.
                if (uint64_t{distance} - 1 >= static_cast<uint64_t>(out - output)) {
                    return DecodeCorrupt;
                }
                flags >>= 1;
                const uint8_t* src = out - distance;
                uint8_t* const end = out + length;
                // A match of up to 64 bytes ends before the safe end (kFastOutput).
                if (length > 64 && static_cast<int64_t>(length) > safeEnd - out) {
                    return DecodeCorrupt;
                }
                if (distance >= 16) {
                    // Each 16 bytes after the first come from at least 16 bytes back, written
                    // by then; what lands past a shorter match's end is overwritten later. The
                    // first 32 bytes are copied whatever the length: a test on lengths of up to
                    // 16 or more mispredicts often where long and short matches alternate.
                    Copy16(out, src);
                    Copy16(out + 16, src + 16);
                    if (length > 32) {
                        Copy16(out + 32, src + 32);
                        Copy16(out + 48, src + 48);
                        if (length > 64) {
                            uint8_t* o = out + 64;
                            src += 64;
                            // Bytes 64 to 127 with no branch on the length where they fit
                            // before the safe end.
                            if (safeEnd - out >= 128) {
                                Copy16(o, src);
                                Copy16(o + 16, src + 16);
                                Copy16(o + 32, src + 32);
                                Copy16(o + 48, src + 48);
                                o += 64;
                                src += 64;
                            }
                            if (end > o) {
                                // The rest in 16-byte steps, the last one ending at the
                                // match's end and reading bytes already written.
                                while (end - o > 16) {
                                    Copy16(o, src);
                                    o += 16;
                                    src += 16;
                                }
                                Copy16(end - 16, src - (o - (end - 16)));
                            }
                        }
                    }
                } else if (distance >= 4) {
                    // Two 8-byte copies a step apart, the step the distance up to 8, cover
                    // every match of up to 2 x step bytes with no branch on the distance; the
                    // second copy below 8 reads exactly the first one's store back.
                    const size_t step = distance < 8 ? distance : 8;
                    Copy8(out, src);
                    Copy8(out + step, src + step);
                    if (static_cast<size_t>(length) > 2 * step) {
                        CopyNearMatch(out + 2 * step, src + 2 * step, end, distance);
                    }
                } else {
                    CopyNearMatch(out, src, end, distance);
                }
                out = end;
                if (out > outLast) {
                    // On in the exact loop, from this point of the group.
                    control = static_cast<uint32_t>(flags);
                    goto exact;
                }
            }
        }
    }

exact:
    while (inEnd - in >= 8) {
        if (control == 1) {
            control = Load32(in);
            in += 4;
        }
        if ((control & 1) == 0) {
            if (out >= safeEnd) {
                goto tail;
            }
            if ((control & 0xFF) == 0 && inEnd - in >= 12 && safeEnd - out > 4) {
                // Two runs of four in one step: the second would pass the same loop tests.
                Copy8(out, in);
                out += 8;
                in += 8;
                control >>= 8;
                continue;
            }
            // A run of up to four literals; a control word without its end bit runs on as
            // literals, like the low four zero flags it has.
            const uint32_t run = static_cast<uint32_t>(__builtin_ctz(control | 16));
            Copy4(out, in);
            out += run;
            in += run;
            control >>= run;
            continue;
        }

        // The item's form from its low three bits: 00 and 01 (either third bit) take one or two
        // bytes with length 3, 10 two bytes, 011 three bytes, 111 four bytes.
        const uint32_t x = Load32(in);
        const ItemForm& form = kItemForms[x & 7];
        const uint32_t distance = (x & form.mask) >> form.distanceShift;
        const uint32_t length = ((x >> form.lengthShift) & form.lengthMask) + 3;
        in += ItemSize(x);
        // Distance 0 wraps to the largest value.
        if (uint64_t{distance} - 1 >= static_cast<uint64_t>(out - output) ||
            static_cast<int64_t>(length) > safeEnd - out) {
            return DecodeCorrupt;
        }
        control >>= 1;
        const uint8_t* src = out - distance;
        uint8_t* const end = out + length;
        if (distance >= 16 && outEnd - end >= 15) {
            Copy16(out, src);
            while (out + 16 < end) {
                out += 16;
                src += 16;
                Copy16(out, src);
            }
        } else {
            CopyNearMatch(out, src, end, distance);
        }
        out = end;
    }
    return DecodeCorrupt;

tail:
    while (out < outEnd) {
        if (inEnd - in < 5) {
            return DecodeCorrupt;
        }
        if (control == 1) {
            control = Load32(in);
            in += 4;
        }
        control >>= 1;
        *out++ = *in++;
    }
    return DecodeOk;
}

int zlibFormat::Encode(LzCompressor& context, const uint8_t* input, uint64_t length,
                       uint8_t* output, uint64_t capacity, uint64_t* outSize) {
    if (length == 0 || length > UINT64_MAX - kWorstCaseExtra ||
        capacity < length + kWorstCaseExtra) {
        return 1;
    }
    if (!context.Begin(input, length)) {
        return 1;
    }
    const uint32_t width = SizeFieldWidth(length);
    const uint64_t headerSize = 1 + 2 * uint64_t{width};
    uint8_t* const limit = output + length + kWorstCaseExtra;

    uint8_t* out = output + headerSize;
    uint8_t* controlAt = out;
    out += 4;
    uint32_t control = kControlEnd;
    uint32_t flag = 0;
    Match candidates[LzCompressor::kMaxCandidates];
    Match next{0, 0};
    context.Skip();

    while (context.Position() - 1 < length) {
        if (limit - out < 12) {
            WriteHeader(output, width, true, length, headerSize + length);
            std::memcpy(output + headerSize, input, static_cast<size_t>(length));
            *outSize = headerSize + length;
            return 0;
        }
        if (flag == kFlagsPerGroup) {
            Store32(controlAt, control);
            controlAt = out;
            out += 4;
            control = kControlEnd;
            flag = 0;
        }
        Match current = next;
        next = BestMatch(candidates, context.Find(candidates));
        // Lazy rule: give way to a better match starting one byte later.
        if (current.length != 0 && uint64_t{next.length + 1} * CodedSize(current) >
                                       uint64_t{current.length} * (CodedSize(next) + 1)) {
            current.length = 0;
        }
        if (current.length == 0) {
            *out++ = input[context.Position() - 2];
        } else {
            control |= 1u << flag;
            out += WriteMatch(out, current);
            for (uint32_t k = 2; k < current.length; ++k) {
                context.Skip();
            }
            next = BestMatch(candidates, context.Find(candidates));
        }
        ++flag;
    }
    Store32(controlAt, control);
    Store32(out, 0);
    const uint64_t streamSize = static_cast<uint64_t>(out - output) + 4;
    WriteHeader(output, width, false, length, streamSize);
    *outSize = streamSize;
    return 0;
}

} // namespace zorvo
