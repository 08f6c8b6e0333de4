/*
 * Keeps raw touches in a packed table and turns them into one recognizer frame per update.
 * UpdateTouches edits the table as input arrives; Update later converts the used slots to centred
 * game units, stamps them from the frame clock and passes them to the recognizer, whose records
 * the getters expose. A touch that goes down and up between two updates leaves no trace in the
 * frame.
 */
#include <zorvo/app/zorvoTouchManager.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include <zorvo/app/detail/GestureRecognizer.h>
#include <zorvo/app/detail/TouchFrame.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/core/zorvoTime.h>

namespace zorvo {

namespace {

// Must not exceed TouchFrame::MaxPoints, because FillTouchFrame writes one point per used slot.
constexpr int SlotCount = 10;

// A raw touch in device pixels; touchId -1 marks a free slot. Used slots come first.
struct TouchSlot {
    int32_t sequence;
    int32_t x;
    int32_t y;
    int32_t touchId;
};

constexpr TouchSlot FreeSlot{-1, -1, -1, -1};

TouchSlot g_slots[SlotCount] = {FreeSlot, FreeSlot, FreeSlot, FreeSlot, FreeSlot,
                                FreeSlot, FreeSlot, FreeSlot, FreeSlot, FreeSlot};
uint32_t g_touchSequence = 0;
int32_t g_touchCount = 0;

GestureRecognizer g_recognizer;

std::mutex g_eventMutex;
std::vector<Touch_Event> g_events;

bool g_tapFlag = false;
int32_t g_tapX = 0;
int32_t g_tapY = 0;
bool g_touchForce = false;

// Integer part of v, saturated to int16; NaN gives 0.
int16_t truncToInt16(float v) {
    if (std::isnan(v)) return 0;
    // Both limits are tested before the cast, since converting an out-of-range float to an integer
    // is undefined.
    if (v >= 32767.0f) return std::numeric_limits<int16_t>::max();
    if (v <= -32768.0f) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(v);
}

// Integer part of v, saturated to uint64; NaN and negative values give 0.
uint64_t truncToUint64(double v) {
    if (!(v > 0.0)) return 0;
    // This is 2 to the power 64, the first value that no longer fits.
    if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

} // namespace

zorvoTouchManager& zorvoTouchManager::Instance() {
    static zorvoTouchManager manager;
    return manager;
}

// Every construction resets the shared recognizer, parameters included, so SetTouchParam must come
// afterwards.
zorvoTouchManager::zorvoTouchManager() { initGestureRecognizer(g_recognizer); }

zorvoTouchManager::~zorvoTouchManager() = default;

zorvoTouchManager& zorvoTouchManager::operator=(const zorvoTouchManager&) { return *this; }

void zorvoTouchManager::UpdateTouches(int32_t type, int32_t x, int32_t y, int32_t touchId) {
    if (touchId == FreeSlot.touchId) return;
    int found = -1;
    for (int i = 0; i < SlotCount; ++i) {
        if (g_slots[i].touchId == touchId) {
            found = i;
            break;
        }
    }

    // A move for an unknown id claims a slot just like a down. A known id gets only new
    // coordinates and keeps its sequence number, so a fresh number appears only with a new touch.
    if (type == 0) {
        if (found < 0) {
            for (int i = 0; i < SlotCount; ++i) {
                if (g_slots[i].touchId == FreeSlot.touchId) {
                    found = i;
                    break;
                }
            }
            if (found < 0) return;
            ++g_touchSequence;
            ++g_touchCount;
            g_slots[found].touchId = touchId;
            g_slots[found].sequence = static_cast<int32_t>(g_touchSequence);
        }
        g_slots[found].x = x;
        g_slots[found].y = y;
        return;
    }

    if (found < 0) return;
    // Closes the gap so that used slots stay first and in order of arrival: with ids 5, 7, 9, an
    // up for 7 leaves 5, 9.
    for (int i = found; i + 1 < SlotCount; ++i) g_slots[i] = g_slots[i + 1];
    --g_touchCount;
    // After the shift of a full table the last slot still duplicates its neighbour, so it must be
    // freed.
    g_slots[SlotCount - 1].touchId = FreeSlot.touchId;
}

void zorvoTouchManager::Update() { TouchScreenUpdate(); }

void zorvoTouchManager::FillTouchFrame(TouchFrame& frame, uint64_t timestamp) {
    int32_t count = g_touchCount;
    if (count < 0) count = 0;
    if (count > SlotCount) count = SlotCount;

    const zorvoSystemInfo& info = zorvoSystemInfo::Instance();
    const float dw = static_cast<float>(info.GetDeviceW());
    const float dh = static_cast<float>(info.GetDeviceH());
    const float gw = info.GetGameW();
    const float gh = info.GetGameH();

    frame.timestamp = timestamp;
    frame.pointCount = static_cast<uint32_t>(count);
    for (int32_t i = 0; i < count; ++i) {
        const TouchSlot& slot = g_slots[i];
        TouchPoint& point = frame.points[i];
        point.sequence = slot.sequence;
        point.pointFlags = 0x80;
        // Maps 0..dw to -gw/2..gw/2: with dw 1920 and gw 3840, a slot at 480 gives 0.25 * 3840 -
        // 1920 = -960. A device width of 0 gives infinity or NaN, which the conversion saturates
        // or turns into 0.
        point.x = truncToInt16(static_cast<float>(slot.x) / dw * gw - gw * 0.5f);
        // Negated because device y grows downwards and game y upwards.
        point.y = truncToInt16(-(static_cast<float>(slot.y) / dh * gh - gh * 0.5f));
        point.touchId = slot.touchId;
    }
}

void zorvoTouchManager::TouchScreenUpdate() {
    if (!zorvoTime::HasInstance()) {
        zorvo_printf("[ERR]%s: no frame clock\n", "zorvo::zorvoTouchManager::TouchScreenUpdate");
        return;
    }
    TouchFrame frame;
    // Seconds to microseconds: 2.5 becomes 2500000.
    FillTouchFrame(frame, truncToUint64(zorvoTime::Instance().GetCPUTime() * 1000000.0));
    const int ret = recognizeGestures(g_recognizer, frame);
    if (ret < 0)
        zorvo_printf("[ERR]%s::%d ret=%d\n", "zorvo::zorvoTouchManager::TouchScreenUpdate", 213,
                     ret);
}

void zorvoTouchManager::SetTouchParam(int32_t tapTimeMs, int32_t longPressTimeMs, int32_t slop) {
    setGestureParams(g_recognizer, tapTimeMs, longPressTimeMs, slop);
}

const SingleFingerEvent* zorvoTouchManager::GetFirstSingleFingerEvent() const {
    return g_recognizer.output;
}

const SingleFingerEvent*
zorvoTouchManager::GetNextSingleFingerEvent(const SingleFingerEvent* event) const {
    return event ? event->next : nullptr;
}

const DualFingerEvent* zorvoTouchManager::GetDualFingerEvent() const { return &g_recognizer.dual; }

void zorvoTouchManager::ClearTouchEvents() {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    for (Touch_Event& event : g_events) std::vector<std::array<uint8_t, 64>>().swap(event.items);
    g_events.clear();
}

uint32_t zorvoTouchManager::GetEventsNum() const {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    return static_cast<uint32_t>(g_events.size());
}

bool zorvoTouchManager::GetTouchEvent(uint32_t index, Touch_Event& event) const {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    if (index >= g_events.size()) return false;
    // A full copy made under the lock, so it stays valid after the list is cleared.
    event = g_events[index];
    return true;
}

bool zorvoTouchManager::IsTapped(int32_t& x, int32_t& y) const {
    x = g_tapX;
    y = g_tapY;
    return g_tapFlag;
}

void zorvoTouchManager::EnableTouchForce(int32_t touchId, bool enable) {
    (void)touchId;
    g_touchForce = enable;
}

} // namespace zorvo
