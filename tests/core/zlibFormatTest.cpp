/*
 * Tests the decoder and encoder from both ends. A stream is a flag byte, two little-endian size
 * fields of equal width (uncompressed size, then whole stream size), and either the stored bytes
 * or groups of a 32-bit control word with up to 31 items. BuildStream writes such streams by hand,
 * WalkStream checks the encoder's output item by item, and ReferenceDecode gives the result that
 * the decoder must match on damaged input. Creating a zlibFormat with or without an allocator pair
 * sets the pair that the static Compress uses, so tests that change it must put the default back.
 */
#include <zorvo/core/zlibFormat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FuzzSeed.h"
#include "zorvo/core/detail/LzCompressor.h"

namespace {

using zorvo::LzCompressor;
using zorvo::zlibFormat;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Hand-built streams.

struct Item {
    // Goes into the control word as this item's flag: 1 for a match, 0 for a literal.
    bool match;
    uint32_t code; // literal byte, or the item's bytes as a little-endian integer
    uint32_t size; // bytes of the item
};

Item Lit(uint8_t b) { return {false, b, 1}; }
// The low bits of a match choose its form. Here they are 00 and the upper six bits hold the
// distance, so 63 is the furthest; the length is fixed at 3. Match1(3) is the single byte 0x0C.
// The range is not checked: Match1(64) would lose its top bit and come out as distance 0.
Item Match1(uint32_t d) { return {true, d << 2, 1}; }
// Low bits 01 with 14 bits of distance: up to 16383, again with length 3.
Item Match2(uint32_t d) { return {true, (d << 2) | 1, 2}; }
// Low bits 10, then four bits of length - 3 and ten bits of distance: lengths 3 to 18, distances
// up to 1023.
Item Match2L(uint32_t d, uint32_t l) { return {true, (d << 6) | ((l - 3) << 2) | 2, 2}; }
// Low bits 011: the length starts at bit 3, which leaves bit 2 clear and so sets this form apart
// from the four-byte one. Five length bits give 3 to 34, sixteen distance bits up to 65535.
// Match3(1, 23) is 256 + 160 + 3 = 0x1A3, stored as A3 01 00.
Item Match3(uint32_t d, uint32_t l) { return {true, (d << 8) | ((l - 3) << 3) | 3, 3}; }
// Low bits 111, eight bits of length - 3 and 21 of distance: lengths 3 to 258, distances up to
// 2097151.
Item Match4(uint32_t d, uint32_t l) { return {true, (d << 11) | ((l - 3) << 3) | 7, 4}; }

void AddLiterals(std::vector<Item>& items, const std::string& text) {
    for (unsigned char c : text) items.push_back(Lit(c));
}

void PutSize(Bytes& s, uint64_t v, uint32_t width) {
    // Lowest byte first, so 300 with width 2 becomes 2C 01. Bits above the width are dropped
    // without notice. Size fields, control words and items are written through here.
    for (uint32_t k = 0; k < width; ++k) s.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// An LZ-coded stream of the items with the given uncompressed size, groups of 31 items and the
// 4 trailing zero bytes; streamSize overrides the size field when non-zero.
Bytes BuildStream(const std::vector<Item>& items, uint64_t expanded, uint32_t width = 0,
                  uint64_t streamSize = 0) {
    if (width == 0) width = zlibFormat::SizeFieldWidth(expanded);
    Bytes body;
    for (size_t first = 0; first < items.size(); first += 31) {
        const size_t last = std::min(items.size(), first + 31);
        // Bit 31 is the end mark above the 31 flags. A decoder that shifts the word right once per
        // item sees the value 1 when 31 items are used up, and then loads the next word.
        uint32_t control = 0x80000000u;
        // The first item of a group takes bit 0. A short last group leaves its unused flags zero.
        for (size_t k = first; k < last; ++k) control |= items[k].match ? 1u << (k - first) : 0;
        PutSize(body, control, 4);
        for (size_t k = first; k < last; ++k) PutSize(body, items[k].code, items[k].size);
    }
    PutSize(body, 0, 4);
    Bytes s;
    s.push_back(static_cast<uint8_t>((width - 1) << 3));
    PutSize(s, expanded, width);
    PutSize(s, streamSize ? streamSize : 1 + 2 * width + body.size(), width);
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

Bytes StoredStream(const Bytes& data, uint32_t width = 1) {
    Bytes s;
    // Bit 7 marks stored data, bits 3 to 5 hold width - 1. Unlike a coded stream, this one has no
    // trailing zero bytes: 10 bytes at width 1 make 13.
    s.push_back(static_cast<uint8_t>(0x80 | ((width - 1) << 3)));
    PutSize(s, data.size(), width);
    PutSize(s, 1 + 2 * width + data.size(), width);
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes that do not repeat within a few hundred kilobytes: a pseudo-random sequence.
Bytes Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// Decodes into a heap buffer of exactly capacity bytes, so an overrun is an ASan report.
int DecodeExact(const Bytes& stream, uint64_t capacity, Bytes* out = nullptr) {
    auto in = std::make_unique<uint8_t[]>(std::max<size_t>(stream.size(), 1));
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());
    auto dst = std::make_unique<uint8_t[]>(std::max<uint64_t>(capacity, 1));
    const int r = zlibFormat::Decode(in.get(), stream.size(), dst.get(), capacity);
    // Copies the whole buffer, not only what was decoded. make_unique zeroes it first, so bytes
    // that the decoder did not write read as zero.
    if (out) out->assign(dst.get(), dst.get() + capacity);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Encoder helpers.

Bytes Encode(const Bytes& data) {
    void* block = nullptr;
    uint32_t size = 0;
    EXPECT_TRUE(
        zlibFormat::Compress(data.data(), &block, static_cast<uint32_t>(data.size()), &size));
    Bytes s(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    // The block comes from the allocator pair in force, so freeing it this way fits only the
    // default pair. For empty input the block is null and the size 0, which gives an empty vector.
    std::free(block);
    return s;
}

Bytes Expand(const Bytes& stream, size_t size) {
    Bytes out(size);
    EXPECT_EQ(zlibFormat::Decode(stream.data(), stream.size(), out.data(), out.size()), 0);
    return out;
}

// Structure of an encoded stream, checked item by item.
struct Walk {
    std::string error; // empty when the stream obeys every rule
    bool stored = false;
    uint32_t width = 0;
    uint64_t matches = 0;
    // Output position just after the last match, 0 when there is none.
    uint64_t lastMatchEnd = 0;
};

Walk WalkStream(const Bytes& s) {
    Walk w;
    // Returns a copy of the walk so far, so a failing check still reports the width and the stored
    // flag read before it.
    auto fail = [&w](const std::string& e) {
        w.error = e;
        return w;
    };
    if (s.empty()) return fail("empty");
    w.width = ((s[0] >> 3) & 7) + 1;
    w.stored = s[0] & 0x80;
    // 0x47 covers the three version bits and bit 6. This is stricter than ReferenceDecode, which
    // looks at the version bits but lets bit 6 pass: the encoder has to leave both clear.
    if ((s[0] & 0x47) != 0) return fail("reserved flag bits");
    const size_t header = 1 + 2 * w.width;
    if (s.size() < header) return fail("short header");
    uint64_t u = 0, total = 0;
    for (uint32_t k = 0; k < w.width; ++k) {
        u |= uint64_t{s[1 + k]} << (8 * k);
        total |= uint64_t{s[1 + w.width + k]} << (8 * k);
    }
    // The stated size must be the real one here, while the decoding rules accept extra bytes after
    // it.
    if (total != s.size()) return fail("stream size field");
    if (w.stored) {
        if (header + u != s.size()) return fail("stored size");
        return w;
    }
    size_t pos = header;
    uint64_t out = 0;
    auto need = [&](size_t n) { return pos + n <= s.size(); };
    while (out < u) {
        if (!need(4)) return fail("control word past end");
        uint32_t control = 0;
        std::memcpy(&control, &s[pos], 4);
        pos += 4;
        if (!(control & 0x80000000u)) return fail("control word without end bit");
        int flag = 0;
        // Stops at 31 items or as soon as the output is complete. The variable flag then holds the
        // number of items used, which the check on leftover flags needs.
        for (; flag < 31 && out < u; ++flag) {
            if (!(control >> flag & 1)) {
                if (!need(1)) return fail("literal past end");
                ++pos;
                ++out;
                continue;
            }
            if (!need(1)) return fail("match past end");
            uint32_t x = 0;
            // An item may be shorter than four bytes and sit close to the end, so only what is
            // there is loaded and the rest stays zero. The form's real size is tested once it is
            // known.
            std::memcpy(&x, &s[pos], std::min<size_t>(4, s.size() - pos));
            uint32_t d, l, n;
            switch (x & 3) {
            case 0: d = (x & 0xFF) >> 2, l = 3, n = 1; break;
            case 1: d = (x & 0xFFFF) >> 2, l = 3, n = 2; break;
            case 2: d = (x & 0xFFFF) >> 6, l = ((x >> 2) & 15) + 3, n = 2; break;
            default:
                if (x & 4)
                    d = x >> 11, l = ((x >> 3) & 255) + 3, n = 4;
                else
                    d = (x & 0xFFFFFF) >> 8, l = ((x >> 3) & 31) + 3, n = 3;
            }
            if (!need(n)) return fail("match past end");
            // Here out is still the position before the match, so the distance may reach back to
            // the first output byte but no further.
            if (d == 0 || d > out) return fail("match distance");
            pos += n;
            out += l;
            // The last 8 output bytes have to be literals, a rule that decoding enforces too. With
            // u = 32 a match may end at 24 at the latest.
            if (out + 8 > u) return fail("match within the last 8 bytes");
            ++w.matches;
            w.lastMatchEnd = out;
        }
        // Flags above the last item must be zero; the mask takes out the end mark.
        if (flag < 31 && (control & 0x7FFFFFFFu) >> flag) return fail("unused flags set");
    }
    // Exactly four bytes may remain after the last item.
    if (pos + 4 != s.size()) return fail("trailing bytes");
    for (size_t k = pos; k < s.size(); ++k)
        if (s[k] != 0) return fail("trailing bytes not zero");
    return w;
}

// Text and binary mixed: words with repeats at many distances, plus noise.
Bytes MixedData(size_t n, uint32_t seed) {
    static const char* words[] = {"render",  "figure", "joint", "matrix", " ",         "\n",
                                  "texture", "shader", "=",     "0x",     "animation", ";",
                                  "(",       ")",      "{",     "}"};
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        // About one draw in eight adds 16 random bytes, the others add a word from the list, so
        // the data offers both repeats and stretches that have to stay literals.
        if (rng() % 8 == 0) {
            for (int k = 0; k < 16; ++k) b.push_back(static_cast<uint8_t>(rng()));
        } else {
            const char* w = words[rng() % 16];
            b.insert(b.end(), w, w + std::strlen(w));
        }
    }
    // The last word or noise block may overshoot n, so the surplus is cut off.
    b.resize(n);
    return b;
}

// ---------------------------------------------------------------------------------------------
// Decoder.

struct KnownAnswer {
    const char* name;
    std::vector<Item> items;
    Bytes expected;
};

std::vector<KnownAnswer> KnownAnswers() {
    std::vector<KnownAnswer> cases;
    // Eight literals close each case that has a match, because a match may not reach into the last
    // 8 output bytes.
    const std::string tail = "12345678";
    {
        KnownAnswer c{"literals over several groups", {}, {}};
        std::string text;
        // 100 literals fill three groups of 31 and leave 7 for a fourth.
        for (int k = 0; k < 100; ++k) text += static_cast<char>('A' + k % 26);
        AddLiterals(c.items, text);
        c.expected = ToBytes(text);
        cases.push_back(c);
    }
    // Each match form: a prefix of distinct bytes, one match, 8 literals.
    auto single = [&](const char* name, Item m, uint32_t distance, uint32_t length) {
        KnownAnswer c{name, {}, {}};
        // At least as long as the distance, so the match has something to copy from. The seed
        // comes from distance and length, so the cases differ but stay repeatable.
        Bytes prefix = Noise(std::max<uint32_t>(distance, 64), distance * 31 + length);
        for (uint8_t b : prefix) c.items.push_back(Lit(b));
        c.items.push_back(m);
        AddLiterals(c.items, tail);
        c.expected = prefix;
        const size_t from = prefix.size() - distance;
        // Byte by byte on purpose: with distance 20 and length 100 the source runs into bytes this
        // loop has just appended, which repeats the last 20 bytes five times.
        for (uint32_t k = 0; k < length; ++k) c.expected.push_back(c.expected[from + k]);
        c.expected.insert(c.expected.end(), tail.begin(), tail.end());
        cases.push_back(c);
    };
    // The first five cases use the largest distance and length that the bits of their form can
    // hold; the last two are near matches that overlap themselves.
    single("1-byte form", Match1(63), 63, 3);
    single("2-byte form, length 3", Match2(16383), 16383, 3);
    single("2-byte form with length", Match2L(1023, 18), 1023, 18);
    single("3-byte form", Match3(65535, 34), 65535, 34);
    single("4-byte form, longest", Match4(2097151, 258), 2097151, 258);
    single("4-byte form, near", Match4(20, 100), 20, 100);
    single("2-byte form, distance 5", Match2L(5, 17), 5, 17);
    // Overlapping copies of short periods.
    auto period = [&](const char* name, const std::string& seed, Item m, uint32_t length) {
        KnownAnswer c{name, {}, {}};
        AddLiterals(c.items, seed);
        c.items.push_back(m);
        AddLiterals(c.items, tail);
        std::string text = seed;
        while (text.size() < seed.size() + length) text += text[text.size() - seed.size()];
        c.expected = ToBytes(text + tail);
        cases.push_back(c);
    };
    // The expected text grows by the byte one period back, so distance 3 with length 7 turns uvw
    // into uvwuvwuvwu.
    for (uint32_t length : {3u, 4u, 5u, 7u, 8u, 11u, 258u}) {
        period("distance 1", "z", Match4(1, length), length);
        period("distance 2", "xy", Match4(2, length), length);
        period("distance 3", "uvw", Match4(3, length), length);
    }
    {
        // Many matches in a row, across group boundaries: "ab" then 40 matches of 3.
        KnownAnswer c{"match run across groups", {}, {}};
        AddLiterals(c.items, "ab");
        std::string text = "ab";
        // Two literals, 40 matches and 8 literals are 50 items. The first control word covers both
        // literals and 29 matches, so the run goes on under the second one. The output is 2 + 120
        // + 8 = 130 bytes.
        for (int k = 0; k < 40; ++k) {
            c.items.push_back(Match1(2));
            for (int j = 0; j < 3; ++j) text += text[text.size() - 2];
        }
        AddLiterals(c.items, tail);
        c.expected = ToBytes(text + tail);
        cases.push_back(c);
    }
    return cases;
}

TEST(zlibFormatDecode, KnownAnswerStreams) {
    for (const KnownAnswer& c : KnownAnswers()) {
        // The narrowest width and the widest: the header grows, from 3 to 17 bytes for a short
        // case, while the items stay the same.
        for (uint32_t width : {zlibFormat::SizeFieldWidth(c.expected.size()), 8u}) {
            const Bytes stream = BuildStream(c.items, c.expected.size(), width);
            Bytes out;
            ASSERT_EQ(DecodeExact(stream, c.expected.size(), &out), 0) << c.name;
            EXPECT_TRUE(out == c.expected) << c.name << " width " << width;
        }
    }
}

TEST(zlibFormatDecode, StoredStreams) {
    const Bytes data = ToBytes("stored bytes, copied as they are");
    for (uint32_t width : {1u, 2u, 4u, 8u}) {
        Bytes out;
        ASSERT_EQ(DecodeExact(StoredStream(data, width), data.size(), &out), 0) << width;
        EXPECT_TRUE(out == data);
    }
    // A larger output buffer is fine; only the stated size is written.
    Bytes out;
    // The result then holds 5 extra bytes, hence the comparison over the length of data alone.
    EXPECT_EQ(DecodeExact(StoredStream(data), data.size() + 5, &out), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}

TEST(zlibFormatDecode, ErrorCodes) {
    std::vector<Item> ok;
    AddLiterals(ok, "abc");
    ok.push_back(Match1(3));
    AddLiterals(ok, "12345678");
    // Three literals, a match of 3 and eight literals give 14 output bytes. The stream is 3 header
    // bytes, a control word, 12 item bytes and 4 zero bytes: 23 in total.
    const Bytes good = BuildStream(ok, 14);
    ASSERT_EQ(DecodeExact(good, 14), 0);

    // Only the flag byte changes. Bits 3 to 5 hold width - 1, and 0, 1, 3 and 7 are accepted, so
    // the values 2, 4, 5 and 6 have to be refused; the low three bits are the version.
    auto withFlags = [&](uint8_t flags) {
        Bytes s = good;
        s[0] = flags;
        return s;
    };
    auto lz = [](std::vector<Item> items, uint64_t expanded) {
        return BuildStream(items, expanded);
    };
    auto truncated = [&](size_t n) {
        // Shortened, with the size field telling the truth about it.
        Bytes s(good.begin(), good.begin() + n);
        // Byte 2 is the whole stream size field at width 1. Without this update the cut would be
        // refused earlier, with result 1, and the item checks would not be reached.
        s[2] = static_cast<uint8_t>(n);
        return s;
    };
    Bytes hugeStored = StoredStream(ToBytes("abcdefgh"), 8);
    // A check that adds header and U would compute 17 + 2^64 - 1, which wraps to 16 and looks
    // small enough to pass.
    for (int k = 0; k < 8; ++k) hugeStored[1 + k] = 0xFF; // U = 2^64 - 1, header + U wraps
    Bytes shortStored = StoredStream(ToBytes("abcdefgh"));
    shortStored[2] -= 1; // one byte less than header + data
    Bytes wideStored = StoredStream(ToBytes("abcdefgh"), 4);
    wideStored[1] = wideStored[2] = wideStored[3] = wideStored[4] = 0xFF; // U = 2^32 - 1

    std::vector<Item> dist0 = {Lit('a'), Lit('b'), Match1(0)};
    std::vector<Item> before = {Lit('a'), Lit('b'), Match1(3)};
    // The output is 3 + 3 + 7 = 13 bytes, so a match may end at 5 at the latest; this one ends at
    // 6.
    std::vector<Item> intoTail = {Lit('a'), Lit('b'), Lit('c'), Match1(3)};
    for (char c : std::string("1234567")) intoTail.push_back(Lit(static_cast<uint8_t>(c)));
    std::vector<Item> past = {Lit('a'), Match4(1, 200)};
    AddLiterals(past, "12345678");

    struct Case {
        const char* name;
        Bytes stream;
        uint64_t capacity;
        // 1 stands for too few input bytes or too little room for the output, 2 for a malformed
        // stream, 3 for a version other than 0.
        int result;
    };
    const Case cases[] = {
        {"empty stream", {}, 16, 1},
        {"shorter than its header", Bytes(good.begin(), good.begin() + 2), 16, 1},
        {"shorter than its stated size", Bytes(good.begin(), good.end() - 1), 16, 1},
        {"output below the uncompressed size", good, 13, 1},
        {"width bits 2", withFlags(2 << 3), 14, 2},
        {"width bits 4", withFlags(4 << 3), 14, 2},
        {"width bits 5", withFlags(5 << 3), 14, 2},
        {"width bits 6", withFlags(6 << 3), 14, 2},
        {"version 1", withFlags(1), 14, 3},
        {"version 7 stored", withFlags(0x87), 14, 3},
        {"stored, data beyond its stream size", shortStored, 8, 2},
        {"stored, 2^64 - 1 bytes", hugeStored, UINT64_MAX, 2},
        {"stored, 2^32 - 1 bytes", wideStored, UINT64_MAX, 2},
        {"coded, stream size below header + 4", BuildStream(ok, 14, 1, 6), 14, 2},
        {"match distance 0", lz(dist0, 13), 13, 2},
        {"match before the output start", lz(before, 13), 13, 2},
        {"match into the last 8 bytes", lz(intoTail, 13), 13, 2},
        {"match past the output end", lz(past, 100), 100, 2},
        {"literals beyond the items", lz(ok, 20), 20, 2},
        {"no trailing zero bytes", truncated(good.size() - 4), 14, 2},
        {"cut inside the tail", truncated(good.size() - 7), 14, 2},
        {"cut after the control word", truncated(7), 14, 2},
    };
    for (const Case& c : cases) {
        if (c.capacity == UINT64_MAX) {
            // The decoder must refuse before it touches the output; hand it a small real buffer.
            uint8_t small[16];
            EXPECT_EQ(zlibFormat::Decode(c.stream.data(), c.stream.size(), small, c.capacity),
                      c.result)
                << c.name;
            continue;
        }
        EXPECT_EQ(DecodeExact(c.stream, c.capacity), c.result) << c.name;
    }
}

TEST(zlibFormatDecode, SmallOutputIsRefusedBeforeWriting) {
    const Bytes data = ToBytes("0123456789abcdef0123456789abcdef0123456789abcdef");
    for (const Bytes& stream : {StoredStream(data), Encode(data)}) {
        // One byte too small and filled with a mark, so that an early write would show.
        Bytes out(data.size() - 1, 0xEE);
        EXPECT_EQ(zlibFormat::Decode(stream.data(), stream.size(), out.data(), out.size()), 1);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
    }
}

// Every truncation and many single-byte changes of real streams: a result, never a fault (the
// buffers are exactly sized, so ASan sees any overrun).
TEST(zlibFormatDecode, TruncationAndCorruptionGiveResults) {
    std::vector<Bytes> sources = {MixedData(3000, 1), Bytes(500, 'q'),
                                  ToBytes("abcabcabcabcabcabc0123456789")};
    for (const Bytes& data : sources) {
        const Bytes stream = Encode(data);
        ASSERT_FALSE(WalkStream(stream).stored);
        for (size_t n = 0; n < stream.size(); ++n) {
            Bytes cut(stream.begin(), stream.begin() + n);
            // The size field still states the full length, so each cut is short of it.
            EXPECT_NE(DecodeExact(cut, data.size()), 0) << n;
            if (n >= 3) {
                cut[2] = static_cast<uint8_t>(n); // claim the cut length as the stream size
                // Up to 238 input bytes the width is 1 and byte 2 is the stream size, so the cut
                // claims to be whole and must still fail. For longer input byte 2 belongs to the
                // uncompressed size, and no fixed result can be expected.
                if (data.size() + 17 < 256) {
                    EXPECT_NE(DecodeExact(cut, data.size()), 0) << n;
                } else {
                    DecodeExact(cut, data.size());
                }
            }
        }
        std::mt19937 rng(5);
        for (size_t pos = 0; pos < stream.size(); ++pos) {
            for (int trial = 0; trial < 4; ++trial) {
                Bytes bad = stream;
                bad[pos] = static_cast<uint8_t>(trial == 0 ? bad[pos] ^ 0x80 : rng());
                DecodeExact(bad, data.size());
                // The 64 spare bytes let a slightly raised uncompressed size pass the room check,
                // so that the item loop is reached with it.
                DecodeExact(bad, data.size() + 64);
                const uint8_t width = ((bad[0] >> 3) & 7) + 1;
                if (bad.size() > 1 + 2u * width && width <= 2) DecodeExact(bad, 4);
            }
        }
    }
}

// The decoder's rules one byte at a time, with none of its word copies: the result and the
// output every stream must give.
int ReferenceDecode(const Bytes& s, uint64_t capacity, Bytes& out) {
    // The order of the checks decides which code a stream with several faults gets: header length,
    // width, version, then the stated sizes. A change here must keep step with the decoder.
    if (s.empty()) return 1;
    const uint32_t widthBits = (s[0] >> 3) & 7, width = widthBits + 1;
    const uint64_t header = 1 + 2 * uint64_t{width};
    if (s.size() < header) return 1;
    if (widthBits != 0 && widthBits != 1 && widthBits != 3 && widthBits != 7) return 2;
    if ((s[0] & 7) != 0) return 3;
    uint64_t expanded = 0, streamSize = 0;
    for (uint32_t k = 0; k < width; ++k) {
        expanded |= uint64_t{s[1 + k]} << (8 * k);
        streamSize |= uint64_t{s[1 + width + k]} << (8 * k);
    }
    if (s.size() < streamSize || capacity < expanded) return 1;
    out.assign(expanded, 0);
    if (s[0] & 0x80) {
        // The first test keeps the subtraction from wrapping, and subtracting the header instead
        // of adding it keeps a stated size near 2^64 from wrapping.
        if (streamSize < header || expanded > streamSize - header) return 2;
        std::copy(s.begin() + header, s.begin() + header + expanded, out.begin());
        return 0;
    }
    if (streamSize < header + 4) return 2;
    uint64_t in = header, o = 0;
    // End of the part that matches may fill. For 8 bytes or less it is 0, so no match fits at all.
    const uint64_t safe = expanded > 8 ? expanded - 8 : 0;
    // The value 1 means that no flags are left: after 31 right shifts the end mark has arrived at
    // bit 0. Starting with it makes the first step load a control word.
    uint32_t control = 1;
    auto reload = [&] {
        if (control == 1) {
            control = s[in] | s[in + 1] << 8 | s[in + 2] << 16 | uint32_t{s[in + 3]} << 24;
            in += 4;
        }
    };
    // Eight bytes cover the largest step, a control word plus a four-byte item or four literals,
    // so the reads in one round need no check of their own.
    while (streamSize - in >= 8) {
        reload();
        if ((control & 1) == 0) {
            // From here on the rest of the output is taken as literals whatever their flags say;
            // the shift goes on only to find the next control word. This branch holds the one
            // successful end of a coded stream. Five input bytes must be left for each output
            // byte, which covers a control word and the literal after it.
            if (o >= safe) {
                for (; o < expanded; ++o) {
                    if (streamSize - in < 5) return 2;
                    reload();
                    control >>= 1;
                    out[o] = s[in++];
                }
                return 0;
            }
            // Up to four literals per step, without looking at safe in between. The loop also ends
            // when control has become 1, since its low bit is then set, and the next round loads a
            // new word.
            for (int k = 0; k < 4 && (control & 1) == 0; ++k) {
                // A step of four may run past the safe end; the buffer holds it.
                if (o < expanded) out[o] = s[in];
                ++o;
                ++in;
                control >>= 1;
            }
            continue;
        }
        uint32_t x = 0;
        for (int k = 0; k < 4; ++k) x |= uint32_t{s[in + k]} << (8 * k);
        uint32_t size, distance, length = 3;
        if ((x & 3) == 0) {
            size = 1, distance = (x & 0xFF) >> 2;
        } else if ((x & 3) == 1) {
            size = 2, distance = (x & 0xFFFF) >> 2;
        } else if ((x & 3) == 2) {
            size = 2, distance = (x & 0xFFFF) >> 6, length = ((x >> 2) & 15) + 3;
        } else if ((x & 7) == 3) {
            size = 3, distance = (x & 0xFFFFFF) >> 8, length = ((x >> 3) & 31) + 3;
        } else {
            size = 4, distance = x >> 11, length = ((x >> 3) & 255) + 3;
        }
        in += size;
        // Testing against safe, not expanded, keeps matches out of the last 8 bytes. A distance of
        // 0 would copy a byte onto itself, and one above o would read before the output.
        if (distance == 0 || distance > o || o + length > safe) return 2;
        for (uint32_t k = 0; k < length; ++k, ++o) out[o] = out[o - distance];
        control >>= 1;
    }
    // The input ran low before the output was complete.
    return 2;
}

// Offsets of the control words of an LZ-coded stream, found by walking its items.
std::vector<size_t> ControlWordOffsets(const Bytes& s) {
    std::vector<size_t> offsets;
    if (s.empty() || (s[0] & 0x80)) return offsets;
    const uint32_t width = ((s[0] >> 3) & 7) + 1;
    uint64_t expanded = 0;
    for (uint32_t k = 0; k < width; ++k) expanded |= uint64_t{s[1 + k]} << (8 * k);
    size_t in = 1 + 2 * width;
    uint64_t produced = 0;
    // There is no error result: a short or damaged stream just ends the list.
    while (produced < expanded && in + 4 <= s.size()) {
        offsets.push_back(in);
        const uint32_t control =
            s[in] | s[in + 1] << 8 | s[in + 2] << 16 | uint32_t{s[in + 3]} << 24;
        in += 4;
        for (int k = 0; k < 31 && produced < expanded && in < s.size(); ++k) {
            if (((control >> k) & 1) == 0) {
                ++in, ++produced;
                continue;
            }
            // Bytes past the end count as zero, since the last item may be shorter than the four
            // bytes combined here.
            const uint32_t x = s[in] | (in + 1 < s.size() ? s[in + 1] << 8 : 0) |
                               (in + 2 < s.size() ? s[in + 2] << 16 : 0) |
                               (in + 3 < s.size() ? uint32_t{s[in + 3]} << 24 : 0);
            if ((x & 3) == 0)
                in += 1, produced += 3;
            else if ((x & 3) == 1)
                in += 2, produced += 3;
            else if ((x & 3) == 2)
                in += 2, produced += ((x >> 2) & 15) + 3;
            else if ((x & 7) == 3)
                in += 3, produced += ((x >> 3) & 31) + 3;
            else
                in += 4, produced += ((x >> 3) & 255) + 3;
        }
    }
    return offsets;
}

// Streams of every kind, valid and damaged: the decoder gives the reference's result, and its
// output on success. Sizes around the fast loop's margins, runs of one byte and short periods
// (overlapping copies), long matches and long literal runs, cut, flipped and mis-sized streams.
TEST(zlibFormatDecode, MatchesTheByteByByteRules) {
    std::vector<Bytes> sources;
    for (size_t n : {12, 13, 20, 39, 40, 41, 47, 48, 64, 100, 257, 300, 1000, 5000, 70000})
        sources.push_back(MixedData(n, static_cast<uint32_t>(n)));
    for (size_t period : {1, 2, 3, 5, 7, 9, 15, 16, 17, 31, 33}) {
        Bytes b(3000);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>('a' + i % period);
        sources.push_back(b);
    }
    Bytes mixed = Noise(400, 3);
    const Bytes tail = MixedData(2000, 4);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    mixed.insert(mixed.end(), 600, 'z');
    mixed.insert(mixed.end(), tail.begin(), tail.begin() + 900);
    sources.push_back(mixed);

    std::mt19937 rng(11);
    size_t compared = 0;
    auto compare = [&](const Bytes& stream, uint64_t capacity) {
        Bytes expected, actual;
        const int want = ReferenceDecode(stream, capacity, expected);
        const int got = DecodeExact(stream, capacity, &actual);
        ASSERT_EQ(got, want) << "stream of " << stream.size() << " bytes, capacity " << capacity;
        if (want == 0) {
            // The buffer has capacity bytes, which can be more than were decoded. After a refusal
            // the contents are not compared, only the code.
            actual.resize(expected.size());
            ASSERT_EQ(actual, expected);
        }
        ++compared;
    };
    for (const Bytes& data : sources) {
        const Bytes stream = Encode(data);
        compare(stream, data.size());
        compare(stream, data.size() + 40);
        // Roughly 64 cuts for a long stream, so it does not need one decode per byte; a stream
        // under 64 bytes is cut at each length.
        for (size_t n = 0; n < stream.size(); n += 1 + stream.size() / 64) {
            compare(Bytes(stream.begin(), stream.begin() + n), data.size());
        }
        for (int trial = 0; trial < 200; ++trial) {
            Bytes bad = stream;
            const size_t flips = 1 + rng() % 3;
            for (size_t k = 0; k < flips; ++k) {
                // Bytes 0 to 2 are spared. At width 1 that is the whole header, so the damage hits
                // what follows it; at larger widths it can hit the size fields too.
                const size_t pos = 3 + rng() % (bad.size() - 3);
                bad[pos] = trial % 2 ? static_cast<uint8_t>(rng()) : bad[pos] ^ (1u << rng() % 8);
            }
            compare(bad, data.size());
        }
        // A control word without its end bit runs on as literals: first, middle and last groups,
        // with the other flags kept and with all of them cleared.
        const std::vector<size_t> controls = ControlWordOffsets(stream);
        for (size_t k : {size_t{0}, controls.size() / 2, controls.size() - 1}) {
            // A stored stream has no control words; size() - 1 then wraps to a huge index, which
            // this test drops along with index 0.
            if (k >= controls.size()) continue;
            for (uint8_t top : {uint8_t{0x7F}, uint8_t{0x00}}) {
                Bytes bad = stream;
                // Byte 3 holds bits 24 to 31. Mask 0x7F removes just the end mark; mask 0 clears
                // the whole byte, and the other three follow.
                bad[controls[k] + 3] &= top;
                if (top == 0) bad[controls[k]] = bad[controls[k] + 1] = bad[controls[k] + 2] = 0;
                compare(bad, data.size());
            }
        }
        if (stream.size() > 3) {
            // A stated uncompressed size off by a few bytes either way.
            const uint32_t width = ((stream[0] >> 3) & 7) + 1;
            for (int delta : {-9, -8, -1, 1, 8}) {
                Bytes bad = stream;
                uint64_t v = 0;
                for (uint32_t k = 0; k < width; ++k) v |= uint64_t{bad[1 + k]} << (8 * k);
                // The negative steps work through unsigned wrap-around. The 16 spare bytes of
                // capacity let the raised sizes pass the room check.
                v += static_cast<uint64_t>(static_cast<int64_t>(delta));
                for (uint32_t k = 0; k < width; ++k)
                    bad[1 + k] = static_cast<uint8_t>(v >> (8 * k));
                compare(bad, data.size() + 16);
            }
        }
    }
    // Literal-heavy streams whose groups lose their end bit decode in full: the input left after
    // such a control word outlasts the output, taken as literals.
    for (size_t n : {120, 400, 1500}) {
        const Bytes text = MixedData(n, static_cast<uint32_t>(n) + 1);
        std::vector<Item> items;
        for (size_t k = 0; k < n; ++k) {
            // A match at the end of every other group.
            if (k % 62 == 30 && k + 3 + 8 <= n) {
                // Repeats the byte before it, not text[k] to text[k + 2]. That works because the
                // output is compared with the reference and not with text. The step of 2 and the
                // loop's own step pass over the three bytes it yields.
                items.push_back(Match1(1));
                k += 2;
            } else {
                items.push_back(Lit(text[k]));
            }
        }
        const Bytes stream = BuildStream(items, n);
        const std::vector<size_t> controls = ControlWordOffsets(stream);
        for (size_t k = 0; k < controls.size(); ++k) {
            Bytes bad = stream;
            bad[controls[k] + 3] &= 0x7F;
            compare(bad, n);
        }
    }
    // One match among literals, starting at every position of the last 110 bytes before the safe
    // end (so after literal runs of every length, up to whole groups) and ending before, at and
    // past it, with lengths around the fast loop's fixed-size copies and a spare input tail that
    // keeps the loop on up to its output margin.
    for (size_t n : {160, 300}) {
        const Bytes text = Noise(n, static_cast<uint32_t>(n));
        const size_t safe = n - 8;
        // For n = 160 the safe end is 152 and the starts run from 42 to 157; going past the safe
        // end tries matches that have to be refused.
        for (size_t start = safe - 110; start + 3 <= safe + 8; ++start) {
            for (uint32_t length : {3u, 16u, 17u, 31u, 33u, 47u, 49u, 63u, 64u, 65u, 80u, 97u}) {
                // Lengths above the distance make the match read bytes it has just written, as
                // with distance 9 and length 16.
                for (uint32_t distance : {9u, 16u, 17u, 40u}) {
                    if (distance > start || start + length > n) continue;
                    std::vector<Item> items;
                    for (size_t k = 0; k < start; ++k) items.push_back(Lit(text[k]));
                    // 34 is the longest length the three-byte form can hold.
                    items.push_back(length <= 34 ? Match3(distance, length)
                                                 : Match4(distance, length));
                    for (size_t k = start + length; k < n; ++k) items.push_back(Lit(text[k]));
                    Bytes stream = BuildStream(items, n);
                    stream.insert(stream.end(), 200, 0x55);
                    const uint32_t width = zlibFormat::SizeFieldWidth(n);
                    for (uint32_t k = 0; k < width; ++k)
                        stream[1 + width + k] = static_cast<uint8_t>(stream.size() >> (8 * k));
                    compare(stream, n);
                }
            }
        }
    }
    // Guards against the loops quietly doing less work after a change.
    EXPECT_GT(compared, 5000u);
}

// ---------------------------------------------------------------------------------------------
// Extract.

TEST(zlibFormatExtract, LengthRules) {
    uint8_t out[32] = {};
    const Bytes nine = Encode(ToBytes("012345678"));
    const Bytes ten = Encode(ToBytes("0123456789"));
    // Stored at width 1, each takes 3 bytes more than its input. The pair straddles a limit in
    // Extract: it refuses the 12-byte stream and takes the 13-byte one.
    ASSERT_EQ(nine.size(), 12u);
    ASSERT_EQ(ten.size(), 13u);
    EXPECT_EQ(nine[0], 0x80);
    EXPECT_EQ(ten[0], 0x80);
    EXPECT_FALSE(zlibFormat::Extract(nine.data(), out, 12, 9));
    EXPECT_EQ(zlibFormat::Decode(nine.data(), 12, out, 9), 0); // the decoder itself accepts it
    ASSERT_TRUE(zlibFormat::Extract(ten.data(), out, 13, 10));
    EXPECT_EQ(std::memcmp(out, "0123456789", 10), 0);

    // A null input fails even with both lengths 0. With valid pointers, a length of 0 on one side
    // counts as success.
    EXPECT_FALSE(zlibFormat::Extract(nullptr, out, 13, 10));
    EXPECT_FALSE(zlibFormat::Extract(nullptr, out, 0, 0));
    EXPECT_TRUE(zlibFormat::Extract(ten.data(), out, 0, 10));
    EXPECT_TRUE(zlibFormat::Extract(ten.data(), out, 13, 0));
    EXPECT_FALSE(zlibFormat::Extract(ten.data(), nullptr, 13, 10));
    EXPECT_FALSE(zlibFormat::Extract(ten.data(), out, 13, 9));  // output too small
    EXPECT_FALSE(zlibFormat::Extract(ten.data(), out, 12, 10)); // shorter than its size
}

// ---------------------------------------------------------------------------------------------
// Encoder.

TEST(zlibFormatEncode, KnownStream) {
    // Literal, then a 23-byte match at distance 1 found one position ahead, then the 8 literals
    // of the tail (the matchable limit is 32 - 11).
    const Bytes stream = Encode(Bytes(32, 'a'));
    // Flag byte 0 means coded data at width 1, then come 32 output and 23 stream bytes. Control
    // word 0x80000002 marks the second item as a match. A3 01 00 is 0x1A3: distance 1 and length
    // field 20, so 23 bytes. The output adds up to 1 + 23 + 8 = 32, the stream to 3 + 4 + 1 + 3 +
    // 8 + 4 = 23.
    const Bytes expected = {0x00, 32,  23,  0x02, 0x00, 0x00, 0x80, 'a', 0xA3, 0x01, 0x00, 'a',
                            'a',  'a', 'a', 'a',  'a',  'a',  'a',  0,   0,    0,    0};
    EXPECT_TRUE(stream == expected);
}

TEST(zlibFormatEncode, MatchesThatSaveTooLittleStayLiterals) {
    // A run of zero bytes (so that the stream is not stored), then noise, the first `length`
    // bytes of the noise again `distance` bytes later and 12 more bytes of noise: the only other
    // repeat, against the same data with fresh noise in its place. A match is taken when it saves
    // at least two bytes over its item, three when it comes from fewer than 16 bytes back or
    // from 1024 or more.
    struct Case {
        uint32_t distance, length;
        bool taken;
    };
    const Case cases[] = {
        {40, 3, true},    // 1-byte item
        {100, 3, false},  // 2-byte item saves 1
        {100, 4, true},   // 2-byte item saves 2
        {3, 3, false},    // near, 1-byte item saves 2
        {8, 4, false},    // near, 2-byte item saves 2
        {8, 5, true},     // near, 2-byte item saves 3
        {8, 8, true},     //
        {2000, 5, false}, // far, 3-byte item saves 2
        {2000, 6, true},  // far, 3-byte item saves 3
    };
    const Bytes noise = Noise(4096, 33);
    // With repeatFrom 0 the first noise bytes come again after distance bytes; with 3000 unused
    // noise of the same length stands there. For {100, 4} the data is 1000 zeros, noise 0 to 99,
    // noise 0 to 3 and noise 100 to 111, 1116 bytes in all.
    auto make = [&](const Case& c, size_t repeatFrom) {
        Bytes data(1000, 0);
        data.insert(data.end(), noise.begin(), noise.begin() + c.distance);
        data.insert(data.end(), noise.begin() + repeatFrom, noise.begin() + repeatFrom + c.length);
        data.insert(data.end(), noise.begin() + c.distance, noise.begin() + c.distance + 12);
        return data;
    };
    for (const Case& c : cases) {
        const Bytes data = make(c, 0);
        const Bytes stream = Encode(data);
        const Walk w = WalkStream(stream);
        const Walk without = WalkStream(Encode(make(c, 3000)));
        ASSERT_EQ(w.error, "");
        ASSERT_EQ(without.error, "");
        EXPECT_FALSE(w.stored);
        // Matches inside the run of zeros are expected in both streams and cancel out, so the
        // difference is the one repeat.
        EXPECT_EQ(w.matches, without.matches + (c.taken ? 1 : 0)) << c.distance << " " << c.length;
        EXPECT_TRUE(Expand(stream, data.size()) == data);
    }
}

TEST(zlibFormatEncode, RoundTripsAtBoundaries) {
    struct Case {
        size_t length;
        uint32_t width;
    };
    // The width steps sit 17 bytes below a power of 256: 238 + 17 = 255 still fits one byte, 239 +
    // 17 = 256 needs two, and 65519 + 17 = 65536 needs four, since a width of three is not
    // allowed.
    const Case cases[] = {{10, 1},  {11, 1},    {12, 1},    {13, 1},     {238, 1},
                          {239, 2}, {65518, 2}, {65519, 4}, {1 << 20, 4}};
    for (const Case& c : cases) {
        for (const Bytes& data : {MixedData(c.length, 3), Noise(c.length, 4), Bytes(c.length, 7)}) {
            const Bytes stream = Encode(data);
            const Walk w = WalkStream(stream);
            ASSERT_EQ(w.error, "") << c.length;
            EXPECT_EQ(w.width, c.width) << c.length;
            // 17 is the largest header, 1 + 2 * 8.
            EXPECT_LE(stream.size(), data.size() + 17);
            EXPECT_TRUE(Expand(stream, data.size()) == data) << c.length;
            // With a matchable limit of length - 11, inputs of 11 bytes or less have no position
            // for a match.
            if (data.size() < 12) {
                EXPECT_EQ(w.matches, 0u);
            }
        }
    }
}

TEST(zlibFormatEncode, IncompressibleDataIsStored) {
    for (size_t n : {1u, 100u, 238u, 239u, 5000u, 65519u, 300000u}) {
        const Bytes data = Noise(n, static_cast<uint32_t>(n));
        const Bytes stream = Encode(data);
        const Walk w = WalkStream(stream);
        ASSERT_EQ(w.error, "");
        EXPECT_TRUE(w.stored) << n;
        // The stored form adds the header alone: 1 byte becomes 4, 300000 become 300009.
        EXPECT_EQ(stream.size(), n + 1 + 2 * w.width) << n;
        EXPECT_LE(stream.size(), n + 17);
        EXPECT_TRUE(Expand(stream, n) == data);
    }
}

TEST(zlibFormatEncode, RunOfOneByte) {
    const Bytes data(100000, 'r');
    const Bytes stream = Encode(data);
    const Walk w = WalkStream(stream);
    ASSERT_EQ(w.error, "");
    EXPECT_FALSE(w.stored);
    // At 258 bytes a match, 100000 bytes take about 388 matches of four bytes, 1552 in all, and 13
    // control words add 52.
    EXPECT_LT(stream.size(), 2000u);
    // The encoder has to use the room right up to the last 8 bytes.
    EXPECT_EQ(w.lastMatchEnd, data.size() - 8);
    EXPECT_TRUE(Expand(stream, data.size()) == data);
}

TEST(zlibFormatEncode, RepeatsFurtherThanTheWindowAreNotFound) {
    // A compressible block repeated after a run of zero bytes: 1.7 MiB later the second copy is
    // a few long matches, 3 MiB later it is coded again on its own.
    const Bytes block = MixedData(200 << 10, 9);
    const size_t alone = Encode(block).size();
    // The copies start gap + 204800 bytes apart. With 1700 KiB that is 1945600, within the 2097151
    // of the four-byte form; with 3 MiB it is out of reach.
    auto twice = [&](size_t gap) {
        Bytes d = block;
        d.insert(d.end(), gap, 0);
        d.insert(d.end(), block.begin(), block.end());
        return d;
    };
    for (size_t gap : {size_t{1700} << 10, size_t{3} << 20}) {
        const Bytes data = twice(gap);
        const Bytes stream = Encode(data);
        const Walk w = WalkStream(stream);
        ASSERT_EQ(w.error, "");
        EXPECT_FALSE(w.stored);
        EXPECT_TRUE(Expand(stream, data.size()) == data);
        // Within reach the second copy may cost less than a quarter of the first; beyond it the
        // total has to exceed 1.75 times one copy.
        if (gap < LzCompressor::kWindowSize) {
            EXPECT_LT(stream.size(), alone + alone / 4) << gap;
        } else {
            EXPECT_GT(stream.size(), 2 * alone - alone / 4) << gap;
        }
    }
}

void* TestAllocate(uint64_t size) { return std::malloc(size); }
void TestRelease(void* block) { std::free(block); }

// Moving the window base must not change a single output byte.
TEST(zlibFormatEncode, RebaseKeepsTheStream) {
    Bytes data = MixedData(7 << 20, 11);
    // Long repeats across the rebase points (every 2 MiB from 4 MiB on with the low threshold).
    std::copy(data.begin() + (3 << 20), data.begin() + (3 << 20) + 300000,
              data.begin() + (4 << 20) + 1000);
    // Source and target lie 1 MiB - 1000 bytes apart. The target starts 1000 bytes before the 6
    // MiB mark, so this repeat runs across it, while the copy before it starts 1000 bytes behind
    // the 4 MiB mark.
    std::copy(data.begin() + (5 << 20), data.begin() + (5 << 20) + 300000,
              data.begin() + (6 << 20) - 1000);
    const uint64_t capacity = data.size() + 17;
    Bytes plain(capacity), rebased(capacity);
    uint64_t plainSize = 0, rebasedSize = 0;
    LzCompressor a(&TestAllocate, &TestRelease);
    ASSERT_EQ(zlibFormat::Encode(a, data.data(), data.size(), plain.data(), capacity, &plainSize),
              0);
    LzCompressor b(&TestAllocate, &TestRelease);
    // The threshold is the only setting in which the two contexts differ.
    b.SetRebaseThreshold(2 * LzCompressor::kWindowSize);
    ASSERT_EQ(
        zlibFormat::Encode(b, data.data(), data.size(), rebased.data(), capacity, &rebasedSize), 0);
    ASSERT_EQ(plainSize, rebasedSize);
    plain.resize(plainSize);
    rebased.resize(rebasedSize);
    EXPECT_TRUE(plain == rebased);
    EXPECT_FALSE(WalkStream(plain).stored);
    EXPECT_TRUE(Expand(plain, data.size()) == data);
}

TEST(zlibFormatEncode, EncodeArgumentRules) {
    LzCompressor context(&TestAllocate, &TestRelease);
    const Bytes data = MixedData(1000, 2);
    Bytes out(data.size() + 17);
    uint64_t size = 0;
    EXPECT_EQ(zlibFormat::Encode(context, data.data(), 0, out.data(), out.size(), &size), 1);
    // Room for the input plus 17 bytes is demanded up front, however well the data would compress.
    EXPECT_EQ(
        zlibFormat::Encode(context, data.data(), data.size(), out.data(), out.size() - 1, &size),
        1);
    // One context serves several inputs.
    for (size_t n : {size_t{1000}, size_t{40}, size_t{1000}}) {
        // The third run repeats the first after a shorter one, so contents left behind in the
        // context would show as a wrong result.
        ASSERT_EQ(zlibFormat::Encode(context, data.data(), n, out.data(), n + 17, &size), 0);
        EXPECT_TRUE(Expand(Bytes(out.begin(), out.begin() + size), n) ==
                    Bytes(data.begin(), data.begin() + n));
    }
}

// ---------------------------------------------------------------------------------------------
// Compress and the allocator pair.

struct CountingAllocator {
    // The codec takes plain function pointers without a context argument, so the counts have to be
    // static.
    static inline std::atomic<int> live{0};
    static inline std::atomic<int> calls{0};
    static inline int failAt = -1; // 0-based allocation call that fails; -1 none
    static void* Allocate(uint64_t size) {
        // The failing call is counted too, but it adds nothing to live.
        if (calls++ == failAt) return nullptr;
        ++live;
        return std::malloc(size);
    }
    static void Release(void* block) {
        if (block) --live;
        std::free(block);
    }
    static void Reset(int fail) { live = 0, calls = 0, failAt = fail; }
};

class zlibFormatAllocator : public ::testing::Test {
protected:
    // The default constructor puts the default pair back. Without it later tests would keep
    // allocating through CountingAllocator, with whatever failAt was left.
    void TearDown() override { zlibFormat restore; }
};

TEST_F(zlibFormatAllocator, CompressUsesThePairAndReleasesEverything) {
    const Bytes data = MixedData(50000, 6);
    CountingAllocator::Reset(-1);
    zlibFormat codec(&CountingAllocator::Allocate, &CountingAllocator::Release);
    void* block = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(codec.Compress(data.data(), &block, static_cast<uint32_t>(data.size()), &size));
    EXPECT_EQ(CountingAllocator::live, 1); // only the returned block
    Bytes out(data.size());
    ASSERT_TRUE(codec.Extract(block, out.data(), size, static_cast<uint32_t>(out.size())));
    EXPECT_TRUE(out == data);
    CountingAllocator::Release(block);
    EXPECT_EQ(CountingAllocator::live, 0);

    // Every allocation that can fail makes Compress fail without a leak or an output.
    const int allocations = CountingAllocator::calls;
    EXPECT_GE(allocations, 4); // work buffer, two tables, the block
    // The count was copied out first because Reset clears it. The input stays the same, so failing
    // call 0, 1, 2 and so on walks through the allocations of the successful run.
    for (int fail = 0; fail < allocations; ++fail) {
        CountingAllocator::Reset(fail);
        // Marks that show whether a failed call has touched its outputs; the pointer is compared,
        // not followed.
        block = reinterpret_cast<void*>(1);
        size = 77;
        EXPECT_FALSE(codec.Compress(data.data(), &block, static_cast<uint32_t>(data.size()), &size))
            << fail;
        EXPECT_EQ(block, reinterpret_cast<void*>(1));
        EXPECT_EQ(size, 77u);
        EXPECT_EQ(CountingAllocator::live, 0) << fail;
    }
}

TEST_F(zlibFormatAllocator, AdaptersGoThroughThePair) {
    zlibFormat plain;
    // Without a custom pair there is nothing to route, so both adapters stay null.
    EXPECT_EQ(plain.allocAdapter, nullptr);
    EXPECT_EQ(plain.releaseAdapter, nullptr);
    CountingAllocator::Reset(-1);
    zlibFormat codec(&CountingAllocator::Allocate, &CountingAllocator::Release);
    ASSERT_NE(codec.allocAdapter, nullptr);
    // The arguments have the shape of zlib's allocation callback: an opaque pointer, an item count
    // and an item size.
    void* p = codec.allocAdapter(nullptr, 3, 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(CountingAllocator::live, 1);
    codec.releaseAdapter(nullptr, p);
    EXPECT_EQ(CountingAllocator::live, 0);
    zlibFormat copy;
    copy = codec;
    EXPECT_EQ(copy.allocAdapter, codec.allocAdapter);
    EXPECT_EQ(copy.releaseAdapter, codec.releaseAdapter);
}

TEST(zlibFormatCompress, ArgumentRules) {
    const Bytes data = ToBytes("some bytes to pack, some bytes to pack");
    void* block = reinterpret_cast<void*>(1);
    uint32_t size = 5;
    EXPECT_FALSE(zlibFormat::Compress(nullptr, &block, 10, &size));
    EXPECT_FALSE(zlibFormat::Compress(data.data(), nullptr, 10, &size));
    EXPECT_FALSE(zlibFormat::Compress(data.data(), &block, 10, nullptr));
    // Too long for a 32-bit stream size: refused before anything is read or allocated.
    EXPECT_FALSE(zlibFormat::Compress(data.data(), &block, 0xFFFFFFFFu - 16, &size));
    // The length tried just before is 2^32 once the 17 bytes of overhead are added, one more than
    // size can hold.
    EXPECT_FALSE(zlibFormat::Compress(data.data(), &block, 0xFFFFFFFFu, &size));
    // Empty input is a success, and it overwrites the marks left in both outputs.
    ASSERT_TRUE(zlibFormat::Compress(data.data(), &block, 0, &size));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);
}

// The seeds of the Extract fuzz harness (written when ZORVO_FUZZ_SEED_DIR is set), each checked
// to decode as it should: the encoder's streams to their input, the hand-built ones to their
// known answer, the corrupted one never to the original bytes.
TEST(zlibFormatFuzzSeeds, Extract) {
    auto seed = [](const char* name, const Bytes& stream, const Bytes& expected) {
        ASSERT_LT(stream.size(), 64u << 10) << name;
        Bytes out;
        EXPECT_EQ(DecodeExact(stream, expected.size(), &out), 0) << name;
        EXPECT_TRUE(out == expected) << name;
        zorvo::test::WriteFuzzSeed("Extract", name, stream.data(), stream.size());
    };
    auto roundTrip = [&](const char* name, const Bytes& data) { seed(name, Encode(data), data); };
    roundTrip("stored-10", ToBytes("0123456789"));
    roundTrip("stored-w2", Noise(300, 1));
    roundTrip("text-1k", MixedData(1000, 21));
    roundTrip("text-20k", MixedData(20000, 22));
    roundTrip("run-65519", Bytes(65519, 'r'));
    roundTrip("period-3", ToBytes(std::string(600, 'x') + "abcabcabcabcabcabcabcabcabcabc" +
                                  std::string(40, 'y')));
    roundTrip("all-a-32", Bytes(32, 'a'));
    int known = 0;
    for (const KnownAnswer& c : KnownAnswers()) {
        // Skips the long-distance cases; the two wanted ones have 1049 and 130 output bytes.
        if (c.expected.size() > 5000) continue;
        const std::string name = c.name;
        if (name == "2-byte form with length") {
            seed("forms-2l", BuildStream(c.items, c.expected.size()), c.expected);
            ++known;
        }
        if (name == "match run across groups") {
            seed("match-run", BuildStream(c.items, c.expected.size()), c.expected);
            ++known;
        }
    }
    // The cases are picked by name, so without this count renaming one would silently drop its
    // seed.
    EXPECT_EQ(known, 2);
    const Bytes original = MixedData(400, 23);
    Bytes corrupt = Encode(original);
    corrupt[corrupt.size() / 2] ^= 0x5A;
    Bytes out;
    // The changed byte may be a literal, which decodes without an error but to different bytes, so
    // either outcome counts.
    EXPECT_TRUE(DecodeExact(corrupt, original.size(), &out) != 0 || out != original);
    zorvo::test::WriteFuzzSeed("Extract", "corrupt", corrupt.data(), corrupt.size());
    // 31 times the letter a and the digits 1 to 8: one literal, a match of 30 at distance 1 and
    // eight literals. At width 8 the header is 17 bytes long.
    Bytes wide(39, 'a');
    for (int i = 0; i < 8; ++i) wide[31 + i] = static_cast<uint8_t>('1' + i);
    seed("wide-8",
         BuildStream({Lit('a'), Match4(1, 30), Lit('1'), Lit('2'), Lit('3'), Lit('4'), Lit('5'),
                      Lit('6'), Lit('7'), Lit('8')},
                     39, 8),
         wide);
}

} // namespace
