/*
 * Takes one SDL event at a time, translates its key or coordinates and hands the result to the
 * keyboard or the touch device. Both dispatch through one shared dispatcher to the two listeners,
 * whose callbacks lead back to onInputEvent and so to the host's function. For mouse buttons,
 * mouse motion and fingers the touch manager is told afterwards, so listeners run before its slots
 * change. The constructor wires this loop, and the destructor opens it again by taking the
 * listeners out first.
 */
#include <zorvo/app/InputHandler.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include <zorvo/app/Event.h>
#include <zorvo/app/EventDispatcher.h>
#include <zorvo/app/KeyCode.h>
#include <zorvo/app/Keyboard.h>
#include <zorvo/app/KeyboardEvent.h>
#include <zorvo/app/KeyboardEventListener.h>
#include <zorvo/app/TouchDevice.h>
#include <zorvo/app/TouchEvent.h>
#include <zorvo/app/TouchEventListener.h>
#include <zorvo/app/zorvoTouchManager.h>
#include <zorvo/core/zorvoSystemInfo.h>

namespace zorvo {

namespace {

// SDL keycode -> engine key. Read with find only; a keycode without an entry is KEY_NONE.
const std::unordered_map<int32_t, int32_t> sdlKeyMap = [] {
    std::unordered_map<int32_t, int32_t> map;
    map[SDLK_UNKNOWN] = KEY_NONE;
    // SDL's keycodes for digits and letters are their ASCII values and so run without gaps, which
    // lets an offset do the work: SDLK_a + 2 is the C key and maps to KEY_A + 2. The engine's
    // constants must stay consecutive for this too.
    for (int i = 0; i < 10; ++i) map[SDLK_0 + i] = KEY_0 + i;
    for (int i = 0; i < 26; ++i) map[SDLK_a + i] = KEY_A + i;
    const SDL_Keycode fKeys[12] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4,  SDLK_F5,  SDLK_F6,
                                   SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};
    for (int i = 0; i < 12; ++i) map[fKeys[i]] = KEY_F1 + i;
    // SDL numbers the keypad digits 1 to 9 and then 0, so adding an offset to SDLK_KP_0 would miss
    // them. The table lists them in the order that KEY_KP_0 + i expects.
    const SDL_Keycode keypad[10] = {SDLK_KP_0, SDLK_KP_1, SDLK_KP_2, SDLK_KP_3, SDLK_KP_4,
                                    SDLK_KP_5, SDLK_KP_6, SDLK_KP_7, SDLK_KP_8, SDLK_KP_9};
    for (int i = 0; i < 10; ++i) map[keypad[i]] = KEY_KP_0 + i;
    const std::pair<SDL_Keycode, KeyCode> others[] = {
        {SDLK_UP, KEY_UP},
        {SDLK_RIGHT, KEY_RIGHT},
        {SDLK_DOWN, KEY_DOWN},
        {SDLK_LEFT, KEY_LEFT},
        {SDLK_ESCAPE, KEY_ESCAPE},
        {SDLK_TAB, KEY_TAB},
        {SDLK_BACKSPACE, KEY_BACKSPACE},
        {SDLK_RETURN, KEY_RETURN},
        {SDLK_KP_PLUS, KEY_KP_PLUS},
        {SDLK_KP_MINUS, KEY_KP_MINUS},
        {SDLK_KP_DIVIDE, KEY_KP_DIVIDE},
        {SDLK_KP_MULTIPLY, KEY_KP_MULTIPLY},
        {SDLK_KP_ENTER, KEY_KP_ENTER},
        {SDLK_KP_PERIOD, KEY_KP_PERIOD},
        {SDLK_PAUSE, KEY_PAUSE},
        {SDLK_SPACE, KEY_SPACE},
        {SDLK_PLUS, KEY_PLUS},
        {SDLK_MINUS, KEY_MINUS},
        {SDLK_PERIOD, KEY_PERIOD},
        {SDLK_SLASH, KEY_SLASH},
        {SDLK_HASH, KEY_HASH},
        {SDLK_EQUALS, KEY_EQUALS},
        {SDLK_QUOTE, KEY_QUOTE},
        {SDLK_BACKQUOTE, KEY_BACKQUOTE},
        {SDLK_SEMICOLON, KEY_SEMICOLON},
        {SDLK_LEFTBRACKET, KEY_LEFTBRACKET},
        {SDLK_RIGHTBRACKET, KEY_RIGHTBRACKET},
        {SDLK_BACKSLASH, KEY_BACKSLASH},
        {SDLK_COMMA, KEY_COMMA},
        {SDLK_INSERT, KEY_INSERT},
        {SDLK_DELETE, KEY_DELETE},
        {SDLK_HOME, KEY_HOME},
        {SDLK_END, KEY_END},
        {SDLK_PAGEUP, KEY_PAGEUP},
        {SDLK_PAGEDOWN, KEY_PAGEDOWN},
        {SDLK_LCTRL, KEY_LCTRL},
        {SDLK_RCTRL, KEY_RCTRL},
        {SDLK_LALT, KEY_LALT},
        {SDLK_RALT, KEY_RALT},
        {SDLK_LSHIFT, KEY_LSHIFT},
        {SDLK_RSHIFT, KEY_RSHIFT},
        {SDLK_CAPSLOCK, KEY_CAPSLOCK},
        {SDLK_NUMLOCKCLEAR, KEY_NUMLOCK},
    };
    for (const auto& [sdl, key] : others) map[sdl] = key;
    return map;
}();

KeyCode ToKeyCode(SDL_Keycode sym) {
    const auto it = sdlKeyMap.find(sym);
    return static_cast<KeyCode>(it == sdlKeyMap.end() ? KEY_NONE : it->second);
}

// Float to int32 cut toward zero; out-of-range values saturate and NaN gives 0.
int32_t ToInt32(float v) {
    // NaN fails both comparisons below and would reach the cast, where converting it is undefined
    // behaviour.
    if (std::isnan(v)) return 0;
    // The bound is 2^31, which a float holds exactly, while 2147483647 would round up to it.
    // Values inside the bounds lose their fraction: -3.7 gives -3.
    if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The screen record at the time of one event. A device side <= 0 leaves that axis unconverted:
// the game coordinate stays 0.
struct Screen {
    // Device size in pixels, then game size in game units.
    int32_t dw, dh;
    float gw, gh;

    // The sizes are read once, so all coordinates of one event are computed from the same values,
    // even if a listener changes them during a dispatch.
    Screen() {
        const zorvoSystemInfo& info = zorvoSystemInfo::Instance();
        dw = info.GetDeviceW();
        dh = info.GetDeviceH();
        gw = info.GetGameW();
        gh = info.GetGameH();
    }
    // Scales a pixel to the game width and moves the origin to the centre: with dw 1000 and gw 20,
    // px 750 gives 0.75 * 20 - 10 = 5.
    float gameX(float px) const {
        return dw > 0 ? px / static_cast<float>(dw) * gw - gw * 0.5f : 0.0f;
    }
    // Same steps as gameX, then negated, because pixels count downwards and game units upwards:
    // with dh 500 and gh 10, py 100 gives -(2 - 5) = 3.
    float gameY(float py) const {
        return dh > 0 ? -(py / static_cast<float>(dh) * gh - gh * 0.5f) : 0.0f;
    }
};

} // namespace

InputHandler::InputHandler() {
    dispatcher = std::make_shared<EventDispatcher>();
    dispatcher->SetEnable(true);

    // Each callback holds the address of this handler. The call is virtual, so an override of
    // onInputEvent in a derived class receives the events as well.
    const auto forward = [this](std::shared_ptr<Event> event) { onInputEvent(event); };
    const auto priority = static_cast<EventListener::Priority>(1);

    keyListener = std::make_shared<KeyboardEventListener>();
    keyListener->setOnKeyPressedCallback(forward);
    keyListener->setOnKeyReleasedCallback(forward);
    // Installs the router that chooses between the two callbacks set above; without it nothing
    // would call them.
    keyListener->init();
    dispatcher->addEventListener(keyListener, priority);

    touchListener = std::make_shared<TouchEventListener>();
    touchListener->setOnTouchBeganCallback(forward);
    touchListener->setOnTouchMovedCallback(forward);
    touchListener->setOnTouchEndedCallback(forward);
    touchListener->setOnTouchScrolledCallback(forward);
    touchListener->init();
    dispatcher->addEventListener(touchListener, priority);

    keyboard = std::make_shared<Keyboard>();
    // Both devices must get the dispatcher that the listeners were added to, otherwise their
    // events would not come back to onInputEvent.
    keyboard->setEventDispatcher(dispatcher);
    touchDevice = std::make_shared<TouchDevice>();
    touchDevice->setEventDispatcher(dispatcher);
}

InputHandler::InputHandler(const InputHandler& other) = default;

InputHandler& InputHandler::operator=(const InputHandler& other) = default;

InputHandler::~InputHandler() {
    // Done before anything is dropped: the callbacks point at this handler, and the dispatcher may
    // live on through other owners, such as the keyboard held by someone else.
    if (dispatcher) dispatcher->removeAllEventListeners();
    inputHandlerFunc = nullptr;
    rawInputHandlerFunc = nullptr;
    touchDevice.reset();
    keyboard.reset();
    touchListener.reset();
    keyListener.reset();
    dispatcher.reset();
}

void InputHandler::update() {
    const std::shared_ptr<Keyboard> keys = keyboard;
    const std::shared_ptr<TouchDevice> touches = touchDevice;
    // An empty call for the keyboard; the effect comes from the touch device, which updates the
    // state of each listed finger.
    if (keys) keys->update();
    if (touches) touches->update();
}

void InputHandler::onInputEvent(const std::shared_ptr<Event>& event) {
    // The host gets a plain pointer without ownership, so it must not count on the event after its
    // function returns.
    if (inputHandlerFunc && event) inputHandlerFunc(event.get());
}

bool InputHandler::handleEvent(const SDL_Event& event) {
    if (rawInputHandlerFunc) rawInputHandlerFunc(&event);

    // Listeners run inside the calls below and may drop this handler: everything used after a
    // dispatch is held here.
    const std::shared_ptr<Keyboard> keys = keyboard;
    const std::shared_ptr<TouchDevice> touches = touchDevice;
    const Screen screen;

    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const KeyCode key = ToKeyCode(event.key.keysym.sym);
        if (keys && key >= 0 && key < KEY_COUNT) {
            // SDL's auto-repeat is not filtered out: each repeated key-down is dispatched as
            // another PRESSED, and the keyboard then marks the key as held without counting a new
            // press.
            keys->dispatchKeyEvent(key, event.type == SDL_KEYDOWN ? KeyboardEvent::PRESSED
                                                                  : KeyboardEvent::RELEASED);
        }
        return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const SDL_MouseButtonEvent& b = event.button;
        // SDL counts buttons from 1, so button 0 would turn into finger -1 below.
        if (b.button == 0) return true;
        const int32_t id = b.button - 1;
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        if (touches) {
            // A mouse has no pressure of its own, so presses, releases and drags all report 1.
            touches->dispatchTouchEvent(down ? TouchEvent::BEGAN : TouchEvent::ENDED, id,
                                        screen.gameX(static_cast<float>(b.x)),
                                        screen.gameY(static_cast<float>(b.y)), 1.0f);
        }
        // The first argument is 1 for a release and 0 for everything else, as in the motion and
        // finger cases.
        zorvoTouchManager::Instance().UpdateTouches(down ? 0 : 1, b.x, b.y, id);
        return true;
    }
    case SDL_MOUSEMOTION: {
        const SDL_MouseMotionEvent& m = event.motion;
        const float gx = screen.gameX(static_cast<float>(m.x));
        const float gy = screen.gameY(static_cast<float>(m.y));
        // The state is a mask of held buttons: bit n is button n + 1, finger n.
        for (int32_t bit = 0; bit < 32; ++bit) {
            // Motion without a held button sends nothing. With left and right held the mask is 5,
            // so fingers 0 and 2 both get the same move. The unsigned 1 keeps the shift well
            // defined up to bit 31.
            if ((m.state & (Uint32{1} << bit)) == 0) continue;
            if (touches) touches->dispatchTouchEvent(TouchEvent::MOVED, bit, gx, gy, 1.0f);
            zorvoTouchManager::Instance().UpdateTouches(0, m.x, m.y, bit);
        }
        return true;
    }
    case SDL_MOUSEWHEEL: {
        const SDL_MouseWheelEvent& w = event.wheel;
        if (touches) {
            // Wheel steps travel unscaled in the two coordinate arguments, and the pressure
            // argument carries the flipped flag as 1 or 0. The touch manager is not told about the
            // wheel.
            touches->dispatchTouchEvent(TouchEvent::SCROLLED, static_cast<int64_t>(w.which),
                                        static_cast<float>(w.x), static_cast<float>(w.y),
                                        w.direction == SDL_MOUSEWHEEL_FLIPPED ? 1.0f : 0.0f);
        }
        return true;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        const SDL_TouchFingerEvent& f = event.tfinger;
        const TouchEvent::EventCode code = event.type == SDL_FINGERDOWN     ? TouchEvent::BEGAN
                                           : event.type == SDL_FINGERMOTION ? TouchEvent::MOVED
                                                                            : TouchEvent::ENDED;
        if (touches) {
            // SDL gives finger positions as fractions of the window, so they scale to game units
            // without the device size: x 0.75 with gw 20 gives 15 - 10 = 5.
            touches->dispatchTouchEvent(code, f.fingerId, f.x * screen.gw - screen.gw * 0.5f,
                                        -(f.y * screen.gh - screen.gh * 0.5f), f.pressure);
        }
        // The touch manager takes whole pixels, so the fraction is multiplied by the device size
        // and cut: x 0.5 with dw 1001 gives 500.
        const int32_t px = ToInt32(f.x * static_cast<float>(screen.dw));
        const int32_t py = ToInt32(f.y * static_cast<float>(screen.dh));
        // Keeps the low 32 bits of SDL's 64-bit finger id, so 4294967301 becomes 5 here, while the
        // touch device above gets the full id.
        const auto id = static_cast<int32_t>(static_cast<uint32_t>(f.fingerId));
        zorvoTouchManager::Instance().UpdateTouches(code == TouchEvent::ENDED ? 1 : 0, px, py, id);
        return true;
    }
    default: return false;
    }
}

} // namespace zorvo
