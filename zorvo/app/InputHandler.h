#pragma once

#include <memory>

#include <SDL.h>

#include <zorvo/Export.h>

namespace zorvo {

class Event;
class EventDispatcher;
class Keyboard;
class KeyboardEventListener;
class TouchDevice;
class TouchEventListener;

// Turns SDL's events into the engine's input. Keys go to the keyboard; mouse buttons, mouse
// motion, the wheel and touch fingers go to the touch device as fingers in game units (the
// origin at the centre of the screen, y up); mouse buttons and fingers also go, in device
// pixels, to the touch manager's raw touch slots. Mouse button n is finger n - 1; the wheel is
// the finger of its mouse instance (normally 0, the left button's). Every key and touch event
// reaches onInputEvent, and from there the host's function.
class ZORVO_API InputHandler {
public:
    // Receives the address of an Event (a KeyboardEvent or a TouchEvent, told apart by its
    // kind), or of the SDL_Event for the raw function.
    using HandlerFunc = void (*)(const void*);

    // An enabled dispatcher with a keyboard listener and a touch listener (priority 1) that
    // forward to onInputEvent, and a keyboard and a touch device that dispatch through it.
    InputHandler();
    // The copy shares the listeners, the dispatcher, the keyboard and the touch device, and
    // takes over both functions.
    InputHandler(const InputHandler& other);
    InputHandler& operator=(const InputHandler& other);
    // Removes every listener from the dispatcher, then drops the parts.
    virtual ~InputHandler();

    // Translates one SDL event; true for the key, mouse button, mouse motion, wheel and finger
    // events (also when they change nothing, as mouse button 0 or an unmapped key). The raw
    // function sees every event first.
    bool handleEvent(const SDL_Event& event);
    // Start of an input frame: released and scrolled fingers return to rest.
    void update();

    // Null switches a function off.
    void setInputHandlerFunc(HandlerFunc function) { inputHandlerFunc = function; }
    void setRawInputHandlerFunc(HandlerFunc function) { rawInputHandlerFunc = function; }

    std::shared_ptr<EventDispatcher> getEventDispatcher() const { return dispatcher; }
    std::shared_ptr<KeyboardEventListener> getKeyEventListener() const { return keyListener; }
    std::shared_ptr<Keyboard> getKeyboard() const { return keyboard; }
    std::shared_ptr<TouchDevice> getTouchDevice() const { return touchDevice; }
    std::shared_ptr<TouchEventListener> getTouchEventListener() const { return touchListener; }

    // Calls the host's function with the event's address, if one is set.
    virtual void onInputEvent(const std::shared_ptr<Event>& event);

private:
    std::shared_ptr<KeyboardEventListener> keyListener;
    std::shared_ptr<TouchEventListener> touchListener;
    std::shared_ptr<EventDispatcher> dispatcher;
    std::shared_ptr<Keyboard> keyboard;
    std::shared_ptr<TouchDevice> touchDevice;
    HandlerFunc inputHandlerFunc = nullptr;
    HandlerFunc rawInputHandlerFunc = nullptr;
};

} // namespace zorvo
