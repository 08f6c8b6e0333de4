#pragma once

#include <cstdint>
#include <memory>

#include <SDL.h>

#include <zorvo/core/zorvoObject.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/Export.h>

namespace zorvo {

class InputHandler;

// The application: one SDL window with its OpenGL 3.3 core context, the input handler and the
// frame loop. A host calls createAppWindow, then showAppWindow (the window starts hidden), then
// swap once per frame, drawing between two calls, until swap returns false. Every operation
// runs on the thread that created the window.
//
// The engine's singletons (resource manager, render context, frame clock) are made by onInit
// and deleted by onShutdown; a derived class overrides any hook and calls the base to keep the
// default work.
class ZORVO_API zorvoApplication : public zorvoObject {
public:
    // 480 x 640, nothing requested, no window; the file root becomes the current folder.
    zorvoApplication();
    // Copies share the window, the context and the input handler.
    zorvoApplication(const zorvoApplication&) = default;
    zorvoApplication& operator=(const zorvoApplication&) = default;
    // Drops the input handler reference only: no hook runs and SDL is not touched.
    ~zorvoApplication() override;

    // Creates the resource manager, the render context (for the given device context) and the
    // frame clock. The result is not looked at by initialize.
    virtual bool onInit(HDC deviceContext);
    // Deletes the frame clock, the render context and the resource manager, in this order, and
    // clears the initialised flag; does nothing unless initialised.
    virtual void onShutdown();
    // Once per frame after the buffer swap: advances the frame clock and deletes unreferenced
    // resources (only when initialised). Always true.
    virtual bool onUpdate();
    // The drawable size changed: writes it into the screen record.
    virtual void onSize(int32_t width, int32_t height);
    // Once per frame after onUpdate; empty.
    virtual void onRender();
    // Runs initialize and ignores its result.
    virtual void createAppWindow();
    // Records show, size and resizable requests for the next handleEvents, and always writes
    // the stored size into the screen record. A size with a side <= 0 keeps the stored size.
    virtual void showAppWindow(bool show, int32_t width, int32_t height, bool resizable);
    // Starts SDL video, creates the hidden window and its GL context, runs onInit and sets the
    // running and initialised flags. True at once when already initialised; false (logged,
    // with whatever was created undone) when SDL, the window or the context fails.
    virtual bool initialize();
    // Not called by the library; empty.
    virtual void update();
    // Applies the pending window requests and handles every pending SDL event.
    virtual void handleEvents();
    // Runs onShutdown, deletes the context, destroys the window, shuts SDL down and clears the
    // running flag. The handles keep their values.
    virtual void destroy();

    // One frame: events, then (unless the run ended) buffer swap, 1 ms sleep, onUpdate and
    // onRender. False once a quit has ended an initialised run; the run is then destroyed.
    bool swap();

    bool isInitialized() const { return initialized; }
    bool isRunning() const { return running; }
    SDL_Window* getAppWindow() const { return window; }
    std::shared_ptr<InputHandler> getInputHandler() const { return inputHandler; }

protected:
    SDL_Window* window = nullptr;
    SDL_GLContext glContext = nullptr;
    std::shared_ptr<InputHandler> inputHandler;
    int32_t width = 480;
    int32_t height = 640;
    bool sizeChanged = false;        // a size request waits for the next handleEvents
    bool visible = false;            // requested visibility
    bool resizable = false;          // requested resizability
    bool windowFlagsChanged = false; // a show, hide or resizable request waits
    bool running = false;
    bool initialized = false;
};

} // namespace zorvo
