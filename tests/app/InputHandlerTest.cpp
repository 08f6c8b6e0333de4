/*
 * Feeds hand-built SDL events to an InputHandler and checks each place they end up: the host
 * function, the raw function, the keyboard, the touch device and the touch manager's slots. A
 * table of cases covers the translation step by step, and separate tests cover the key map,
 * listener wiring, copying and lifetime. The host functions write through g_recorder, which a
 * fixture must point at its own Recorder before events are handled. The screen sizes and the slots
 * are shared by the whole program, so SetUp sets the sizes again and a test has to release the
 * fingers it presses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <SDL.h>

#include <zorvo/app/Event.h>
#include <zorvo/app/EventDispatcher.h>
#include <zorvo/app/Finger.h>
#include <zorvo/app/InputHandler.h>
#include <zorvo/app/Keyboard.h>
#include <zorvo/app/KeyboardEvent.h>
#include <zorvo/app/KeyboardEventListener.h>
#include <zorvo/app/TouchDevice.h>
#include <zorvo/app/TouchEvent.h>
#include <zorvo/app/TouchEventListener.h>
#include <zorvo/app/detail/TouchFrame.h>
#include <zorvo/app/zorvoTouchManager.h>
#include <zorvo/core/zorvoSystemInfo.h>

using namespace zorvo;

namespace {

// One touch event as the host function received it. For a scroll, x and y are the scroll
// amounts; otherwise the finger's current point.
struct TouchSeen {
    TouchEvent::EventCode code;
    int64_t id;
    float x, y;
    // The finger's state at the time of the callback. In the expected rows it is 1 for began, 2
    // for moved, 3 for ended and 4 for scrolled.
    uint16_t state;
    bool flipped;

    // Floats are compared exactly. That works because expected values such as 93.75 and 187.5 have
    // an exact binary form.
    bool operator==(const TouchSeen& o) const {
        return code == o.code && id == o.id && x == o.x && y == o.y && state == o.state &&
               flipped == o.flipped;
    }
};

struct KeySeen {
    KeyCode key;
    KeyboardEvent::EventCode code;
    uint16_t character;
    int32_t modifier;

    bool operator==(const KeySeen& o) const {
        return key == o.key && code == o.code && character == o.character && modifier == o.modifier;
    }
};

// A used raw slot of the touch manager, as the frame it would build shows it (game units).
struct SlotSeen {
    int64_t id;
    // Whole game units, cut towards zero: the touch device's -187.5 appears here as -187 and 93.75
    // as 93, where rounding would give 94.
    int16_t x, y;

    bool operator==(const SlotSeen& o) const { return id == o.id && x == o.x && y == o.y; }
};

// Found by GoogleTest through the argument's namespace, so a failed vector comparison prints
// readable fields instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const TouchSeen& t) {
    return os << "{code " << t.code << " id " << t.id << " (" << t.x << ", " << t.y << ") state "
              << t.state << " flipped " << t.flipped << "}";
}
std::ostream& operator<<(std::ostream& os, const KeySeen& k) {
    return os << "{key " << k.key << " code " << k.code << " char " << k.character << " mod "
              << k.modifier << "}";
}
std::ostream& operator<<(std::ostream& os, const SlotSeen& s) {
    return os << "{id " << s.id << " (" << s.x << ", " << s.y << ")}";
}

// Reads the touch manager's raw slots through the frame it builds from them.
class SlotProbe : public zorvoTouchManager {
public:
    // Slots come back in the order of the frame's points, and the tests depend on it: a right
    // press followed by a left press gives finger 2 before finger 0.
    static std::vector<SlotSeen> Slots() {
        zorvoTouchManager::Instance();
        TouchFrame frame{};
        // FillTouchFrame is reached through the base class and called without an object, so no
        // SlotProbe is ever created.
        FillTouchFrame(frame, 0);
        std::vector<SlotSeen> slots;
        // Only the first pointCount entries of the array are taken; the rest are not touches of
        // this frame.
        for (uint32_t i = 0; i < frame.pointCount; ++i)
            slots.push_back({frame.points[i].touchId, frame.points[i].x, frame.points[i].y});
        return slots;
    }
};

// The host functions are plain function pointers; they record into the current fixture.
struct Recorder {
    std::vector<TouchSeen> touches;
    std::vector<KeySeen> keys;
    int rawEvents = 0;
    uint32_t lastRawType = 0;
};
// Must point at a live Recorder whenever a handler using the functions below gets an event, since
// they dereference it unchecked. Both fixtures set it in SetUp and reset it in TearDown, before
// their recorder is destroyed.
Recorder* g_recorder = nullptr;

void RecordInput(const void* data) {
    const auto* event = static_cast<const Event*>(data);
    if (event->getType() == Event::TOUCH) {
        const auto* t = static_cast<const TouchEvent*>(event);
        const auto f = t->getFinger();
        const bool scroll = t->getEventCode() == TouchEvent::SCROLLED;
        // The values are copied inside the callback because the finger is shared and goes on
        // changing: a later event moves it, and an ended event is followed by its removal from the
        // device.
        g_recorder->touches.push_back({t->getEventCode(), f->getFingerId(),
                                       scroll ? f->getScrollX() : f->getCurrentPosX(),
                                       scroll ? f->getScrollY() : f->getCurrentPosY(),
                                       f->getFingerState(), f->isScrollFlipped()});
    } else if (event->getType() == Event::KEYBOARD) {
        const auto* k = static_cast<const KeyboardEvent*>(event);
        g_recorder->keys.push_back(
            {k->getKeyCode(), k->getEventCode(), k->getKey(), k->getKeyModifier()});
    }
}

// The running count lets a test see that the raw function was called exactly once for an event,
// even for one the handler does not handle.
void RecordRaw(const void* data) {
    ++g_recorder->rawEvents;
    g_recorder->lastRawType = static_cast<const SDL_Event*>(data)->type;
}

// SDL events built as structs.
SDL_Event Button(bool down, uint8_t button, int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    return e;
}
SDL_Event Down(uint8_t button, int32_t x, int32_t y) { return Button(true, button, x, y); }
SDL_Event Up(uint8_t button, int32_t x, int32_t y) { return Button(false, button, x, y); }
// The mask holds one bit for each held button, so a single motion event can move several fingers.
// With left and right held, the table expects a move of finger 0 and then of finger 2, whichever
// was pressed first.
SDL_Event Motion(uint32_t mask, int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.state = mask;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}
SDL_Event Wheel(uint32_t which, int32_t x, int32_t y, bool flipped) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.which = which;
    e.wheel.x = x;
    e.wheel.y = y;
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return e;
}
// Positions are fractions of the window, not pixels: (0.25, 0.75) is pixel (120, 480) and game
// point (-93.75, -125). The function shares its name with the engine's Finger class, but
// Finger::StateRest below still means the class, because lookup before :: ignores functions.
SDL_Event Finger(uint32_t type, int64_t id, float fx, float fy, float pressure) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerId = id;
    e.tfinger.x = fx;
    e.tfinger.y = fy;
    e.tfinger.pressure = pressure;
    return e;
}
// Only the keycode is filled in and the scancode stays zero, so the translation under test has
// nothing but the keycode to go by.
SDL_Event Key(bool down, SDL_Keycode sym) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    return e;
}
// The event holds the text in a fixed array; SDL_strlcpy cuts a longer string to fit and still
// terminates it.
SDL_Event Text(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, text, sizeof(e.text.text));
    return e;
}

// Short names that keep the rows of the table readable.
constexpr auto B = TouchEvent::BEGAN;
constexpr auto M = TouchEvent::MOVED;
constexpr auto E = TouchEvent::ENDED;
constexpr auto S = TouchEvent::SCROLLED;
constexpr auto P = KeyboardEvent::PRESSED;
constexpr auto R = KeyboardEvent::RELEASED;

// One event and everything expected from it. The touches and keys are those of this step alone,
// while slots and fingers are totals that carry over from the steps before.
struct Step {
    SDL_Event event;
    bool handled;
    std::vector<TouchSeen> touches;
    std::vector<KeySeen> keys;
    std::vector<SlotSeen> slots; // the touch manager's used slots afterwards
    int fingers;                 // the touch device's finger count afterwards
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

// GoogleTest uses this to print the parameter; without it a failing case would be shown as a dump
// of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Device 480 x 640 with the game screen size 500: the game screen is 375 x 500. Pixel (x, y)
// is at game (x / 480 * 375 - 187.5, -(y / 640 * 500 - 250)).
const std::vector<Case> kCases = {
    {"CentreClickIsTheOrigin",
     {{Down(SDL_BUTTON_LEFT, 240, 320), true, {{B, 0, 0, 0, 1, false}}, {}, {{0, 0, 0}}, 1},
      {Up(SDL_BUTTON_LEFT, 240, 320), true, {{E, 0, 0, 0, 3, false}}, {}, {}, 0}}},
    {"TopLeftIsNegativeXPositiveY",
     {{Down(SDL_BUTTON_LEFT, 0, 0),
       true,
       {{B, 0, -187.5f, 250, 1, false}},
       {},
       {{0, -187, 250}},
       1},
      {Up(SDL_BUTTON_LEFT, 480, 640), true, {{E, 0, 187.5f, -250, 3, false}}, {}, {}, 0}}},
    {"RightButtonDragIsFingerTwo",
     {{Down(SDL_BUTTON_RIGHT, 120, 160),
       true,
       {{B, 2, -93.75f, 125, 1, false}},
       {},
       {{2, -93, 125}},
       1},
      {Motion(SDL_BUTTON_RMASK, 240, 320), true, {{M, 2, 0, 0, 2, false}}, {}, {{2, 0, 0}}, 1},
      {Motion(SDL_BUTTON_RMASK, 360, 480),
       true,
       {{M, 2, 93.75f, -125, 2, false}},
       {},
       {{2, 93, -125}},
       1},
      {Up(SDL_BUTTON_RIGHT, 360, 480), true, {{E, 2, 93.75f, -125, 3, false}}, {}, {}, 0}}},
    {"EachHeldButtonMovesInAscendingOrder",
     {{Down(SDL_BUTTON_RIGHT, 0, 0),
       true,
       {{B, 2, -187.5f, 250, 1, false}},
       {},
       {{2, -187, 250}},
       1},
      {Down(SDL_BUTTON_LEFT, 480, 640),
       true,
       {{B, 0, 187.5f, -250, 1, false}},
       {},
       {{2, -187, 250}, {0, 187, -250}},
       2},
      {Motion(SDL_BUTTON_LMASK | SDL_BUTTON_RMASK, 240, 320),
       true,
       {{M, 0, 0, 0, 2, false}, {M, 2, 0, 0, 2, false}},
       {},
       {{2, 0, 0}, {0, 0, 0}},
       2},
      {Up(SDL_BUTTON_RIGHT, 240, 320), true, {{E, 2, 0, 0, 3, false}}, {}, {{0, 0, 0}}, 1},
      {Up(SDL_BUTTON_LEFT, 240, 320), true, {{E, 0, 0, 0, 3, false}}, {}, {}, 0}}},
    {"MotionWithoutButtonsIsHandledAndSilent", {{Motion(0, 100, 100), true, {}, {}, {}, 0}}},
    {"ButtonZeroIsIgnored",
     {{Down(0, 10, 10), true, {}, {}, {}, 0}, {Up(0, 10, 10), true, {}, {}, {}, 0}}},
    {"WheelScrollsFingerZeroWithoutASlot",
     {{Wheel(0, 0, -1, true), true, {{S, 0, 0, -1, 4, true}}, {}, {}, 1},
      {Wheel(0, 3, 2, false), true, {{S, 0, 3, 2, 4, false}}, {}, {}, 1}}},
    {"WheelSharesTheLeftButtonsFinger",
     {{Down(SDL_BUTTON_LEFT, 240, 320), true, {{B, 0, 0, 0, 1, false}}, {}, {{0, 0, 0}}, 1},
      {Wheel(0, 1, 1, false), true, {{S, 0, 1, 1, 4, false}}, {}, {{0, 0, 0}}, 1},
      {Up(SDL_BUTTON_LEFT, 240, 320), true, {{E, 0, 0, 0, 3, false}}, {}, {}, 0}}},
    {"TouchFingerInGameAndPixelUnits",
     {{Finger(SDL_FINGERDOWN, 5, 0.5f, 0.5f, 0.75f),
       true,
       {{B, 5, 0, 0, 1, false}},
       {},
       {{5, 0, 0}},
       1},
      {Finger(SDL_FINGERMOTION, 5, 0.25f, 0.75f, 0.5f),
       true,
       {{M, 5, -93.75f, -125, 2, false}},
       {},
       {{5, -93, -125}},
       1},
      {Finger(SDL_FINGERUP, 5, 0.25f, 0.75f, 0.0f),
       true,
       {{E, 5, -93.75f, -125, 3, false}},
       {},
       {},
       0}}},
    {"TouchManagerGetsTheLow32BitsOfTheFingerId",
     {{Finger(SDL_FINGERDOWN, 0x100000007LL, 1.0f, 0.0f, 1.0f),
       true,
       {{B, 0x100000007LL, 187.5f, 250, 1, false}},
       {},
       {{7, 187, 250}},
       1},
      {Finger(SDL_FINGERUP, 0x100000007LL, 1.0f, 0.0f, 1.0f),
       true,
       {{E, 0x100000007LL, 187.5f, 250, 3, false}},
       {},
       {},
       0}}},
    {"KeysGoToTheKeyboard",
     {{Key(true, SDLK_a), true, {}, {{KEY_A, P, 'a', 0}}, {}, 0},
      {Key(true, SDLK_a), true, {}, {{KEY_A, P, 'a', 0}}, {}, 0}, // a repeat is another press
      {Key(false, SDLK_a), true, {}, {{KEY_A, R, 'a', 0}}, {}, 0},
      {Key(true, SDLK_RSHIFT), true, {}, {{KEY_RSHIFT, P, 0, 0}}, {}, 0},
      {Key(true, SDLK_1), true, {}, {{KEY_1, P, '!', Keyboard::ModShift}}, {}, 0},
      {Key(true, SDLK_KP_0), true, {}, {{KEY_KP_0, P, '0', Keyboard::ModShift}}, {}, 0},
      {Key(false, SDLK_RSHIFT), true, {}, {{KEY_RSHIFT, R, 0, Keyboard::ModShift}}, {}, 0},
      {Key(true, SDLK_NUMLOCKCLEAR), true, {}, {{KEY_NUMLOCK, P, 0, 0}}, {}, 0}}},
    {"UnmappedKeysAreHandledAndSilent",
     {{Key(true, SDLK_LGUI), true, {}, {}, {}, 0},
      {Key(false, SDLK_LGUI), true, {}, {}, {}, 0},
      {Key(true, SDLK_UNKNOWN), true, {}, {}, {}, 0},
      {Key(true, SDLK_F13), true, {}, {}, {}, 0}}},
    {"OtherEventsAreNotHandled", {{Text("a"), false, {}, {}, {}, 0}}},
};

// GoogleTest builds a new fixture for each case, so every case starts with a fresh handler, while
// the touch manager's slots are shared between them.
class InputHandlerTable : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        zorvoSystemInfo::Instance().SetGemeScreenSize(500.0f);
        zorvoSystemInfo::Instance().SetDeviceScreen(480, 640);
        // The width follows from the other two sizes: 480 / 640 * 500 = 375. The x values in the
        // table depend on it, so a mismatch stops the case here.
        ASSERT_FLOAT_EQ(zorvoSystemInfo::Instance().GetGameW(), 375.0f);
        // A slot left in use by an earlier test would appear in the expected lists of this one.
        ASSERT_TRUE(SlotProbe::Slots().empty());
        g_recorder = &recorder;
        handler.setInputHandlerFunc(RecordInput);
        handler.setRawInputHandlerFunc(RecordRaw);
    }
    // The recorder is a member and dies with the fixture, so the global pointer must not outlive
    // it.
    void TearDown() override { g_recorder = nullptr; }

    Recorder recorder;
    InputHandler handler;
};

TEST_P(InputHandlerTable, TranslatesSdlEvents) {
    int stepIndex = 0;
    for (const Step& step : GetParam().steps) {
        // The counter is raised after use, so the trace numbers the steps from 0, and it names the
        // step of any failure below.
        SCOPED_TRACE("step " + std::to_string(stepIndex++));
        // Cleared before each step so that the comparison sees only what this event produced. The
        // raw count is not cleared, which is why its old value is saved next.
        recorder.touches.clear();
        recorder.keys.clear();
        const int raw = recorder.rawEvents;
        EXPECT_EQ(handler.handleEvent(step.event), step.handled);
        // Holds for ignored and unhandled events too: the text input step returns false from
        // handleEvent but still has to reach the raw function.
        EXPECT_EQ(recorder.rawEvents, raw + 1);
        EXPECT_EQ(recorder.lastRawType, step.event.type);
        EXPECT_EQ(recorder.touches, step.touches);
        EXPECT_EQ(recorder.keys, step.keys);
        // Compared in order and in full, so a slot that was not freed fails the step as surely as
        // a wrong position.
        EXPECT_EQ(SlotProbe::Slots(), step.slots);
        EXPECT_EQ(handler.getTouchDevice()->getFingersCount(), step.fingers);
    }
}

INSTANTIATE_TEST_SUITE_P(Events, InputHandlerTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // The case name becomes part of the test name, so it must be unique
                             // and made of letters, digits and underscores only.
                             return info.param.name;
                         });

// Unlike the table's fixture this one holds no handler, because its tests need to choose the
// handler's type, lifetime and callbacks themselves.
class InputHandlerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        zorvoSystemInfo::Instance().SetGemeScreenSize(500.0f);
        zorvoSystemInfo::Instance().SetDeviceScreen(480, 640);
        g_recorder = &recorder;
    }
    void TearDown() override { g_recorder = nullptr; }

    Recorder recorder;
};

// Every SDL keycode of the ordinary and the scancode-derived ranges: exactly the 101 mapped
// ones produce a key event, each engine key but 97 and 98 exactly once.
TEST_F(InputHandlerFixture, KeyMapCoversEveryEngineKeyOnce) {
    InputHandler handler;
    handler.setInputHandlerFunc(RecordInput);
    std::vector<SDL_Keycode> codes;
    for (SDL_Keycode c = 0; c < 0x80; ++c) codes.push_back(c);
    // SDL_SCANCODE_TO_KEYCODE sets a high bit, so these codes cannot coincide with the ones below
    // 0x80 and no keycode is tried twice.
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) codes.push_back(SDL_SCANCODE_TO_KEYCODE(s));
    // A multiset keeps duplicates: if two keycodes led to the same engine key its count would be
    // 2, which a plain set would hide.
    std::multiset<int> keys;
    for (SDL_Keycode c : codes) {
        recorder.keys.clear();
        handler.handleEvent(Key(true, c));
        handler.handleEvent(Key(false, c));
        // A mapped keycode yields one press and one release, an unmapped one yields neither. A
        // single event would mean that the two directions are mapped differently.
        ASSERT_TRUE(recorder.keys.empty() || recorder.keys.size() == 2u) << c;
        if (!recorder.keys.empty()) keys.insert(recorder.keys[0].key);
    }
    EXPECT_EQ(keys.size(), 101u);
    for (int k = 0; k < KEY_COUNT; ++k)
        EXPECT_EQ(keys.count(k), (k == 97 || k == 98) ? 0u : 1u) << "key " << k;
}

// Where a transcription would go wrong: keypad 0 sits after keypad 9 among SDL's keycodes, the
// arrows are in up, right, down, left order, and shift and the locks skip 97 and 98.
TEST_F(InputHandlerFixture, KeyMapPairsWhereOrderDiffers) {
    InputHandler handler;
    handler.setInputHandlerFunc(RecordInput);
    const std::pair<SDL_Keycode, KeyCode> pairs[] = {
        {SDLK_KP_0, KEY_KP_0},
        {SDLK_KP_1, KEY_KP_1},
        {SDLK_KP_9, KEY_KP_9},
        {SDLK_UP, KEY_UP},
        {SDLK_RIGHT, KEY_RIGHT},
        {SDLK_DOWN, KEY_DOWN},
        {SDLK_LEFT, KEY_LEFT},
        {SDLK_F1, KEY_F1},
        {SDLK_F12, KEY_F12},
        {SDLK_RETURN, KEY_RETURN},
        {SDLK_KP_ENTER, KEY_KP_ENTER},
        {SDLK_KP_PERIOD, KEY_KP_PERIOD},
        {SDLK_PLUS, KEY_PLUS},
        {SDLK_EQUALS, KEY_EQUALS},
        {SDLK_HASH, KEY_HASH},
        {SDLK_QUOTE, KEY_QUOTE},
        {SDLK_BACKQUOTE, KEY_BACKQUOTE},
        {SDLK_PAUSE, KEY_PAUSE},
        {SDLK_LALT, KEY_LALT},
        {SDLK_RALT, KEY_RALT},
        {SDLK_LSHIFT, KEY_LSHIFT},
        {SDLK_RSHIFT, KEY_RSHIFT},
        {SDLK_CAPSLOCK, KEY_CAPSLOCK},
        {SDLK_NUMLOCKCLEAR, KEY_NUMLOCK},
        {SDLK_z, KEY_Z},
        {SDLK_9, KEY_9},
        {SDLK_PAGEDOWN, KEY_PAGEDOWN},
    };
    for (const auto& [sym, key] : pairs) {
        recorder.keys.clear();
        handler.handleEvent(Key(true, sym));
        handler.handleEvent(Key(false, sym));
        // Fatal on purpose, since the next line reads the first element.
        ASSERT_EQ(recorder.keys.size(), 2u) << sym;
        EXPECT_EQ(recorder.keys[0].key, key) << sym;
    }
}

TEST_F(InputHandlerFixture, UpdateRestsScrolledFingers) {
    InputHandler handler;
    handler.handleEvent(Wheel(0, 0, 1, false));
    auto device = handler.getTouchDevice();
    // Establishes that the finger really is scrolled beforehand; otherwise the rest state after
    // update() would prove little.
    ASSERT_TRUE(device->isFingerScrolled(0));
    handler.update();
    EXPECT_EQ(device->getAllFingers()[0]->getFingerState(), Finger::StateRest);
    // Started at 0 so that the expected -1 can only come from the call. The finger is still listed
    // after update(), but its position reads as (-1, -1).
    float x = 0, y = 0;
    device->getFingerPosition(0, x, y);
    EXPECT_FLOAT_EQ(x, -1);
    EXPECT_FLOAT_EQ(y, -1);
}

TEST_F(InputHandlerFixture, ConstructionWiresOneEnabledDispatcher) {
    InputHandler handler;
    auto dispatcher = handler.getEventDispatcher();
    ASSERT_TRUE(dispatcher);
    EXPECT_TRUE(dispatcher->IsEnabled());
    EXPECT_TRUE(dispatcher->hasEventListener("KEYBOARD_ID"));
    EXPECT_TRUE(dispatcher->hasEventListener("TOUCH_ID"));
    EXPECT_TRUE(handler.getKeyEventListener());
    EXPECT_TRUE(handler.getTouchEventListener());

    // A host listener on the same dispatcher runs after the handler's own.
    std::vector<std::string> order;
    // A lambda without captures converts to the plain function pointer the handler takes, so it
    // has to go through g_recorder. No raw function is installed here, which leaves rawEvents free
    // to count host calls.
    handler.setInputHandlerFunc([](const void*) { g_recorder->rawEvents += 1; });
    auto extra = std::make_shared<KeyboardEventListener>();
    // Notes whether the host function had already run when this listener was called: rawEvents is
    // 1 if the handler's own listener came first and 0 if not.
    extra->setOnKeyPressedCallback([&](std::shared_ptr<Event>) {
        order.push_back(recorder.rawEvents == 1 ? "after" : "before");
    });
    extra->init();
    dispatcher->addEventListener(extra, static_cast<EventListener::Priority>(1));
    handler.handleEvent(Key(true, SDLK_b));
    EXPECT_EQ(order, (std::vector<std::string>{"after"}));

    // Without a host function nothing is forwarded; the keyboard still changes.
    handler.setInputHandlerFunc(nullptr);
    // The count stays at 1 from the earlier key, while the new key is down: the keyboard's state
    // does not depend on there being a host function.
    handler.handleEvent(Key(true, SDLK_c));
    EXPECT_EQ(recorder.rawEvents, 1);
    EXPECT_TRUE(handler.getKeyboard()->isKeyDown(KEY_C));
}

class OverridingHandler : public InputHandler {
public:
    void onInputEvent(const std::shared_ptr<Event>& event) override {
        kinds.push_back(event->getType());
        // Forwarding to the host function happens in the base version. Without this call the kinds
        // would still be recorded, but recorder.touches would stay empty.
        InputHandler::onInputEvent(event);
    }
    std::vector<Event::Type> kinds;
};

TEST_F(InputHandlerFixture, DerivedHandlerReceivesEveryEvent) {
    OverridingHandler handler;
    handler.setInputHandlerFunc(RecordInput);
    handler.handleEvent(Key(true, SDLK_x));
    handler.handleEvent(Down(SDL_BUTTON_MIDDLE, 1, 1));
    handler.handleEvent(Up(SDL_BUTTON_MIDDLE, 1, 1));
    // One key press, then a button press and release. The key's press and both touch events reach
    // the override, so the handler's listeners go through the virtual call.
    EXPECT_EQ(handler.kinds,
              (std::vector<Event::Type>{Event::KEYBOARD, Event::TOUCH, Event::TOUCH}));
    ASSERT_EQ(recorder.touches.size(), 2u);
    EXPECT_EQ(recorder.touches[0].id, 1); // the middle button is finger 1
}

// A copy is not independent: it shares the keyboard, touch device and dispatcher with its source,
// and destroying it also stops the source from forwarding.
TEST_F(InputHandlerFixture, CopySharesThePartsAndItsEndRemovesTheListeners) {
    auto handler = std::make_shared<InputHandler>();
    handler->setInputHandlerFunc(RecordInput);
    auto dispatcher = handler->getEventDispatcher();
    {
        InputHandler copy(*handler);
        EXPECT_EQ(copy.getKeyboard(), handler->getKeyboard());
        EXPECT_EQ(copy.getTouchDevice(), handler->getTouchDevice());
        EXPECT_EQ(copy.getEventDispatcher(), dispatcher);
        copy.handleEvent(Key(true, SDLK_q)); // forwarded by the source's listeners
        // One event, not two: copying adds no second set of listeners to the shared dispatcher.
        EXPECT_EQ(recorder.keys.size(), 1u);
    }
    // The copy's destructor has taken the listeners out of the shared dispatcher, although the
    // source is still alive. The following key therefore leaves the recorded count at 1.
    EXPECT_FALSE(dispatcher->hasEventListener("KEYBOARD_ID"));
    EXPECT_FALSE(dispatcher->hasEventListener("TOUCH_ID"));
    handler->handleEvent(Key(true, SDLK_w));
    EXPECT_EQ(recorder.keys.size(), 1u);
}

// The host drops the last owner of the handler from inside its callback, in the middle of the
// touch device's dispatch of an ended event (after which the device removes the finger); the
// rest of the event, the touch manager's slot, must still be done.
std::shared_ptr<InputHandler> g_lastOwner;
// Called by the handler while it is still inside handleEvent. Resetting the pointer gives up the
// last reference the test holds, and the caller then has to finish without counting on that owner.
void DropHandler(const void*) { g_lastOwner.reset(); }

TEST_F(InputHandlerFixture, HostFunctionMayDropTheHandler) {
    ASSERT_TRUE(SlotProbe::Slots().empty());
    g_lastOwner = std::make_shared<InputHandler>();
    // A plain pointer, because a second shared_ptr would keep the handler owned and defeat the
    // test. It must not be used after the call that drops the owner.
    InputHandler* raw = g_lastOwner.get();
    raw->handleEvent(Down(SDL_BUTTON_RIGHT, 240, 320));
    ASSERT_EQ(SlotProbe::Slots(), (std::vector<SlotSeen>{{2, 0, 0}}));
    // Installed only after the press, so that the drop happens on the release, when a finger and a
    // slot are both waiting to be cleared.
    raw->setInputHandlerFunc(DropHandler);
    // Anything printed to standard output while the handler goes away is captured and discarded,
    // which keeps the test log readable.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(raw->handleEvent(Up(SDL_BUTTON_RIGHT, 240, 320)));
    testing::internal::GetCapturedStdout();
    // Shows that the callback really ran; without this check the test could pass with nothing
    // dropped.
    EXPECT_EQ(g_lastOwner, nullptr);
    EXPECT_TRUE(SlotProbe::Slots().empty());

    // The same for a key.
    g_lastOwner = std::make_shared<InputHandler>();
    // A new handler is needed because the first half left g_lastOwner empty. A key holds no finger
    // or slot, so the drop can happen on the press itself.
    g_lastOwner->setInputHandlerFunc(DropHandler);
    raw = g_lastOwner.get();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(raw->handleEvent(Key(true, SDLK_s)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_lastOwner, nullptr);
}

} // namespace
