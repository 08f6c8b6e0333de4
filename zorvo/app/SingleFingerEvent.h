#pragma once

#include <cstdint>

namespace zorvo {

// One tracked touch, handed to the host by pointer; the recognizer owns a fixed pool of them.
struct SingleFingerEvent {
    static constexpr uint32_t Began = 0x01;
    static constexpr uint32_t Stationary = 0x02;
    static constexpr uint32_t Moved = 0x04;
    static constexpr uint32_t Ended = 0x08;
    static constexpr uint32_t Tap = 0x10;
    static constexpr uint32_t LongPress = 0x20;
    static constexpr uint32_t Flick = 0x40;

    // What happened in the latest update: 0x01, 0x02, 0x22, 0x04, 0x08, 0x48 or 0x10.
    uint32_t flags;
    // The touch's sequence number (identifies it across updates).
    int32_t sequence;
    int16_t startX, startY;
    int16_t x, y;
    // dx = x - previous x, dy = previous y - y (both wrap at 16 bits).
    int16_t dx, dy;
    // Microseconds since the previous update (0 in the update where the touch began).
    uint64_t frameTime;
    // Microseconds since the touch began; after the end, since the end.
    uint64_t totalTime;
    // Sum, modulo 256, of the low 8 bits of the frame times of the latest run of fast moves.
    uint8_t fastMark;
    uint8_t tapCount;
    // The touch has left the slop circle at least once.
    bool movedEver;
    bool tapReported;
    // 0 none, 1 reported, 2 after.
    uint8_t longPressStage;
    bool tapPending;
    bool flick;
    uint8_t pointFlags;
    // Next record of the list this one is on.
    SingleFingerEvent* next;
    int64_t touchId;
};

} // namespace zorvo
