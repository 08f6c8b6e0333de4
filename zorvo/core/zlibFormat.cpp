#include "zorvo/core/zlibFormat.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "zorvo/core/LzCompressor.h"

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

// Match item decoding by the low three bits of the item.
constexpr uint32_t kItemMask[8] = {0xFF, 0xFFFF, 0xFFFF, 0xFFFFFF,
                                   0xFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF};
constexpr uint8_t kItemSize[8] = {1, 2, 2, 3, 1, 2, 2, 4};
constexpr uint8_t kDistanceShift[8] = {2, 2, 6, 8, 2, 2, 6, 11};
constexpr uint8_t kLengthShift[8] = {0, 0, 2, 3, 0, 0, 2, 3};
constexpr uint32_t kLengthMask[8] = {0, 0, 15, 31, 0, 0, 15, 255};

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
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + 8, &b, 8);
}

// The item of a match flag: its size in bytes, distance and length, through constants indexed by
// the form in its low three bits (four or eight bits an entry).
struct MatchItem {
    uint32_t size;
    uint32_t distance;
    uint32_t length;
};

inline MatchItem ReadMatchItem(const uint8_t* p) {
    const uint32_t x = Load32(p);
    const uint32_t form = x & 7;
    const uint32_t size = (0x42213221u >> (4 * form)) & 15;
    const uint32_t item = x & (0xFFFFFFFFu >> (32 - 8 * size));
    const uint32_t lengthMask = static_cast<uint32_t>(0xFF0F00001F0F0000ull >> (8 * form)) & 0xFF;
    return {size, item >> ((0xB6228622u >> (4 * form)) & 15),
            ((item >> ((0x32003200u >> (4 * form)) & 15)) & lengthMask) + 3};
}

// Input bytes a group can span after its control word: 31 items of at most 4 bytes.
constexpr ptrdiff_t kPeekInput = 31 * 4;

// Walks the items of a group ahead of decoding it and prefetches the sources of its matches,
// which lie up to 2 MiB back and are often out of cache. Positions are plain integers: nothing
// is read or written through them, and only the items are read. Needs kPeekInput bytes after
// `in`, the position just after the group's control word.
inline void PrefetchGroup(const uint8_t* in, uintptr_t out, uint32_t control) {
    while (control > 1) {
        const uint32_t run = static_cast<uint32_t>(__builtin_ctz(control | kControlEnd));
        in += run;
        out += run;
        control >>= run;
        if (control <= 1) {
            break;
        }
        const MatchItem m = ReadMatchItem(in);
        __builtin_prefetch(reinterpret_cast<const void*>(out - m.distance));
        in += m.size;
        out += m.length;
        control >>= 1;
    }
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

// The last (longest) candidate that is longer than its item; none gives length 0.
inline Match BestMatch(const Match* candidates, uint32_t count) {
    for (uint32_t k = count; k > 0; --k) {
        if (candidates[k - 1].length > CodedSize(candidates[k - 1])) {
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

    // Fast loop: while at least kFastInput input bytes and kFastOutput output bytes before the
    // safe end remain, every test the exact loop below makes on a literal run passes, so a whole
    // run (up to 31 flags) is taken with two 16-byte copies, and matches copy in 16-byte steps.
    // The steps and the match tests are the exact loop's, so the results and verdicts are the
    // same: a match decoded here with fewer than 8 input bytes left, which the exact loop would
    // refuse at once, still ends in its refusal, as the input only shrinks.
    // A control word, then 32 bytes of literals, or a match item after up to 31 literals.
    constexpr ptrdiff_t kFastInput = 40;
    // 32 bytes of literals, then from up to 31 bytes on a match's first 32 bytes.
    constexpr ptrdiff_t kFastOutput = 63;
    while (inEnd - in >= kFastInput && safeEnd - out >= kFastOutput) {
        if (control == 1) {
            control = Load32(in);
            in += 4;
            if (inEnd - in >= kPeekInput) {
                PrefetchGroup(in, reinterpret_cast<uintptr_t>(out), control);
            }
        }
        // The literal run before the next match flag, possibly empty, taken whole: the exact loop
        // would take it in steps of four, the last starting at most 28 bytes on, still before
        // the safe end with 8 input bytes left.
        const uint32_t run = static_cast<uint32_t>(__builtin_ctz(control | kControlEnd));
        Copy16(out, in);
        Copy16(out + 16, in + 16);
        out += run;
        in += run;
        control >>= run;
        // Now the low flag is a match, unless only the end bit is left (1) or the word has no
        // end bit and runs on as literals (0).
        if (control <= 1) {
            continue;
        }
        const MatchItem m = ReadMatchItem(in);
        in += m.size;
        const uint32_t distance = m.distance;
        const uint32_t length = m.length;
        if (uint64_t{distance} - 1 >= static_cast<uint64_t>(out - output) ||
            static_cast<int64_t>(length) > safeEnd - out) {
            return DecodeCorrupt;
        }
        control >>= 1;
        const uint8_t* src = out - distance;
        uint8_t* const end = out + length;
        if (distance >= 16) {
            // The first 32 bytes fit before the safe end (kFastOutput; the second 16, from at
            // least 16 bytes back, are written by then); longer matches go on while the last step's overshoot
            // stays inside the output.
            Copy16(out, src);
            Copy16(out + 16, src + 16);
            if (length > 32) {
                out += 16;
                src += 16;
                if (outEnd - end >= 15) {
                    do {
                        out += 16;
                        src += 16;
                        Copy16(out, src);
                    } while (out + 16 < end);
                } else {
                    out += 16;
                    src += 16;
                    do {
                        Copy8(out, src);
                        out += 8;
                        src += 8;
                    } while (out < end);
                }
            }
        } else if (distance >= 8) {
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
        out = end;
    }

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
        const uint32_t form = x & 7;
        const uint32_t item = x & kItemMask[form];
        const uint32_t distance = item >> kDistanceShift[form];
        const uint32_t length = ((item >> kLengthShift[form]) & kLengthMask[form]) + 3;
        in += kItemSize[form];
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
        } else if (distance >= 8) {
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
            // Short periods: three single bytes, then words from 4 (period 1 or 2) or 6
            // (period 3) bytes back repeat the pattern.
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
