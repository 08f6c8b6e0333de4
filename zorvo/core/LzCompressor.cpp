/*
 * Finds earlier repeats of the bytes at each input position. Each three-byte hash heads a binary
 * tree of recent positions, sorted by the text that follows them. Begin must succeed before Find,
 * which takes one position per call, searching the tree and making that position its new root in
 * the same walk.
 */
#include "zorvo/core/detail/LzCompressor.h"

#include <algorithm>
#include <cstring>

namespace zorvo {

namespace {

constexpr uint32_t kSlotMask = LzCompressor::kWindowSize - 1;

inline uint32_t Hash3(const uint8_t* p) {
    uint32_t h = 2166136261u;
    h = (h ^ p[0]) * 16777619u;
    h = (h ^ p[1]) * 16777619u;
    h = (h ^ p[2]) * 16777619u;
    return h & (LzCompressor::kHashSize - 1);
}

} // namespace

LzCompressor::LzCompressor(AllocateFunction allocate, ReleaseFunction release)
    : allocate_(allocate), release_(release) {}

LzCompressor::~LzCompressor() {
    if (heads_) {
        release_(heads_);
    }
    if (links_) {
        release_(links_);
    }
}

// Buffers are kept between inputs; after a partial failure a retry asks only for the missing one.
bool LzCompressor::Reserve() {
    if (!heads_) {
        heads_ = static_cast<int32_t*>(allocate_(uint64_t{kHashSize} * sizeof(int32_t)));
    }
    if (!links_) {
        links_ = static_cast<int32_t*>(allocate_(uint64_t{kWindowSize} * 2 * sizeof(int32_t)));
    }
    return heads_ && links_;
}

bool LzCompressor::Begin(const uint8_t* input, uint64_t length) {
    if (!Reserve()) {
        return false;
    }
    input_ = input;
    base_ = input;
    length_ = length;
    // Keeps the last 11 positions out of the search: 12 bytes give limit 1, and position 0 may
    // then match up to 12 - 8 = 4 bytes.
    limit_ = length < 12 ? 0 : length - 11;
    position_ = 0;
    // Every byte 0xFF makes every head -1. Links need no clearing: a node's two links are written
    // when it enters the tree, and only nodes inside the window are ever followed.
    std::memset(heads_, 0xFF, uint64_t{kHashSize} * sizeof(int32_t));
    return true;
}

// Moves base_ forward so relative positions still fit 32 bits. Entries that fall below zero become
// -1; they are already outside the window. Links are not moved, so the shift must be a multiple of
// kWindowSize for positions to keep their slots.
void LzCompressor::Rebase() {
    const uint32_t shift = rebaseAt_ - kWindowSize;
    base_ += shift;
    const int32_t s = static_cast<int32_t>(shift);
    auto adjust = [s](int32_t& v) { v = v < s ? -1 : v - s; };
    std::for_each(heads_, heads_ + kHashSize, adjust);
    std::for_each(links_, links_ + uint64_t{kWindowSize} * 2, adjust);
}

uint32_t LzCompressor::Find(Match* candidates) {
    const uint64_t p = position_;
    if (p >= limit_) {
        ++position_;
        return 0;
    }
    const uint32_t maxLength =
        static_cast<uint32_t>(std::min<uint64_t>(length_ - p - 8, kMaxLength));

    uint64_t rel = static_cast<uint64_t>(input_ + p - base_);
    if (rel >= rebaseAt_) {
        Rebase();
        rel = static_cast<uint64_t>(input_ + p - base_);
    }
    const int32_t i = static_cast<int32_t>(rel);
    // Distances stop at kWindowSize - 1 because the position one full window back shares its link
    // slot with i. As oldest is never negative, a link of -1 also ends the walk.
    const int32_t oldest =
        i < static_cast<int32_t>(kWindowSize) ? 0 : i - static_cast<int32_t>(kWindowSize - 1);

    const uint8_t* const cur = base_ + i;
    int32_t* const head = &heads_[Hash3(cur)];
    int32_t c = *head;
    *head = i;

    int32_t* smallerSlot = &links_[2 * (static_cast<uint32_t>(i) & kSlotMask)];
    int32_t* greaterSlot = smallerSlot + 1;
    uint32_t knownSmaller = 0;
    uint32_t knownGreater = 0;
    uint32_t best = 0;
    uint32_t count = 0;

    for (uint32_t visited = 0; visited < kMaxNodes && c >= oldest; ++visited) {
        const uint8_t* const other = base_ + c;
        // Any node left between the two bounds shares at least this many bytes with cur, so they
        // need no second comparison.
        uint32_t len = std::min(knownSmaller, knownGreater);
        while (len < maxLength && cur[len] == other[len]) {
            ++len;
        }
        int32_t* const node = &links_[2 * (static_cast<uint32_t>(c) & kSlotMask)];
        if (len > best && len >= 3) {
            best = len;
            // With null candidates the position is still inserted but 0 is returned. Otherwise
            // lengths and distances both rise along the array.
            if (candidates) {
                candidates[count++] = Match{len, static_cast<uint32_t>(i - c)};
            }
        }
        // No byte is left to order the two by, so i takes over c's subtrees and c leaves the tree.
        if (len == maxLength) {
            *smallerSlot = node[0];
            *greaterSlot = node[1];
            ++position_;
            return count;
        }
        // c and its greater subtree sort after cur, so they hang on the greater side and the walk
        // goes on in c's smaller subtree.
        if (cur[len] < other[len]) {
            *greaterSlot = c;
            greaterSlot = &node[0];
            knownGreater = len;
            c = node[0];
        } else {
            *smallerSlot = c;
            smallerSlot = &node[1];
            knownSmaller = len;
            c = node[1];
        }
    }
    *smallerSlot = -1;
    *greaterSlot = -1;
    ++position_;
    return count;
}

} // namespace zorvo
