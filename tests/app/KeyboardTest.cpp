/*
 * Checks the keyboard's state word for each key, its characters and modifier bits, and the way its
 * events reach listener callbacks through a dispatcher. A call to dispatchKeyEvent works out the
 * modifier, changes the key's state and then dispatches, so a callback sees the new state but the
 * modifier from before. Delivery needs an enabled dispatcher and a listener whose init() has been
 * called. Most tests use a fixture that records each event; the rest build their own parts to
 * cover a missing or disabled dispatcher, copies, and a dispatcher dropped while it is delivering.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <zorvo/app/Event.h>
#include <zorvo/app/EventDispatcher.h>
#include <zorvo/app/Keyboard.h>
#include <zorvo/app/KeyboardEvent.h>
#include <zorvo/app/KeyboardEventListener.h>

using namespace zorvo;

namespace {

struct Seen {
    KeyCode key;
    KeyboardEvent::EventCode code;
    uint16_t character;
    int32_t modifier;
    // Read from the keyboard inside the callback, not afterwards, which is what shows that the
    // state changes before the event is sent.
    uint16_t stateInListener;
};

// A keyboard wired to an enabled dispatcher with one keyboard listener recording every event.
class KeyboardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher = std::make_shared<EventDispatcher>();
        // A new dispatcher delivers nothing until it is enabled; see
        // DisabledDispatcherDeliversNothing.
        dispatcher->SetEnable(true);
        listener = std::make_shared<KeyboardEventListener>();
        // The lambda uses the keyboard member, which is created only further down. That works
        // because it captures this and runs no earlier than the first key event.
        auto record = [this](std::shared_ptr<Event> e) {
            auto k = std::static_pointer_cast<KeyboardEvent>(e);
            seen.push_back({k->getKeyCode(), k->getEventCode(), k->getKey(), k->getKeyModifier(),
                            keyboard->getKeyState(k->getKeyCode())});
        };
        listener->setOnKeyPressedCallback(record);
        listener->setOnKeyReleasedCallback(record);
        // Connects the listener's event routing to the callbacks set above.
        ASSERT_TRUE(listener->init());
        dispatcher->addEventListener(listener, static_cast<EventListener::Priority>(1));
        keyboard = std::make_shared<Keyboard>();
        keyboard->setEventDispatcher(dispatcher);
    }

    void press(KeyCode k) { keyboard->dispatchKeyEvent(k, KeyboardEvent::PRESSED); }
    void release(KeyCode k) { keyboard->dispatchKeyEvent(k, KeyboardEvent::RELEASED); }

    std::shared_ptr<EventDispatcher> dispatcher;
    std::shared_ptr<KeyboardEventListener> listener;
    std::shared_ptr<Keyboard> keyboard;
    std::vector<Seen> seen;
};

TEST_F(KeyboardFixture, StateMachine) {
    struct Step {
        bool press;
        // Bit 15 is set while the key is down, bit 14 tells whether it was down before this event,
        // and the low 14 bits count presses. So 0xC001 is a key held down and pressed once, and
        // 0x4001 is the same key just released.
        uint16_t state; // after the event, also what the listener sees
        bool down, hold, up;
    };
    const Step steps[] = {
        {false, 0x0000, false, false, true}, // release of a key never pressed
        {true, 0x8001, true, false, false},  // first press
        {true, 0xC001, true, true, false},   // repeat: held, count unchanged
        {true, 0xC001, true, true, false},
        {false, 0x4001, false, false, true}, // release: was down before
        {false, 0x0001, false, false, true}, // second release: bit 14 follows bit 15
        {true, 0x8002, true, false, false},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        s.press ? press(KEY_A) : release(KEY_A);
        EXPECT_EQ(keyboard->getKeyState(KEY_A), s.state);
        EXPECT_EQ(keyboard->isKeyDown(KEY_A), s.down);
        EXPECT_EQ(keyboard->isKeyHold(KEY_A), s.hold);
        EXPECT_EQ(keyboard->isKeyUp(KEY_A), s.up);
        // One event for each call, even for a repeat or for the release of a key that was never
        // down.
        ASSERT_EQ(seen.size(), i + 1);
        EXPECT_EQ(seen[i].code, s.press ? KeyboardEvent::PRESSED : KeyboardEvent::RELEASED);
        EXPECT_EQ(seen[i].character, 0x61);
        EXPECT_EQ(seen[i].stateInListener, s.state);
    }
    // Resets the whole word, so the press count goes too and not just the down bit.
    keyboard->clearKeys();
    EXPECT_EQ(keyboard->getKeyState(KEY_A), 0);
    EXPECT_TRUE(keyboard->isKeyUp(KEY_A));
}

TEST_F(KeyboardFixture, PressCountWrapsInsideFourteenBits) {
    // 16383 is 0x3FFF, the largest count that fits in 14 bits. Each round adds one press and ends
    // on a release, which leaves bit 14 set.
    for (int i = 0; i < 16383; ++i) {
        press(KEY_SPACE);
        release(KEY_SPACE);
    }
    EXPECT_EQ(keyboard->getKeyState(KEY_SPACE), 0x4000 | 0x3FFF);
    // The count goes from 0x3FFF to 0x4000 and is cut back to 0. Without the cut the carry would
    // land in bit 14, and a first press would read as a held key.
    press(KEY_SPACE);
    EXPECT_EQ(keyboard->getKeyState(KEY_SPACE), 0x8000); // count 0, bit 14 untouched
    // A repeat sets bit 14 but adds nothing, so the count stays 0 until the key is released and
    // pressed again.
    press(KEY_SPACE);
    EXPECT_EQ(keyboard->getKeyState(KEY_SPACE), 0xC000);
    release(KEY_SPACE);
    press(KEY_SPACE);
    EXPECT_EQ(keyboard->getKeyState(KEY_SPACE), 0x8001);
}

TEST_F(KeyboardFixture, NonZeroEventCodeIsRelease) {
    press(KEY_B);
    // Any code other than 0 counts as a release, and the event passes it on unchanged.
    keyboard->dispatchKeyEvent(KEY_B, static_cast<KeyboardEvent::EventCode>(7));
    EXPECT_TRUE(keyboard->isKeyUp(KEY_B));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].code, 7); // routed to the released callback
}

TEST_F(KeyboardFixture, KeysOutsideRangeAreIgnored) {
    // The first index past the last key is 103. The negative values and both integer extremes make
    // sure that the range is checked at each end.
    for (int32_t k : {-1, 103, 104, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(k);
        const KeyCode key = static_cast<KeyCode>(k);
        press(key);
        release(key);
        keyboard->dispatchKeyEvent(key, KeyboardEvent::PRESSED, Keyboard::ModShift);
        EXPECT_FALSE(keyboard->isKeyDown(key));
        EXPECT_FALSE(keyboard->isKeyHold(key));
        // False, although an idle key inside the range reads as up: for an index outside the range
        // all three queries answer false.
        EXPECT_FALSE(keyboard->isKeyUp(key));
        EXPECT_EQ(keyboard->getKeyState(key), 0);
        EXPECT_EQ(keyboard->getChar(key), 0);
        EXPECT_EQ(keyboard->getShiftChar(key), 0);
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(keyboard->getKeyModifier(), 0);
    // A write outside the range could have landed on another key's word, so every valid key is
    // checked for being untouched.
    for (int k = 0; k < KEY_COUNT; ++k)
        EXPECT_EQ(keyboard->getKeyState(static_cast<KeyCode>(k)), 0) << k;
}

// Characters with and without shift, picked where a table is easy to mistype.
TEST_F(KeyboardFixture, CharactersWithAndWithoutShift) {
    struct Row {
        KeyCode key;
        uint16_t plain;
        // The same value is expected from getShiftChar, so for keys that shift does not alter,
        // such as the keypad digits, it repeats the plain character instead of being 0.
        uint16_t shifted; // what a shifted press types
    };
    const Row rows[] = {
        {KEY_0, 0x30, 0x29},
        {KEY_1, 0x31, 0x21},
        {KEY_2, 0x32, 0x40},
        {KEY_3, 0x33, 0x23},
        {KEY_6, 0x36, 0x5E},
        {KEY_7, 0x37, 0x26},
        {KEY_8, 0x38, 0x2A},
        {KEY_9, 0x39, 0x28},
        {KEY_A, 0x61, 0x41},
        {KEY_Z, 0x7A, 0x5A},
        {KEY_F1, 0, 0},
        {KEY_F12, 0, 0},
        {KEY_ESCAPE, 0, 0},
        {KEY_RETURN, 0x0A, 0x0A},
        {KEY_KP_0, 0x30, 0x30},
        {KEY_KP_5, 0x35, 0x35},
        {KEY_KP_9, 0x39, 0x39},
        {KEY_KP_PLUS, 0x2B, 0x2B},
        {KEY_KP_MINUS, 0x2D, 0x2D},
        {KEY_KP_DIVIDE, 0x2F, 0x2F},
        {KEY_KP_MULTIPLY, 0x2A, 0x2A},
        {KEY_KP_ENTER, 0, 0},
        {KEY_KP_PERIOD, 0x2E, 0x2E},
        {KEY_PAUSE, 0, 0},
        {KEY_SPACE, 0x20, 0x20},
        {KEY_PLUS, 0x2B, 0x2B},
        {KEY_MINUS, 0x2D, 0x5F},
        {KEY_PERIOD, 0x2E, 0x3E},
        {KEY_SLASH, 0x2F, 0x3F},
        {KEY_HASH, 0x23, 0x23},
        {KEY_EQUALS, 0x3D, 0x2B},
        {KEY_QUOTE, 0x27, 0x22},
        {KEY_BACKQUOTE, 0x60, 0x7E},
        {KEY_SEMICOLON, 0x3B, 0x3A},
        {KEY_LEFTBRACKET, 0x5B, 0x7B},
        {KEY_RIGHTBRACKET, 0x5D, 0x7D},
        {KEY_BACKSLASH, 0x5C, 0x7C},
        {KEY_COMMA, 0x2C, 0x3C},
        {KEY_INSERT, 0, 0},
        {KEY_PAGEDOWN, 0, 0},
        {KEY_RESERVED_97, 0, 0},
        {KEY_CAPSLOCK, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.key));
        EXPECT_EQ(keyboard->getChar(r.key), r.plain);
        EXPECT_EQ(keyboard->getShiftChar(r.key), r.shifted);
        // The sequence gives six events: 0 and 1 are the plain press and release, 2 is shift going
        // down, 3 and 4 are the shifted press and release, and 5 is shift going up.
        seen.clear();
        press(r.key);
        release(r.key);
        press(KEY_RSHIFT);
        press(r.key);
        release(r.key);
        release(KEY_RSHIFT);
        ASSERT_EQ(seen.size(), 6u);
        EXPECT_EQ(seen[0].character, r.plain);
        EXPECT_EQ(seen[0].modifier, 0);
        EXPECT_EQ(seen[3].character, r.shifted);
        EXPECT_EQ(seen[3].modifier, Keyboard::ModShift);
        // A release carries a character as well, chosen by the modifier at that moment, so it
        // matches the shifted press.
        EXPECT_EQ(seen[4].character, r.shifted);
    }
    // Caps lock is an ordinary key: it changes no character.
    press(KEY_CAPSLOCK);
    // Drops the caps lock press, which recorded an event of its own. Caps lock is still held while
    // Q is pressed.
    seen.clear();
    press(KEY_Q);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].character, 0x71);
    EXPECT_EQ(seen[0].modifier, 0);
}

TEST_F(KeyboardFixture, ModifierBits) {
    struct Row {
        std::vector<KeyCode> held;
        // Control is 1, alt is 2 and shift is 4, with the left and right keys sharing a bit. Left
        // control, right alt and left shift together give 1 + 2 + 4 = 7.
        int modifier;
    };
    const Row rows[] = {
        {{}, 0},
        {{KEY_LCTRL}, 1},
        {{KEY_RCTRL}, 1},
        {{KEY_LALT}, 2},
        {{KEY_RALT}, 2},
        {{KEY_LSHIFT}, 4},
        {{KEY_RSHIFT}, 4},
        {{KEY_LCTRL, KEY_RALT, KEY_LSHIFT}, 7},
        {{KEY_RESERVED_97, KEY_RESERVED_98, KEY_CAPSLOCK, KEY_NUMLOCK}, 0},
    };
    for (const Row& r : rows) {
        // Releases the keys held by the previous row, and also KEY_X; the modifier is worked out
        // from the keys that are down, so leftovers would add their bits.
        keyboard->clearKeys();
        for (KeyCode k : r.held) press(k);
        EXPECT_EQ(keyboard->getKeyModifier(), r.modifier);
        seen.clear();
        press(KEY_X);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].modifier, r.modifier);
    }
}

// The modifier is taken before the key's own state changes. When control goes down it is not yet
// held, so the press carries 0; when it comes up it still counts as held, so the release carries
// ModControl.
TEST_F(KeyboardFixture, ModifierKeyCarriesItsOwnBitOnlyOnRelease) {
    press(KEY_LCTRL);
    release(KEY_LCTRL);
    press(KEY_LSHIFT);
    release(KEY_LSHIFT);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].modifier, 0);
    EXPECT_EQ(seen[1].modifier, Keyboard::ModControl);
    EXPECT_EQ(seen[2].modifier, 0);
    EXPECT_EQ(seen[3].modifier, Keyboard::ModShift);
}

TEST_F(KeyboardFixture, ExplicitModifierChoosesCharacter) {
    // A modifier passed in replaces the one worked out from held keys. Shift and alt give 4 + 2 =
    // 6 and, as shift is included, the character '%' (0x25); control alone gives 1 and the plain
    // '5' (0x35).
    keyboard->dispatchKeyEvent(KEY_5, KeyboardEvent::PRESSED,
                               Keyboard::ModShift | Keyboard::ModAlt);
    keyboard->dispatchKeyEvent(KEY_5, KeyboardEvent::RELEASED, Keyboard::ModControl);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].character, 0x25);
    EXPECT_EQ(seen[0].modifier, 6);
    EXPECT_EQ(seen[1].character, 0x35);
    EXPECT_EQ(seen[1].modifier, 1);
    EXPECT_EQ(keyboard->getKeyModifier(), 0); // the given modifier is not state
}

TEST(Keyboard, WithoutDispatcherStateStillChanges) {
    Keyboard kb;
    kb.dispatchKeyEvent(KEY_LEFT, KeyboardEvent::PRESSED);
    EXPECT_TRUE(kb.isKeyDown(KEY_LEFT));
    // The copy takes the key states with it, not only the character tables.
    Keyboard copy(kb);
    EXPECT_TRUE(copy.isKeyDown(KEY_LEFT));
    EXPECT_EQ(copy.getChar(KEY_M), 0x6D);
}

TEST(Keyboard, DisabledDispatcherDeliversNothing) {
    // SetEnable is deliberately not called here, so this also fixes the starting state: a new
    // dispatcher is disabled. The key still goes down, because the state does not depend on
    // delivery.
    auto d = std::make_shared<EventDispatcher>();
    auto l = std::make_shared<KeyboardEventListener>();
    int calls = 0;
    l->setOnKeyPressedCallback([&](std::shared_ptr<Event>) { ++calls; });
    l->init();
    d->addEventListener(l, static_cast<EventListener::Priority>(1));
    Keyboard kb;
    kb.setEventDispatcher(d);
    kb.dispatchKeyEvent(KEY_A, KeyboardEvent::PRESSED);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(kb.isKeyDown(KEY_A));
}

TEST(KeyboardEventListener, RoutingIgnoresOtherEventsAndEmptyCallbacks) {
    auto d = std::make_shared<EventDispatcher>();
    d->SetEnable(true);
    auto l = std::make_shared<KeyboardEventListener>();
    EXPECT_EQ(l->getListenerID(), "KEYBOARD_ID");
    EXPECT_EQ(l->getType(), EventListener::KEYBOARD);
    int pressed = 0;
    l->setOnKeyPressedCallback([&](std::shared_ptr<Event>) { ++pressed; });
    l->init();
    d->addEventListener(l, static_cast<EventListener::Priority>(1));
    // A plain event of the keyboard kind reaches the listener but is not a KeyboardEvent.
    d->dispatchEvent(std::make_shared<Event>(Event::KEYBOARD));
    EXPECT_EQ(pressed, 0);
    auto ev = std::make_shared<KeyboardEvent>(KEY_A, KeyboardEvent::RELEASED, uint16_t{0x61}, 0);
    // The release finds a listener with only a pressed callback and must be skipped without
    // calling the empty function, so the final count of 1 comes from the press below.
    d->dispatchEvent(ev); // no released callback: skipped
    d->dispatchEvent(
        std::make_shared<KeyboardEvent>(KEY_A, KeyboardEvent::PRESSED, uint16_t{0x61}, 0));
    EXPECT_EQ(pressed, 1);
}

// Routing is bound to the listener object on which init() was called, and copying carries that
// binding along. Until the copy's own init(), its events run the source's callbacks, so the source
// must still exist at that point.
TEST(KeyboardEventListener, CopyRoutesToSourceUntilItsOwnInit) {
    KeyboardEventListener source;
    std::vector<std::string> calls;
    source.setOnKeyPressedCallback([&](std::shared_ptr<Event>) { calls.push_back("source"); });
    source.init();
    auto copy = std::make_shared<KeyboardEventListener>(source);
    copy->setOnKeyPressedCallback([&](std::shared_ptr<Event>) { calls.push_back("copy"); });
    EventDispatcher d;
    d.SetEnable(true);
    d.addEventListener(copy, static_cast<EventListener::Priority>(1));
    auto ev = std::make_shared<KeyboardEvent>(KEY_A, KeyboardEvent::PRESSED, uint16_t{0x61}, 0);
    // The copy is the one registered, yet this event calls the source's callback. The same event
    // sent after init() calls the copy's own, which gives the order source, copy.
    d.dispatchEvent(ev);
    copy->init();
    d.dispatchEvent(ev);
    EXPECT_EQ(calls, (std::vector<std::string>{"source", "copy"}));
}

// A listener that drops every other owner of the dispatcher mid-dispatch: the keyboard's own
// hold keeps it alive until the dispatch has finished (ASan reports any use after free).
TEST(Keyboard, ListenerDroppingTheDispatcherIsSafe) {
    auto kb = std::make_shared<Keyboard>();
    std::vector<int> calls;
    {
        auto d = std::make_shared<EventDispatcher>();
        d->SetEnable(true);
        auto first = std::make_shared<KeyboardEventListener>();
        // The keyboard is captured by reference. A shared_ptr captured by value would close a ring
        // of owners, from keyboard to dispatcher to listener and back to the keyboard, and none of
        // them would be freed.
        first->setOnKeyPressedCallback([&](std::shared_ptr<Event>) {
            calls.push_back(1);
            // Takes away the keyboard's own reference while the dispatcher is still going through
            // its listeners.
            kb->setEventDispatcher(nullptr);
        });
        first->init();
        auto second = std::make_shared<KeyboardEventListener>();
        second->setOnKeyPressedCallback([&](std::shared_ptr<Event>) { calls.push_back(2); });
        second->init();
        d->addEventListener(first, static_cast<EventListener::Priority>(1));
        // Both listeners have the same priority and run in the order they were added, so the
        // second one is still due when the first drops the dispatcher.
        d->addEventListener(second, static_cast<EventListener::Priority>(1));
        kb->setEventDispatcher(d);
    } // the keyboard is now the dispatcher's only owner, and the listeners' through it
    kb->dispatchKeyEvent(KEY_A, KeyboardEvent::PRESSED);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    // The keyboard has no dispatcher from here on, but the release still changes the key's state.
    kb->dispatchKeyEvent(KEY_A, KeyboardEvent::RELEASED);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(kb->isKeyUp(KEY_A));
}

} // namespace
