/*
 * Turns frames of touch points into gesture flags for each touch (tap, long press, flick) and a
 * pinch and rotation for one pair of fingers. Call initGestureRecognizer once, then
 * recognizeGestures for each frame. Between calls each record of the fixed pool is in one of two
 * chains, the free list or the output, and the next call reads the output's flags to learn which
 * touches were down. Matching is by sequence: an unmatched point begins a touch, an unmatched
 * record ends one. Times are in microseconds.
 */
#include <zorvo/app/detail/GestureRecognizer.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace zorvo {

namespace {

// A list under construction: records are linked through next, the tail is kept.
struct RecordList {
    // Both are null or neither is, and the tail's next is null; append relies on this to add
    // without a walk.
    SingleFingerEvent* head = nullptr;
    SingleFingerEvent* tail = nullptr;

    void append(SingleFingerEvent* record) {
        record->next = nullptr;
        if (tail)
            tail->next = record;
        else
            head = record;
        tail = record;
    }

    void append(const RecordList& other) {
        if (!other.head) return;
        if (tail)
            tail->next = other.head;
        else
            head = other.head;
        tail = other.tail;
    }

    // Unlinks record, whose predecessor is prev (null for the head).
    void remove(SingleFingerEvent* prev, SingleFingerEvent* record) {
        if (prev)
            prev->next = record->next;
        else
            head = record->next;
        if (tail == record) tail = prev;
        record->next = nullptr;
    }
};

// A null-terminated list given by its head.
RecordList listFrom(SingleFingerEvent* head) {
    RecordList list;
    list.head = head;
    for (SingleFingerEvent* r = head; r; r = r->next) list.tail = r;
    return list;
}

int64_t saturatingSquare(int64_t v) {
    int64_t result = 0;
    // An overflowing square becomes the largest value, a limit that no distance exceeds.
    if (__builtin_mul_overflow(v, v, &result)) return std::numeric_limits<int64_t>::max();
    return result;
}

// Integer part of a float, saturated to int64; NaN gives 0.
int64_t truncToInt64(float v) {
    if (std::isnan(v)) return 0;
    // Casting a float outside the int64 range is undefined, so both ends are caught first. -2^63
    // itself fits and passes on to the cast.
    if (v >= 9223372036854775808.0f) return std::numeric_limits<int64_t>::max();
    if (v < -9223372036854775808.0f) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// sqrt(|d|) with the sign of d.
float signedRoot(int64_t d) {
    const double root = std::sqrt(std::fabs(static_cast<double>(d)));
    return static_cast<float>(d < 0 ? -root : root);
}

// Angle from v to u, positive when u.y * v.x - u.x * v.y > 0; 0 when either is zero.
float signedAngle(int64_t ux, int64_t uy, int64_t vx, int64_t vy) {
    const double lu = std::sqrt(static_cast<double>(ux * ux + uy * uy));
    const double lv = std::sqrt(static_cast<double>(vx * vx + vy * vy));
    const double product = lu * lv;
    if (product == 0.0) return 0.0f;
    double c = static_cast<double>(ux * vx + uy * vy) / product;
    // Rounding can put the cosine of parallel vectors just above 1, where acos gives NaN.
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    const double angle = std::acos(c);
    return static_cast<float>(uy * vx - ux * vy > 0 ? angle : -angle);
}

// Names the list a record was reported in. Ended with Flick still gives Ended; a record with only
// Tap gives 0 and returns to the free list.
uint32_t listFlagOf(uint32_t flags) {
    if (flags & SingleFingerEvent::Began) return SingleFingerEvent::Began;
    if (flags & SingleFingerEvent::Stationary) return SingleFingerEvent::Stationary;
    if (flags & SingleFingerEvent::Moved) return SingleFingerEvent::Moved;
    if (flags & SingleFingerEvent::Ended) return SingleFingerEvent::Ended;
    return 0;
}

void updatePair(GestureRecognizer& context) {
    DualFingerEvent& dual = context.dual;
    if (!dual.first || !dual.second) {
        dual.pinch = dual.pinchStep = dual.rotation = dual.rotationStep = 0.0f;
        return;
    }
    const SingleFingerEvent& a = *dual.first;
    const SingleFingerEvent& b = *dual.second;
    const int64_t x1 = a.x, y1 = a.y, sx1 = a.startX, sy1 = a.startY, dx1 = a.dx, dy1 = a.dy;
    const int64_t x2 = b.x, y2 = b.y, sx2 = b.startX, sy2 = b.startY, dx2 = b.dx, dy2 = b.dy;

    const int64_t ux = x1 - x2;
    const int64_t uy = y1 - y2;
    const int64_t now = ux * ux + uy * uy;

    const int64_t svx = sx1 - sx2;
    const int64_t svy = sy1 - sy2;
    // Root of the difference of the squared distances, not the difference of the distances:
    // fingers going from 300 to 500 apart give sqrt(250000 - 90000) = 400.
    dual.pinch = signedRoot(now - svx * svx - svy * svy);

    // Per-update reference points: (x + dx, y - dy) for the pinch, (x - dx, y - dy) for the
    // rotation.
    const int64_t pvx = (x1 + dx1) - (x2 + dx2);
    const int64_t pvy = (y1 - dy1) - (y2 - dy2);
    dual.pinchStep = signedRoot(now - pvx * pvx - pvy * pvy);

    dual.rotation = signedAngle(ux, uy, svx, svy);
    const int64_t rvx = (x1 - dx1) - (x2 - dx2);
    const int64_t rvy = (y1 - dy1) - (y2 - dy2);
    dual.rotationStep = signedAngle(ux, uy, rvx, rvy);
}

} // namespace

void initGestureRecognizer(GestureRecognizer& context) {
    // Zeroing also empties the output, the pair and the fast-run flags, so the first update finds
    // no touch down.
    std::memset(static_cast<void*>(&context), 0, sizeof(context));
    context.scale = 10.0f;
    RecordList freeList;
    for (SingleFingerEvent& record : context.pool) freeList.append(&record);
    context.freeList = freeList.head;

    const float scale = context.scale;
    // 2 * 10 = 20 units of travel, kept as 400 so that distances can be compared without a root.
    context.slopSquared = saturatingSquare(truncToInt64(2.0f * scale));
    context.tapTime = 400000;
    context.longPressTime = 1000000;
    // 300 units per second, written per microsecond as 0.0003 and squared to 9e-8.
    const float flick = 30.0f * scale / 1000000.0f;
    context.flickSpeedSquared = flick * flick;
    context.pinchThreshold = 20.0f * scale;
    context.rotationThreshold = 5.0f * 3.1416f / 180.0f;
    const int64_t multiTap = truncToInt64(40.0f * scale);
    context.multiTapDistanceSquared = saturatingSquare(multiTap);
    context.doubleTapWindow = 0;
}

void setGestureParams(GestureRecognizer& context, int32_t tapTimeMs, int32_t longPressTimeMs,
                      int32_t slop) {
    // A negative argument leaves its limit as it is. Times go from milliseconds to microseconds.
    // The slop is multiplied by the scale, so init must have run: 2 gives 20 units, stored as 400.
    if (tapTimeMs >= 0) context.tapTime = static_cast<uint64_t>(tapTimeMs) * 1000u;
    if (longPressTimeMs >= 0)
        context.longPressTime = static_cast<uint64_t>(longPressTimeMs) * 1000u;
    if (slop >= 0)
        context.slopSquared =
            saturatingSquare(truncToInt64(static_cast<float>(slop) * context.scale));
}

// Returns 0, or -1 when a new touch found no free record; that point is dropped and the rest of
// the frame is still processed.
int recognizeGestures(GestureRecognizer& context, const TouchFrame& frame) {
    int result = 0;
    DualFingerEvent& dual = context.dual;
    // The unsigned 32-bit subtraction survives a wrap of the counter: from 4294967290 to 100 gives
    // 106.
    const uint32_t dt =
        static_cast<uint32_t>(frame.timestamp) - static_cast<uint32_t>(context.lastTimestamp);

    // Pair state at the start of the update.
    if (dual.state == 1)
        dual.state = (dual.first && dual.second) ? 3 : 2;
    else if (dual.state == 4)
        dual.state = 0;

    // Sort the previous output back into the lists by what was reported.
    RecordList freeList = listFrom(context.freeList);
    RecordList began, stationary, moved, ended;
    for (SingleFingerEvent* r = context.output; r;) {
        SingleFingerEvent* next = r->next;
        switch (listFlagOf(r->flags)) {
        case SingleFingerEvent::Began: began.append(r); break;
        case SingleFingerEvent::Stationary: stationary.append(r); break;
        case SingleFingerEvent::Moved: moved.append(r); break;
        case SingleFingerEvent::Ended: ended.append(r); break;
        default: freeList.append(r); break;
        }
        r = next;
    }
    context.output = nullptr;

    // Ended touches become free.
    for (SingleFingerEvent* r = ended.head; r; r = r->next) {
        // From here totalTime measures the time since the lift, for the double-tap window;
        // tapPending is kept.
        r->flags &= ~SingleFingerEvent::Ended;
        r->totalTime = 0;
    }
    freeList.append(ended);

    RecordList active = stationary;
    active.append(began);
    active.append(moved);

    // Pending taps are reported once the double-tap window has passed.
    RecordList taps;
    for (SingleFingerEvent *prev = nullptr, *r = freeList.head; r;) {
        SingleFingerEvent* next = r->next;
        // With the window at 0, a tap lifted in one update is reported in the next one whose dt is
        // above 0: tapPending gives way to tapReported and the record moves to the output. The
        // update after that clears the Tap flag.
        r->totalTime += dt;
        if (r->tapReported) {
            r->flags &= ~SingleFingerEvent::Tap;
            r->tapReported = false;
        } else if (r->totalTime <= context.doubleTapWindow) {
            // Still inside the double-tap window.
        } else if (r->tapPending) {
            ++r->tapCount;
            r->flags |= SingleFingerEvent::Tap;
            r->tapPending = false;
            r->tapReported = true;
            freeList.remove(prev, r);
            taps.append(r);
            r = next;
            continue;
        } else {
            r->tapCount = 0;
        }
        prev = r;
        r = next;
    }

    RecordList newBegan, newStationary, newMoved;
    const uint32_t pointCount =
        frame.pointCount < TouchFrame::MaxPoints ? frame.pointCount : TouchFrame::MaxPoints;
    for (uint32_t i = 0; i < pointCount; ++i) {
        const TouchPoint& point = frame.points[i];

        SingleFingerEvent* prev = nullptr;
        SingleFingerEvent* r = active.head;
        while (r && r->sequence != point.sequence) {
            prev = r;
            r = r->next;
        }

        if (r) {
            // Removal leaves only lifted touches in active after the loop. A second point with the
            // same sequence in this frame finds nothing and begins a new touch.
            active.remove(prev, r);
            r->dx = static_cast<int16_t>(point.x - r->x);
            // dy is old minus new, the opposite sense of dx: y going from 100 to 90 gives 10.
            r->dy = static_cast<int16_t>(r->y - point.y);
            r->x = point.x;
            r->y = point.y;
            r->frameTime = dt;
            r->totalTime += dt;
            r->pointFlags = point.pointFlags;
            const int64_t ex = static_cast<int16_t>(r->x - r->startX);
            const int64_t ey = static_cast<int16_t>(r->y - r->startY);
            bool& fastRun = context.fastRun[r - context.pool];

            // The limit itself still counts as stationary: an offset of (12, 16) gives 400. A
            // touch that comes back inside is stationary again, but movedEver stays set and rules
            // out a tap or long press.
            if ((ex == 0 && ey == 0) || ex * ex + ey * ey <= context.slopSquared) {
                r->flags = SingleFingerEvent::Stationary;
                r->fastMark = 0;
                fastRun = false;
                if (!r->movedEver && r->totalTime > context.longPressTime) {
                    // LongPress is flagged in a single update: stage 1 records that it was
                    // reported, and stage 2 follows without the flag.
                    if (r->longPressStage == 0) {
                        r->longPressStage = 1;
                        r->flags = SingleFingerEvent::Stationary | SingleFingerEvent::LongPress;
                    } else if (r->longPressStage == 1) {
                        r->longPressStage = 2;
                    }
                }
                newStationary.append(r);
            } else {
                r->flags = SingleFingerEvent::Moved;
                r->movedEver = true;
                const int64_t dx = r->dx;
                const int64_t dy = r->dy;
                const float distance = static_cast<float>(dx * dx + dy * dy);
                const float time = static_cast<float>(dt);
                // Both sides are squared to avoid a root: at a dt of 10000 the step must be longer
                // than 3 units (9 when squared).
                if (distance > time * time * context.flickSpeedSquared) {
                    // fastMark keeps just 8 bits and can stay at 0, as with a dt of 256, so the
                    // flick decision reads fastRun instead.
                    r->fastMark = static_cast<uint8_t>(r->fastMark + (dt & 0xffu));
                    fastRun = true;
                } else {
                    r->fastMark = 0;
                    fastRun = false;
                }
                r->longPressStage = 0;
                newMoved.append(r);
            }
            continue;
        }

        // A new touch.
        r = freeList.head;
        if (!r) {
            result = -1;
            continue;
        }
        freeList.remove(nullptr, r);
        r->sequence = point.sequence;
        r->touchId = point.touchId;
        r->dx = r->dy = 0;
        r->x = r->startX = point.x;
        r->y = r->startY = point.y;
        r->frameTime = r->totalTime = 0;
        r->fastMark = 0;
        r->tapCount = 0;
        r->movedEver = false;
        r->tapReported = false;
        r->tapPending = false;
        r->flick = false;
        r->longPressStage = 0;
        context.fastRun[r - context.pool] = false;
        // Only a new touch takes an empty place in the pair: a third finger that is already down
        // does not move up when one of the two lifts.
        if (!dual.first)
            dual.first = r;
        else if (!dual.second)
            dual.second = r;
        r->flags = SingleFingerEvent::Began;
        newBegan.append(r);
    }

    // What is left of the active list ended in this update.
    RecordList newEnded = active;
    for (SingleFingerEvent* r = newEnded.head; r; r = r->next) {
        r->flags = SingleFingerEvent::Ended;
        // totalTime stops at the last update that still had the touch. The limit is exclusive, so
        // by default 399999 can be a tap and 400000 cannot.
        if (!r->movedEver && r->totalTime < context.tapTime) r->tapPending = true;
        // fastRun holds the verdict on the last step, so a finger that slows down before lifting
        // gives no flick.
        if (r->movedEver && context.fastRun[r - context.pool]) {
            r->flick = true;
            r->flags = SingleFingerEvent::Ended | SingleFingerEvent::Flick;
        }
        // By identity: a repeated sequence must not leave the pair on a free record.
        if (dual.first == r)
            dual.first = nullptr;
        else if (dual.second == r)
            dual.second = nullptr;
    }

    updatePair(context);

    // Pair state at the end of the update.
    const bool both = dual.first && dual.second;
    // A held pair is in state 1 for the update that completes it, then in 3 until a finger lifts,
    // then in 4 for one update; the next update starts from 0 again.
    switch (dual.state) {
    case 0:
    case 4:
        if (both) dual.state = 1;
        break;
    case 2:
        if (std::fabs(dual.pinch) > context.pinchThreshold ||
            std::fabs(dual.rotation) > context.rotationThreshold)
            dual.state = 3;
        else if (!both)
            dual.state = 4;
        break;
    case 1:
    case 3:
        if (!both) dual.state = 4;
        break;
    default: break;
    }

    context.freeList = freeList.head;
    context.beganList = newBegan.head;
    context.stationaryList = newStationary.head;
    context.movedList = newMoved.head;
    context.endedList = newEnded.head;
    context.lastTimestamp = frame.timestamp;

    // append links the last record of one list to the first of the next, so the heads stored above
    // are entries into one chain: taps, began, stationary, moved, ended.
    RecordList output = taps;
    output.append(newBegan);
    output.append(newStationary);
    output.append(newMoved);
    output.append(newEnded);
    context.output = output.head;
    return result;
}

} // namespace zorvo
