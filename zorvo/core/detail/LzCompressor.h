#pragma once

#include <cstdint>

namespace zorvo {

// Work context of the block encoder: a binary-tree match finder over a 2 MiB window with
// 1,048,576 hash heads (3-byte FNV-1a, low 20 bits) and two child links per window slot.
// Positions are 32-bit, counted from a window base that moves forward (rebase) before they
// overflow. Engine-internal; one context per encode.
class LzCompressor {
public:
    using AllocateFunction = void* (*)(uint64_t size);
    using ReleaseFunction = void (*)(void* block);

    static constexpr uint32_t kHashBits = 20;
    static constexpr uint32_t kHashSize = 1u << kHashBits;
    static constexpr uint32_t kWindowSize = 1u << 21;
    static constexpr uint32_t kMaxLength = 258;
    static constexpr uint32_t kMaxNodes = 128;
    static constexpr uint32_t kRebaseAt = 0x7FE00000u;

    struct Match {
        uint32_t length;
        uint32_t distance;
    };

    // At most one candidate per visited node.
    static constexpr uint32_t kMaxCandidates = kMaxNodes;

    // Tables come from allocate and go back through release (both must be non-null).
    LzCompressor(AllocateFunction allocate, ReleaseFunction release);
    ~LzCompressor();
    LzCompressor(const LzCompressor&) = delete;
    LzCompressor& operator=(const LzCompressor&) = delete;

    // Allocates the tables unless they exist; false when an allocation fails.
    bool Reserve();
    // Starts a new input: allocates the tables if needed, sets every hash head to -1 and the
    // position to 0. False when the tables cannot be allocated.
    bool Begin(const uint8_t* input, uint64_t length);

    // Enters the current position into the finder and advances it. With a list, fills it with
    // the matches found there (strictly increasing length) and returns their count; positions at
    // or beyond the matchable limit give 0 and are not entered.
    uint32_t Find(Match* candidates);
    void Skip() { Find(nullptr); }

    uint64_t Position() const { return position_; }

    // Relative index at which the window base moves (by this minus one window). Only tests lower
    // it, to a multiple of the window size of at least two windows; the stream stays the same.
    void SetRebaseThreshold(uint32_t at) { rebaseAt_ = at; }

private:
    void Rebase();

    AllocateFunction allocate_;
    ReleaseFunction release_;
    const uint8_t* input_ = nullptr;
    const uint8_t* base_ = nullptr;
    uint64_t length_ = 0;
    uint64_t limit_ = 0;
    uint64_t position_ = 0;
    int32_t* heads_ = nullptr;
    int32_t* links_ = nullptr;
    uint32_t rebaseAt_ = kRebaseAt;
};

} // namespace zorvo
