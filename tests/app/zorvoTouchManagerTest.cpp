/*
 * Checks how touch points become gesture events, at two levels. The first fixture feeds made-up
 * frames with chosen times straight into the recognizer and inspects its record lists. The second
 * drives the process-wide manager, from UpdateTouches, which fills the slots, to Update, which
 * turns them into a frame and recognizes it. Results build up over several updates: a touch
 * begins, stays or moves, ends, and may be reported as a tap after that. The manager tests share
 * one instance, one clock and one screen size, so each has to leave the slots empty.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <zorvo/app/detail/GestureRecognizer.h>
#include <zorvo/app/detail/TouchFrame.h>
#include <zorvo/app/zorvoTouchManager.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/core/zorvoTime.h>

using namespace zorvo;

namespace {

// Single bits, so one record can carry two of them: a long press arrives as STATIONARY with
// LONG_PRESS, 0x22, and a flick as ENDED with FLICK, 0x48.
constexpr uint32_t BEGAN = 0x01, STATIONARY = 0x02, MOVED = 0x04, ENDED = 0x08, TAP = 0x10,
                   LONG_PRESS = 0x20, FLICK = 0x40;

// One touch in a made-up frame. The sequence number ties the touch to its record from update to
// update; leaving it out of the next frame lifts the touch.
struct Pt {
    int32_t seq;
    int16_t x, y;
};

// The part of an output record that the order tests compare. The defaulted comparison lets whole
// vectors be checked at once, including the order of the list.
struct Seen {
    int32_t seq;
    uint32_t flags;
    bool operator==(const Seen&) const = default;
};

// GoogleTest uses this to print failed comparisons. The stream goes back to decimal at the end, or
// the numbers printed after it would come out in hex.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{seq " << s.seq << ", flags 0x" << std::hex << s.flags << std::dec << "}";
}

// A recognizer of its own, driven by synthetic frames on a chosen clock.
class Recognizer : public ::testing::Test {
protected:
    void SetUp() override { initGestureRecognizer(ctx); }

    // One update dt microseconds after the previous one with the given points.
    int step(const std::vector<Pt>& points, uint64_t dt = 16000) {
        now += dt;
        TouchFrame frame{};
        frame.timestamp = now;
        // The count is passed on as given, while the loop below copies no more than MaxPoints
        // points, so a long list cannot write past the array.
        frame.pointCount = static_cast<uint32_t>(points.size());
        for (size_t i = 0; i < points.size() && i < TouchFrame::MaxPoints; ++i)
            frame.points[i] = {points[i].seq, 0x80, points[i].x, points[i].y, points[i].seq + 100};
        // The result is 0, or -1 when a new touch found no free record.
        const int ret = recognizeGestures(ctx, frame);
        // Runs after each step, so each test that uses step also checks the record lists. A fatal
        // failure in checkPool leaves only that function, not the test.
        checkPool();
        return ret;
    }

    // Stops after 21 entries, one more than the pool has records. A list that loops back on itself
    // therefore still ends, and its length gives it away.
    std::vector<Seen> out() const {
        std::vector<Seen> seen;
        for (const SingleFingerEvent* r = ctx.output; r && seen.size() <= 20; r = r->next)
            seen.push_back({r->sequence, r->flags});
        return seen;
    }

    // Returns a pointer into the pool, or null if the touch is not listed. The record may be
    // reused for another touch once it has left the output list.
    const SingleFingerEvent* find(int32_t seq) const {
        for (const SingleFingerEvent* r = ctx.output; r; r = r->next)
            if (r->sequence == seq) return r;
        return nullptr;
    }

    // Every pool record is on exactly one of the free list and the output list.
    void checkPool() {
        std::set<const SingleFingerEvent*> seen;
        // The count runs on over both lists. Together they must give exactly 20: fewer means a
        // lost record, and a repeated one already fails at the insert.
        size_t walked = 0;
        for (SingleFingerEvent* head : {ctx.freeList, ctx.output}) {
            for (const SingleFingerEvent* r = head; r && walked <= 40; r = r->next, ++walked) {
                ASSERT_GE(r, ctx.pool);
                ASSERT_LT(r, ctx.pool + GestureRecognizer::PoolSize);
                ASSERT_TRUE(seen.insert(r).second) << "record on two lists";
            }
        }
        ASSERT_EQ(walked, 20u);
        ASSERT_EQ(seen.size(), 20u);
        // Both pair pointers refer to records of the output list. A finger that has ended must
        // already have left the pair, or the pointer would outlive the touch.
        for (const SingleFingerEvent* pairRecord : {ctx.dual.first, ctx.dual.second}) {
            if (!pairRecord) continue;
            const SingleFingerEvent* r = ctx.output;
            while (r && r != pairRecord) r = r->next;
            ASSERT_NE(r, nullptr) << "pair finger not listed";
            ASSERT_TRUE(r->flags & (BEGAN | STATIONARY | MOVED)) << "pair finger not down";
        }
    }

    GestureRecognizer ctx{};
    uint64_t now = 5000000;
};

TEST_F(Recognizer, DefaultParameters) {
    EXPECT_EQ(ctx.scale, 10.0f);
    // 400 is the square of 20, a slop of 2 times the scale of 10. Distances are compared as
    // squares, so no root is needed.
    EXPECT_EQ(ctx.slopSquared, 400);
    EXPECT_EQ(ctx.tapTime, 400000u);
    EXPECT_EQ(ctx.longPressTime, 1000000u);
    // The square of 0.0003 units per microsecond. Moving 30 units in 16000 microseconds is faster
    // (0.001875), 25 units in 100000 is slower (0.00025).
    EXPECT_FLOAT_EQ(ctx.flickSpeedSquared, 9.0e-8f);
    EXPECT_EQ(ctx.pinchThreshold, 200.0f);
    EXPECT_FLOAT_EQ(ctx.rotationThreshold, 0.08726666f);
    EXPECT_EQ(ctx.multiTapDistanceSquared, 160000);
    EXPECT_EQ(ctx.doubleTapWindow, 0u);
    EXPECT_EQ(ctx.output, nullptr);
    EXPECT_EQ(ctx.freeList, &ctx.pool[0]);
    EXPECT_EQ(ctx.pool[19].next, nullptr);
}

// Times go in as milliseconds and are stored as microseconds. The slop is multiplied by the scale
// and squared: 3 gives 30 and then 900. A negative value leaves its parameter alone, while 0 is a
// valid setting. The square of the largest slop does not fit in 64 bits and stops at INT64_MAX.
TEST_F(Recognizer, SetParamsAppliesOnlyNonNegative) {
    struct Case {
        int32_t tap, longPress, slop;
        uint64_t tapTime, longPressTime;
        int64_t slopSquared;
    };
    const Case cases[] = {
        {-1, 500, -1, 400000, 500000, 400},
        {0, -1, 0, 0, 1000000, 0},
        {250, 2000, 3, 250000, 2000000, 900},
        {INT32_MAX, INT32_MAX, INT32_MAX, 2147483647000ull, 2147483647000ull, INT64_MAX},
        {INT32_MIN, INT32_MIN, INT32_MIN, 400000, 1000000, 400},
    };
    for (const Case& c : cases) {
        // Every row starts from the defaults, because a negative value must show the default and
        // not what the row before it has set.
        initGestureRecognizer(ctx);
        setGestureParams(ctx, c.tap, c.longPress, c.slop);
        EXPECT_EQ(ctx.tapTime, c.tapTime) << c.tap;
        EXPECT_EQ(ctx.longPressTime, c.longPressTime) << c.longPress;
        EXPECT_EQ(ctx.slopSquared, c.slopSquared) << c.slop;
    }
}

TEST_F(Recognizer, TapIsReportedAfterTheEnd) {
    ASSERT_EQ(step({{1, 0, 0}}), 0);
    EXPECT_EQ(out(), (std::vector<Seen>{{1, BEGAN}}));
    const SingleFingerEvent* r = find(1);
    EXPECT_EQ(r->x, 0);
    // The first update of a touch has no earlier one to measure from, so its frame time is 0 and
    // not the 16000 of the step.
    EXPECT_EQ(r->frameTime, 0u);
    EXPECT_EQ(r->touchId, 101);

    ASSERT_EQ(step({}), 0);
    // A lifted touch stays listed for one more update as ENDED. The pending mark carries the tap
    // over to the next update, which reports it and then lets the record go.
    EXPECT_EQ(out(), (std::vector<Seen>{{1, ENDED}}));
    EXPECT_TRUE(find(1)->tapPending);

    ASSERT_EQ(step({}), 0);
    EXPECT_EQ(out(), (std::vector<Seen>{{1, TAP}}));
    EXPECT_EQ(find(1)->tapCount, 1);

    ASSERT_EQ(step({}), 0);
    EXPECT_TRUE(out().empty());
}

TEST_F(Recognizer, TapNeedsTimeToPassAndAShortTouch) {
    // A touch held for the given time, then lifted; was it reported as a tap?
    struct Case {
        uint64_t held, afterEnd;
        bool tap;
    };
    // The limit itself is too long: 399999 microseconds is a tap, 400000 is not. The 16000 of the
    // update that sees the lift are not counted, or the first of these would fail as well.
    const Case cases[] = {
        {0, 1, true},      {399999, 16000, true}, {400000, 16000, false}, {1200000, 16000, false},
        {16000, 0, false}, // no time after the end: not yet
    };
    for (const Case& c : cases) {
        initGestureRecognizer(ctx);
        step({{7, 10, 10}});
        if (c.held) step({{7, 10, 10}}, c.held);
        step({});
        step({}, c.afterEnd);
        const SingleFingerEvent* r = find(7);
        EXPECT_EQ(r != nullptr && r->flags == TAP, c.tap) << c.held << " " << c.afterEnd;
    }
}

TEST_F(Recognizer, LongPressIsReportedOnce) {
    std::vector<uint32_t> flags;
    step({{3, 5, 5}}, 100000);
    flags.push_back(find(3)->flags);
    // The tenth of these updates brings the total to exactly 1000000, which is not yet enough. The
    // eleventh reaches 1100000 and reports the long press, and the twelfth shows that it is not
    // repeated.
    for (int i = 0; i < 12; ++i) {
        step({{3, 5, 5}}, 100000);
        flags.push_back(find(3)->flags);
    }
    step({}, 100000);
    flags.push_back(find(3)->flags);
    step({}, 100000);
    EXPECT_TRUE(out().empty()) << "a long press is no tap";

    std::vector<uint32_t> expected{BEGAN};
    for (int i = 1; i <= 12; ++i) // totalTime 100 ms per update; above 1 s from the 11th
        expected.push_back(i == 11 ? (STATIONARY | LONG_PRESS) : STATIONARY);
    expected.push_back(ENDED);
    EXPECT_EQ(flags, expected);
}

TEST_F(Recognizer, SlopCircle) {
    struct Case {
        int16_t x, y;
        uint32_t flags;
    };
    // The edge belongs to the inside: (12, 16) gives 144 + 256 = 400 and stays stationary, (12,
    // 17) gives 433 and (-15, -14) gives 421, so both move.
    const Case cases[] = {{20, 0, STATIONARY}, {21, 0, MOVED},       {12, 16, STATIONARY},
                          {12, 17, MOVED},     {0, -20, STATIONARY}, {-15, -14, MOVED}};
    for (const Case& c : cases) {
        initGestureRecognizer(ctx);
        step({{1, 100, 100}});
        step({{1, static_cast<int16_t>(100 + c.x), static_cast<int16_t>(100 + c.y)}}, 200000);
        EXPECT_EQ(find(1)->flags, c.flags) << c.x << "," << c.y;
    }
}

TEST_F(Recognizer, LeavingTheSlopEndsTapAndLongPress) {
    step({{1, 0, 0}});
    step({{1, 50, 0}});
    EXPECT_EQ(find(1)->flags, MOVED);
    EXPECT_TRUE(find(1)->movedEver);
    // Coming back to the start makes the touch stationary again, but movedEver stays set. That is
    // why neither the 1.5 seconds here nor the lift below leads to a long press or a tap.
    step({{1, 0, 0}}, 1500000);
    EXPECT_EQ(find(1)->flags, STATIONARY) << "back inside, past the long-press time";
    step({{1, 0, 0}});
    EXPECT_EQ(find(1)->flags, STATIONARY);
    step({});
    EXPECT_EQ(find(1)->flags, ENDED);
    EXPECT_FALSE(find(1)->tapPending);
    step({});
    EXPECT_TRUE(out().empty());
}

TEST_F(Recognizer, SlopParameterSaturates) {
    setGestureParams(ctx, -1, -1, INT32_MAX);
    step({{1, 0, 0}});
    step({{1, 20000, 20000}});
    EXPECT_EQ(find(1)->flags, STATIONARY) << "every offset lies inside a huge slop";
    setGestureParams(ctx, -1, -1, 0);
    step({{1, 20000, 19999}});
    EXPECT_EQ(find(1)->flags, MOVED);
    // The deltas count from the previous update and not from the start of the touch: x stayed at
    // 20000, and y went from 20000 to 19999.
    EXPECT_EQ(find(1)->dx, 0);
    EXPECT_EQ(find(1)->dy, 1);
}

TEST_F(Recognizer, Flicks) {
    // Moves of a touch from (0, 0), one per update, then its end.
    struct Move {
        int16_t x;
        uint64_t dt;
    };
    struct Case {
        const char* name;
        std::vector<Move> moves;
        uint8_t fastMark; // after the last move
        uint32_t endFlags;
    };
    // In these rows the mark equals the low byte of the time spent in the latest unbroken run of
    // fast moves. 16000 is 0x3E80 and leaves 128, two of them make 0x7D00 and leave 0. A mark of 0
    // thus appears both with and without a flick, and the end flags must be checked separately.
    const Case cases[] = {
        {"30 units in 16 ms", {{30, 16000}}, 128, ENDED | FLICK},
        {"32 ms frames", {{40, 32000}, {80, 32000}}, 0, ENDED | FLICK},
        {"two fast moves summing to 256", {{30, 16000}, {60, 16000}}, 0, ENDED | FLICK},
        {"low byte zero", {{200, 256000}}, 0, ENDED | FLICK},
        {"slow move", {{25, 100000}}, 0, ENDED},
        {"fast then slow", {{30, 16000}, {55, 100000}}, 0, ENDED},
        {"slow then fast", {{25, 100000}, {60, 16000}}, 128, ENDED | FLICK},
        {"fast then still", {{30, 16000}, {30, 16000}}, 0, ENDED},
    };
    for (const Case& c : cases) {
        initGestureRecognizer(ctx);
        step({{1, 0, 0}});
        for (const Move& m : c.moves) step({{1, m.x, 0}}, m.dt);
        EXPECT_EQ(find(1)->fastMark, c.fastMark) << c.name;
        step({});
        const SingleFingerEvent* r = find(1);
        EXPECT_EQ(r->flags, c.endFlags) << c.name;
        EXPECT_EQ(r->flick, (c.endFlags & FLICK) != 0) << c.name;
        step({});
        EXPECT_TRUE(out().empty()) << c.name << ": a flick or a move is no tap";
    }
}

TEST_F(Recognizer, DeltasAndTimes) {
    step({{1, 10, 10}});
    step({{1, 40, -20}}, 20000);
    // The same record is updated in place while the touch stays down, so this pointer also shows
    // the values of the third update.
    const SingleFingerEvent* r = find(1);
    EXPECT_EQ(r->dx, 30);
    EXPECT_EQ(r->dy, 30) << "dy is previous y - y";
    EXPECT_EQ(r->startX, 10);
    EXPECT_EQ(r->frameTime, 20000u);
    EXPECT_EQ(r->totalTime, 20000u);
    EXPECT_EQ(r->pointFlags, 0x80);
    step({{1, -32768, 32767}}, 30000);
    // -32768 - 40 is -32808, which wraps to 32728. The vertical difference, -20 - 32767 = -32787,
    // wraps to 32749 in the same way.
    EXPECT_EQ(r->dx, static_cast<int16_t>(-32768 - 40)) << "wraps at 16 bits";
    EXPECT_EQ(r->dy, static_cast<int16_t>(-20 - 32767));
    EXPECT_EQ(r->totalTime, 50000u);
}

TEST_F(Recognizer, FrameTimeUsesTheLow32Bits) {
    // The first step adds 16000 and lands on 0xFFFFFFF0. The next one adds 0x20 and reaches
    // 0x100000010, whose low half is only 0x10, yet the difference still comes out as 0x20.
    now = 0xFFFFFFF0ull - 16000;
    step({{1, 0, 0}});
    step({{1, 0, 0}}, 0x20); // crosses a 2^32 boundary
    EXPECT_EQ(find(1)->frameTime, 0x20u);
    // The clock jumps far ahead, but its low half becomes 100 after the step. The previous low
    // half was 16, so the frame time is 84.
    now = 0x100000000ull * 7;
    step({{1, 0, 0}}, 100);
    EXPECT_EQ(find(1)->frameTime, 84u) << "the high bits do not count";
    EXPECT_EQ(find(1)->totalTime, 0x20u + 84u);
}

// The list is grouped as taps, new, stationary, moved and ended touches, whatever their order in
// the frame: the third frame names 5, 3, 2, but 2 is listed before 3.
TEST_F(Recognizer, OutputOrder) {
    // 1 taps, 2 stays, 3 moves, 4 ends, 5 begins in the third update.
    step({{1, 0, 0}, {2, 100, 0}, {3, 200, 0}, {4, 300, 0}});
    step({{2, 100, 0}, {3, 200, 0}, {4, 300, 0}});
    step({{5, -100, 0}, {3, 260, 0}, {2, 100, 0}});
    EXPECT_EQ(out(),
              (std::vector<Seen>{{1, TAP}, {5, BEGAN}, {2, STATIONARY}, {3, MOVED}, {4, ENDED}}));
}

TEST_F(Recognizer, EndedInActiveListOrder) {
    step({{1, 0, 0}, {2, 100, 0}});
    // Half a second rules out a tap, and 60 units in that time are too slow for a flick, so the
    // ends below carry ENDED alone.
    step({{1, 0, 0}, {2, 160, 0}, {3, 300, 0}}, 500000);
    EXPECT_EQ(out(), (std::vector<Seen>{{3, BEGAN}, {1, STATIONARY}, {2, MOVED}}));
    step({});
    // The ended touches keep the order of the previous list without its new first entry: 3 now
    // stands between 1 and 2, since it joined the stationary touches before the moved ones.
    EXPECT_EQ(out(), (std::vector<Seen>{{1, ENDED}, {3, ENDED}, {2, ENDED}}));
}

// The state is 1 in the update that completes a pair, 3 while the pair lasts, 4 in the update that
// loses a finger and 0 without a pair. The remaining finger keeps its place, first or second, and
// a touch that was already down, such as 3, does not move up into the gap.
TEST_F(Recognizer, PairStates) {
    std::vector<int32_t> states;
    auto record = [&] { states.push_back(ctx.dual.state); };
    step({{1, -50, 0}, {2, 50, 0}});
    record();
    EXPECT_EQ(ctx.dual.first, find(1));
    EXPECT_EQ(ctx.dual.second, find(2));
    step({{1, -50, 0}, {2, 50, 0}, {3, 0, 90}});
    record();
    EXPECT_EQ(ctx.dual.second, find(2)) << "a third touch does not join";
    step({{1, -50, 0}, {3, 0, 90}});
    record();
    EXPECT_EQ(ctx.dual.second, nullptr);
    step({{1, -50, 0}, {3, 0, 90}});
    record();
    step({{1, -50, 0}, {3, 0, 90}, {4, 10, 10}});
    record();
    EXPECT_EQ(ctx.dual.second, find(4)) << "the next new touch fills the gap";
    step({{3, 0, 90}, {4, 10, 10}});
    record();
    EXPECT_EQ(ctx.dual.first, nullptr);
    step({{3, 0, 90}, {4, 10, 10}, {5, 0, 0}});
    record();
    EXPECT_EQ(ctx.dual.first, find(5));
    EXPECT_EQ(states, (std::vector<int32_t>{1, 3, 4, 0, 1, 4, 1}));
}

TEST_F(Recognizer, PinchAndRotation) {
    struct Case {
        const char* name;
        Pt a, b;
        float pinch, pinchStep, rotation, rotationStep;
    };
    const float pi = 3.14159265f;
    // The pinch is the signed root of the difference of the squared distances. For "spread" the
    // distance grows from 100 to 200, so 40000 - 10000 gives the root of 30000. For "close" it
    // shrinks to 20, and 400 - 10000 gives minus the root of 9600.
    const Case cases[] = {
        // From (-50, 0) and (50, 0). The per-update values use (x + dx, y - dy) and
        // (x - dx, y - dy) as the previous points.
        {"spread", {1, -100, 0}, {2, 100, 0}, std::sqrt(30000.0f), -std::sqrt(50000.0f), 0, 0},
        {"quarter turn", {1, 0, -50}, {2, 0, 50}, 0, -std::sqrt(40000.0f), pi / 2, std::atan(0.5f)},
        {"clockwise", {1, 0, 50}, {2, 0, -50}, 0, -std::sqrt(40000.0f), -pi / 2, -std::atan(0.5f)},
        {"half turn", {1, 50, 0}, {2, -50, 0}, 0, -std::sqrt(80000.0f), -pi, -pi},
        {"close", {1, -10, 0}, {2, 10, 0}, -std::sqrt(9600.0f), -std::sqrt(3200.0f), 0, 0},
        {"same point", {1, 0, 0}, {2, 0, 0}, -100, -100, 0, 0},
    };
    for (const Case& c : cases) {
        initGestureRecognizer(ctx);
        step({{1, -50, 0}, {2, 50, 0}});
        EXPECT_EQ(ctx.dual.pinch, 0.0f);
        EXPECT_EQ(ctx.dual.rotation, 0.0f);
        step({c.a, c.b});
        EXPECT_NEAR(ctx.dual.pinch, c.pinch, 1e-3f) << c.name;
        EXPECT_NEAR(ctx.dual.pinchStep, c.pinchStep, 1e-3f) << c.name;
        EXPECT_NEAR(ctx.dual.rotation, c.rotation, 1e-5f) << c.name;
        EXPECT_NEAR(ctx.dual.rotationStep, c.rotationStep, 1e-5f) << c.name;
        EXPECT_EQ(ctx.dual.state, 3) << c.name;
        // Lifting the second finger breaks the pair, and the totals must return to 0 in that same
        // update.
        step({c.a});
        EXPECT_EQ(ctx.dual.pinch, 0.0f) << c.name << ": no pair, no values";
        EXPECT_EQ(ctx.dual.rotation, 0.0f) << c.name;
    }
}

TEST_F(Recognizer, PoolRunsOutWithoutLosingRecords) {
    // 5 taps, then 10 new touches, then 6 more: 5 reported taps, 10 ending touches and 5 new
    // ones hold all 20 records, so the sixth new touch waits for a record.
    std::vector<Pt> five, ten, six;
    for (int i = 0; i < 5; ++i) five.push_back({i + 1, static_cast<int16_t>(i * 50), 0});
    for (int i = 0; i < 10; ++i) ten.push_back({i + 11, static_cast<int16_t>(i * 50), 100});
    for (int i = 0; i < 6; ++i) six.push_back({i + 31, static_cast<int16_t>(i * 50), -100});

    ASSERT_EQ(step(five), 0);
    // After this update 5 ended and 10 new touches hold 15 records. Only 5 are free for the next
    // update, where the ended touches turn into taps and still keep their records.
    ASSERT_EQ(step(ten), 0);
    ASSERT_EQ(step(six), -1);
    std::vector<Seen> expected;
    for (int i = 0; i < 5; ++i) expected.push_back({i + 1, TAP});
    for (int i = 0; i < 5; ++i) expected.push_back({i + 31, BEGAN});
    for (int i = 0; i < 10; ++i) expected.push_back({i + 11, ENDED});
    EXPECT_EQ(out(), expected);
    EXPECT_EQ(ctx.freeList, nullptr);

    // The same six points again: the records of the taps and of the ended touches are free by now,
    // so the sixth touch finds one.
    ASSERT_EQ(step(six), 0);
    EXPECT_EQ(find(36)->flags, BEGAN) << "the skipped touch begins when a record is free";
    EXPECT_EQ(find(31)->flags, STATIONARY);
    // Touch 31 was tracked normally in the update that returned -1, so its time runs on from
    // there.
    EXPECT_EQ(find(31)->totalTime, 16000u);
}

TEST_F(Recognizer, PointCountIsClamped) {
    TouchFrame frame{};
    frame.timestamp = 1000;
    // Set by hand, because step takes the count from the list of points. Only the MaxPoints
    // entries that exist may be read, which gives 10 records.
    frame.pointCount = UINT32_MAX;
    for (uint32_t i = 0; i < TouchFrame::MaxPoints; ++i)
        frame.points[i] = {static_cast<int32_t>(i), 0x80, 0, 0, 0};
    EXPECT_EQ(recognizeGestures(ctx, frame), 0);
    EXPECT_EQ(out().size(), 10u);
    checkPool();
}

TEST_F(Recognizer, RandomRunKeepsEveryRecord) {
    // The fixed seed and the plain remainders make the run repeatable. The standard fixes the
    // output of mt19937, but not that of the distribution classes.
    std::mt19937 rng(20261215);
    struct Touch {
        int32_t seq;
        int16_t x, y;
    };
    std::vector<Touch> down;
    int32_t nextSeq = 1;
    int failures = 0;
    for (int frame = 0; frame < 2000; ++frame) {
        // Lift some touches, move others, start new ones, sometimes repeat a sequence.
        std::vector<Touch> kept;
        for (Touch t : down) {
            // Out of ten rolls, 0 to 2 lift the touch, 3 to 5 move it by up to 100 units on each
            // axis, and 6 to 9 leave it in place.
            const unsigned roll = rng() % 10;
            if (roll < 3) continue;
            if (roll < 6) {
                t.x = static_cast<int16_t>(t.x + static_cast<int>(rng() % 201) - 100);
                t.y = static_cast<int16_t>(t.y + static_cast<int>(rng() % 201) - 100);
            }
            kept.push_back(t);
        }
        down = kept;
        if (rng() % 8 == 0) // a burst: every touch lifts and ten new ones go down
            down.clear();
        const unsigned added = down.empty() ? 10 : rng() % 6;
        for (unsigned i = 0; i < added && down.size() < TouchFrame::MaxPoints; ++i) {
            const int32_t seq = (rng() % 50 == 0 && !down.empty()) ? down[0].seq : nextSeq++;
            down.push_back({seq, static_cast<int16_t>(rng()), static_cast<int16_t>(rng())});
        }
        std::vector<Pt> points;
        for (const Touch& t : down) points.push_back({t.seq, t.x, t.y});
        // The steps include 0, where no time passes, and 0xFFFFFFFF, the largest difference that
        // the low 32 bits can hold.
        static const uint64_t dts[] = {0, 1, 16000, 32000, 100000, 500000, 0xFFFFFFFFull};
        const int ret = step(points, dts[rng() % 7]);
        ASSERT_TRUE(ret == 0 || ret == -1);
        if (ret < 0) ++failures;
        // A fatal failure inside checkPool only returns from there, so the loop has to ask for it
        // and stop at the first bad frame.
        ASSERT_FALSE(HasFatalFailure()) << "frame " << frame;
        ASSERT_LE(out().size(), 20u);
        const int32_t state = ctx.dual.state;
        ASSERT_TRUE(state == 0 || state == 1 || state == 3 || state == 4) << state;
    }
    // A run in which each new touch found a record would prove little, so at least one update must
    // have returned -1.
    EXPECT_GT(failures, 0) << "the run should reach an empty pool";
}

// The process-wide manager: slots in device pixels, converted through the screen record.
class TouchManager : public zorvoTouchManager, public ::testing::Test {
protected:
    // The clock and the screen size are made once for all tests of the suite. A test that deletes
    // the clock has to create it again.
    static void SetUpTestSuite() {
        zorvoTime::New();
        zorvoSystemInfo::Instance().SetDeviceScreen(480, 640);
    }
    static void TearDownTestSuite() { zorvoTime::Delete(); }

    void SetUp() override { (void)Instance(); }

    void TearDown() override {
        // Release every slot the test left.
        for (int32_t id = -20; id < 40; ++id) mgr().UpdateTouches(1, 0, 0, id);
        TouchFrame frame{};
        FillTouchFrame(frame, 0);
        EXPECT_EQ(frame.pointCount, 0u);
    }

    static zorvoTouchManager& mgr() { return Instance(); }

    static TouchFrame frameNow() {
        TouchFrame frame{};
        FillTouchFrame(frame, 77);
        return frame;
    }

    // Waits until the frame clock has moved on by at least a microsecond.
    static void tick() {
        // Waits for 2 microseconds, so the time still differs by at least one after rounding to
        // whole microseconds. A tap is reported only when time has passed since the end.
        const double start = zorvoTime::Instance().GetCPUTime();
        while (zorvoTime::Instance().GetCPUTime() * 1e6 < start * 1e6 + 2.0) {}
    }
};

TEST_F(TouchManager, SlotsInGameUnits) {
    // 480 pixels map to 375 units, or 0.78125 units per pixel, with the origin in the middle and y
    // pointing up. Pixel (0, 0) becomes -187.5, cut to -187, and 320 * 0.78125 = 250.
    ASSERT_EQ(zorvoSystemInfo::Instance().GetGameW(), 375.0f);
    mgr().UpdateTouches(0, 240, 320, 0);
    mgr().UpdateTouches(0, 0, 0, 2);
    mgr().UpdateTouches(0, 480, 640, 5);
    TouchFrame f = frameNow();
    ASSERT_EQ(f.pointCount, 3u);
    EXPECT_EQ(f.timestamp, 77u);
    EXPECT_EQ(f.points[0].x, 0);
    EXPECT_EQ(f.points[0].y, 0);
    EXPECT_EQ(f.points[0].pointFlags, 0x80);
    EXPECT_EQ(f.points[1].x, -187);
    EXPECT_EQ(f.points[1].y, 250);
    EXPECT_EQ(f.points[2].x, 187);
    EXPECT_EQ(f.points[2].y, -250);
    EXPECT_EQ(f.points[2].touchId, 5);
    // Sequence numbers go up by one with each new touch, whatever its id: touch 2 came right after
    // touch 0.
    EXPECT_EQ(f.points[1].sequence, f.points[0].sequence + 1);

    mgr().UpdateTouches(0, 0, 640, 2); // a move keeps the slot and sequence
    mgr().UpdateTouches(1, 0, 0, 0);   // an up shifts the later slots down
    f = frameNow();
    ASSERT_EQ(f.pointCount, 2u);
    EXPECT_EQ(f.points[0].touchId, 2);
    EXPECT_EQ(f.points[0].y, -250);
    EXPECT_EQ(f.points[1].touchId, 5);
}

TEST_F(TouchManager, FarPixelsSaturate) {
    // Both values lie far outside 16 bits after scaling. The y axis is flipped, so the most
    // negative pixel ends at the positive limit.
    mgr().UpdateTouches(0, INT32_MAX, INT32_MIN, 1);
    TouchFrame f = frameNow();
    ASSERT_EQ(f.pointCount, 1u);
    EXPECT_EQ(f.points[0].x, INT16_MAX);
    EXPECT_EQ(f.points[0].y, INT16_MAX);
}

TEST_F(TouchManager, SlotLimitsAndFreeMarker) {
    mgr().UpdateTouches(0, 1, 1, -1);
    mgr().UpdateTouches(1, 1, 1, -1);
    EXPECT_EQ(frameNow().pointCount, 0u) << "the free marker is no touch id";
    // Ten slots exist, so ids 0 to 9 fill them and touch 10 is ignored.
    for (int32_t id = 0; id < 11; ++id) mgr().UpdateTouches(0, id, id, id);
    TouchFrame f = frameNow();
    ASSERT_EQ(f.pointCount, 10u);
    EXPECT_EQ(f.points[9].touchId, 9);
    mgr().UpdateTouches(1, 0, 0, 10); // the ignored touch's up
    mgr().UpdateTouches(1, 0, 0, 99); // an unknown id
    mgr().UpdateTouches(1, 0, 0, -1);
    EXPECT_EQ(frameNow().pointCount, 10u);
    mgr().UpdateTouches(1, 0, 0, 3);
    f = frameNow();
    ASSERT_EQ(f.pointCount, 9u);
    // Touch 3 left slot 3 and the later ones moved down by one, which frees the last slot for the
    // next new touch.
    EXPECT_EQ(f.points[3].touchId, 4);
    mgr().UpdateTouches(0, 0, 0, 10);
    EXPECT_EQ(frameNow().points[9].touchId, 10) << "a free slot takes the next touch";
}

TEST_F(TouchManager, UpdateRecognizesTheSlots) {
    mgr().UpdateTouches(0, 240, 320, 0);
    // UpdateTouches only stores the slots. The event list does not change until Update has built a
    // frame from them, so each phase of the tap needs its own Update.
    mgr().Update();
    const SingleFingerEvent* r = mgr().GetFirstSingleFingerEvent();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags, BEGAN);
    EXPECT_EQ(r->x, 0);
    EXPECT_EQ(r->y, 0);
    EXPECT_EQ(r->touchId, 0);
    EXPECT_EQ(mgr().GetNextSingleFingerEvent(r), nullptr);
    mgr().UpdateTouches(1, 240, 320, 0);
    tick();
    mgr().Update();
    r = mgr().GetFirstSingleFingerEvent();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags, ENDED);
    tick();
    mgr().Update();
    r = mgr().GetFirstSingleFingerEvent();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags, TAP);
    EXPECT_EQ(r->tapCount, 1);
    // No tick comes before this update: a tap that has been reported leaves the list even if no
    // time has passed.
    mgr().Update();
    EXPECT_EQ(mgr().GetFirstSingleFingerEvent(), nullptr);
    EXPECT_EQ(mgr().GetDualFingerEvent()->state, 0);
}

TEST_F(TouchManager, EmptyPoolIsLogged) {
    for (int32_t id = 0; id < 5; ++id) mgr().UpdateTouches(0, 10 * id, 0, id);
    mgr().Update();
    // The first five must be lifted before the next ten go down, because there are only ten slots.
    // The recognizer still sees both changes in a single update.
    for (int32_t id = 0; id < 5; ++id) mgr().UpdateTouches(1, 0, 0, id);
    for (int32_t id = 10; id < 20; ++id) mgr().UpdateTouches(0, 10 * id, 100, id);
    tick();
    mgr().Update();
    for (int32_t id = 10; id < 20; ++id) mgr().UpdateTouches(1, 0, 0, id);
    for (int32_t id = 20; id < 26; ++id) mgr().UpdateTouches(0, 10 * id, 200, id);
    tick();
    testing::internal::CaptureStdout();
    // The recognizer now holds 5 taps, 10 ended touches and 5 of the 6 new ones, which uses up all
    // 20 records. The sixth makes it return -1, and the manager logs that.
    mgr().Update();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "[ERR]zorvo::zorvoTouchManager::TouchScreenUpdate::213 ret=-1\n");
    int listed = 0;
    for (const SingleFingerEvent* r = mgr().GetFirstSingleFingerEvent(); r;
         r = mgr().GetNextSingleFingerEvent(r))
        ++listed;
    EXPECT_EQ(listed, 20);
    tick();
    testing::internal::CaptureStdout();
    // The taps and ended touches have given their records back, so the waiting touch gets one and
    // nothing is logged.
    mgr().Update();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TouchManager, UpdateWithoutAClockLogsAndKeepsTheSlots) {
    mgr().UpdateTouches(0, 10, 10, 7);
    zorvoTime::Delete();
    testing::internal::CaptureStdout();
    mgr().Update();
    const std::string log = testing::internal::GetCapturedStdout();
    // The clock is restored before the first check, because the rest of this test and the suite
    // need it.
    zorvoTime::New();
    EXPECT_EQ(log, "[ERR]zorvo::zorvoTouchManager::TouchScreenUpdate: no frame clock\n");
    tick();
    // Touch 7 went down before the failed update. Finding it now shows that its slot was kept.
    mgr().Update();
    const SingleFingerEvent* r = mgr().GetFirstSingleFingerEvent();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->touchId, 7);
    // The lift is passed through an Update here, because TearDown empties only the slots and does
    // not tell the recognizer that the touch has ended.
    mgr().UpdateTouches(1, 10, 10, 7);
    tick();
    mgr().Update();
}

TEST_F(TouchManager, UnusedRecordsAndFlags) {
    EXPECT_EQ(mgr().GetEventsNum(), 0u);
    Touch_Event e;
    EXPECT_FALSE(mgr().GetTouchEvent(0, e));
    mgr().ClearTouchEvents();
    EXPECT_EQ(mgr().GetEventsNum(), 0u);
    // Both values start away from 0, so the checks show that IsTapped clears its outputs even when
    // it returns false.
    int32_t x = 5, y = 6;
    EXPECT_FALSE(mgr().IsTapped(x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    mgr().EnableTouchForce(0, true);
    // Null in gives null out, so a walk over the list may also ask for the event after the last
    // one.
    EXPECT_EQ(mgr().GetNextSingleFingerEvent(nullptr), nullptr);
}

} // namespace
