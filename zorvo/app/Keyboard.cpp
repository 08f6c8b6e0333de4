/*
 * Turns a press or release into new state bits for the key and a KeyboardEvent. The state is
 * stored before the dispatch, so a listener that queries the keyboard already sees the result of
 * the event. Two character tables, filled once by the constructor and indexed by key code, supply
 * the typed character. Modifiers are not stored; they are worked out from the state of the
 * control, alt and shift keys when asked for.
 */
#include <zorvo/app/Keyboard.h>

#include <algorithm>

#include <zorvo/app/EventDispatcher.h>

namespace zorvo {

namespace {

// Indexed by the digit itself, with 0 first, to match KEY_0 + i in the constructor.
constexpr uint16_t kShiftedDigits[10] = {0x29, 0x21, 0x40, 0x23, 0x24,
                                         0x25, 0x5E, 0x26, 0x2A, 0x28};

// A shifted value of 0 means that shift makes no difference, and lookups then use the plain
// character.
struct CharEntry {
    KeyCode key;
    uint16_t plain;
    uint16_t shifted;
};

constexpr CharEntry kPunctuation[] = {
    {KEY_RETURN, 0x0A, 0},       {KEY_KP_PLUS, 0x2B, 0},        {KEY_KP_MINUS, 0x2D, 0},
    {KEY_KP_DIVIDE, 0x2F, 0},    {KEY_KP_MULTIPLY, 0x2A, 0},    {KEY_KP_PERIOD, 0x2E, 0},
    {KEY_SPACE, 0x20, 0},        {KEY_PLUS, 0x2B, 0},           {KEY_MINUS, 0x2D, 0x5F},
    {KEY_PERIOD, 0x2E, 0x3E},    {KEY_SLASH, 0x2F, 0x3F},       {KEY_HASH, 0x23, 0},
    {KEY_EQUALS, 0x3D, 0x2B},    {KEY_QUOTE, 0x27, 0x22},       {KEY_BACKQUOTE, 0x60, 0x7E},
    {KEY_SEMICOLON, 0x3B, 0x3A}, {KEY_LEFTBRACKET, 0x5B, 0x7B}, {KEY_RIGHTBRACKET, 0x5D, 0x7D},
    {KEY_BACKSLASH, 0x5C, 0x7C}, {KEY_COMMA, 0x2C, 0x3C},
};

} // namespace

Keyboard::Keyboard() {
    // The tables have no initializers of their own, and a key that gets no entry below must read
    // 0, the mark for no character.
    std::fill(std::begin(chars), std::end(chars), uint16_t{0});
    std::fill(std::begin(shiftChars), std::end(shiftChars), uint16_t{0});
    for (int i = 0; i < 10; ++i) {
        chars[KEY_0 + i] = static_cast<uint16_t>(0x30 + i);
        shiftChars[KEY_0 + i] = kShiftedDigits[i];
        // Keypad digits get no shifted character, so KEY_KP_0 + 5 types 0x35 with or without
        // shift.
        chars[KEY_KP_0 + i] = static_cast<uint16_t>(0x30 + i);
    }
    for (int i = 0; i < 26; ++i) {
        chars[KEY_A + i] = static_cast<uint16_t>(0x61 + i);
        shiftChars[KEY_A + i] = static_cast<uint16_t>(0x41 + i);
    }
    for (const CharEntry& e : kPunctuation) {
        chars[e.key] = e.plain;
        shiftChars[e.key] = e.shifted;
    }
}

Keyboard::Keyboard(const Keyboard& other) = default;

Keyboard& Keyboard::operator=(const Keyboard& other) = default;

Keyboard::~Keyboard() = default;

void Keyboard::dispatchKeyEvent(KeyCode keyCode, KeyboardEvent::EventCode eventCode) {
    // Pressing the left shift alone therefore carries no ModShift, while its release does.
    dispatchKeyEvent(keyCode, eventCode, getKeyModifier());
}

void Keyboard::dispatchKeyEvent(KeyCode keyCode, KeyboardEvent::EventCode eventCode,
                                int32_t modifier) {
    if (!valid(keyCode)) return;
    const uint16_t character =
        (modifier & ModShift) && shiftChars[keyCode] != 0 ? shiftChars[keyCode] : chars[keyCode];
    auto event = std::make_shared<KeyboardEvent>(keyCode, eventCode, character, modifier);

    uint16_t state = keys[keyCode].state;
    const bool wasDown = (state & Key::Down) != 0;
    // WasDown is rewritten by each event from the old Down bit. Starting at 0, a press gives
    // 0x8001, a repeated press 0xC001, the release 0x4001 and the next press 0x8002.
    state = static_cast<uint16_t>(wasDown ? (state | Key::WasDown) : (state & ~Key::WasDown));
    if (eventCode == KeyboardEvent::PRESSED) {
        if (!wasDown) {
            // The mask wraps the count from 16383 to 0 and keeps the carry out of the WasDown bit.
            const uint16_t count = static_cast<uint16_t>((state + 1) & Key::CountMask);
            state = static_cast<uint16_t>((state & ~Key::CountMask) | count | Key::Down);
        }
    } else if (wasDown) {
        state = static_cast<uint16_t>(state & ~Key::Down);
    }
    keys[keyCode].state = state;

    // A listener may drop the last other owner of the dispatcher; keep it alive for the call.
    const std::shared_ptr<EventDispatcher> d = dispatcher;
    if (d) d->dispatchEvent(event);
}

uint16_t Keyboard::getChar(KeyCode keyCode) const { return valid(keyCode) ? chars[keyCode] : 0; }

uint16_t Keyboard::getShiftChar(KeyCode keyCode) const {
    if (!valid(keyCode)) return 0;
    return shiftChars[keyCode] != 0 ? shiftChars[keyCode] : chars[keyCode];
}

int Keyboard::getKeyModifier() const {
    int modifier = 0;
    if (isKeyDown(KEY_LCTRL) || isKeyDown(KEY_RCTRL)) modifier |= ModControl;
    if (isKeyDown(KEY_LALT) || isKeyDown(KEY_RALT)) modifier |= ModAlt;
    if (isKeyDown(KEY_LSHIFT) || isKeyDown(KEY_RSHIFT)) modifier |= ModShift;
    return modifier;
}

uint16_t Keyboard::getKeyState(KeyCode keyCode) const {
    return valid(keyCode) ? keys[keyCode].state : 0;
}

bool Keyboard::isKeyDown(KeyCode keyCode) const { return (getKeyState(keyCode) & Key::Down) != 0; }

bool Keyboard::isKeyHold(KeyCode keyCode) const {
    const uint16_t both = Key::Down | Key::WasDown;
    return (getKeyState(keyCode) & both) == both;
}

bool Keyboard::isKeyUp(KeyCode keyCode) const {
    // A code outside the range is neither up nor down, so this is not simply the opposite of
    // isKeyDown.
    return valid(keyCode) && (keys[keyCode].state & Key::Down) == 0;
}

// Resets the press counts along with the down bits and dispatches no release events, so listeners
// are not told.
void Keyboard::clearKeys() {
    for (Key& k : keys) k.state = 0;
}

} // namespace zorvo
