/*
 * Runs one SDL window and its GL context around the engine's singletons. initialize builds SDL,
 * window, context and singletons in that order and raises the flags last; destroy takes them down
 * in reverse. Each swap polls events first, then presents what the host drew, then advances clock,
 * gestures and resources, so input gathered in a call is recognised in the same call.
 * showAppWindow only records window requests, which the next handleEvents applies.
 */
#include <zorvo/app/zorvoApplication.h>

#include <zorvo/app/InputHandler.h>
#include <zorvo/app/zorvoTouchManager.h>
#include <zorvo/core/zorvoFios.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/core/zorvoTime.h>
#include <zorvo/render/zorvoRenderContext.h>

namespace zorvo {

zorvoApplication::zorvoApplication() { zorvoFios::SetRoot(nullptr); }

zorvoApplication::~zorvoApplication() = default;

bool zorvoApplication::onInit(HDC deviceContext) {
    zorvoResourceManager::New();
    zorvoRenderContext::New(deviceContext);
    zorvoTime::New();
    return true;
}

void zorvoApplication::onShutdown() {
    // Guards the singletons against a second deletion, for instance when onShutdown is called by
    // hand before destroy.
    if (!initialized) {
        return;
    }
    zorvoTime::Delete();
    zorvoRenderContext::Delete();
    zorvoResourceManager::Delete();
    initialized = false;
}

bool zorvoApplication::onUpdate() {
    if (initialized) {
        // Clock before gestures: the touch update stamps its frame from this clock.
        zorvoTime::Instance().Update();
        // Gesture recognition over this frame's touch points.
        zorvoTouchManager::Instance().Update();
        zorvoResourceManager::Instance().DeleteDaemon();
    }
    return true;
}

void zorvoApplication::onSize(int32_t newWidth, int32_t newHeight) {
    zorvoSystemInfo::Instance().SetDeviceScreen(newWidth, newHeight);
}

void zorvoApplication::onRender() {}

void zorvoApplication::createAppWindow() { initialize(); }

void zorvoApplication::showAppWindow(bool show, int32_t newWidth, int32_t newHeight,
                                     bool newResizable) {
    if (show != visible) {
        visible = show;
        windowFlagsChanged = true;
    }
    // From the initial 480 x 640, a request for 800 x 0 is ignored whole, while 800 x 640 stores
    // both sides and queues a resize.
    if (newWidth > 0 && newHeight > 0 && (newWidth != width || newHeight != height)) {
        width = newWidth;
        height = newHeight;
        sizeChanged = true;
    }
    if (newResizable != resizable) {
        resizable = newResizable;
        windowFlagsChanged = true;
    }
    zorvoSystemInfo::Instance().SetDeviceScreen(width, height);
}

bool zorvoApplication::initialize() {
    if (initialized) {
        return true;
    }
    // Touches make no mouse events and the mouse makes no touch events.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "false");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "false");
    // Tells SDL that the entry point is not its own main wrapper; without this SDL_Init can fail
    // on some platforms.
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        zorvo_printf("SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }

    // SDL uses these attributes when it creates the window and the context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_RETAINED_BACKING, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);

    // Created resizable whatever the resizable field says; the next flag request applied in
    // handleEvents brings in the field's value.
    window = SDL_CreateWindow("QEV", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        zorvo_printf("SDL_CreateWindow failed: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    glContext = SDL_GL_CreateContext(window);
    if (!glContext) {
        zorvo_printf("SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        window = nullptr;
        SDL_Quit();
        return false;
    }

    // SDL leaves the new context current, so the hook can make GL calls. The initialised flag is
    // still false while it runs.
    onInit(CurrentContextDeviceContext());
    // Releases the old handler first, so if this was its last owner it is gone before the new one
    // is constructed.
    inputHandler.reset();
    inputHandler = std::make_shared<InputHandler>();

    running = true;
    initialized = true;
    return true;
}

void zorvoApplication::update() {}

void zorvoApplication::handleEvents() {
    if (windowFlagsChanged) {
        if (visible) {
            SDL_ShowWindow(window);
        } else {
            SDL_HideWindow(window);
        }
        SDL_SetWindowResizable(window, resizable ? SDL_TRUE : SDL_FALSE);
        windowFlagsChanged = false;
    }
    if (sizeChanged) {
        SDL_SetWindowSize(window, width, height);
        sizeChanged = false;
    }

    // Start of the input frame: released and scrolled fingers return to rest.
    if (const std::shared_ptr<InputHandler> handler = inputHandler) {
        handler->update();
    }

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            // Only marks the end: the queue is still drained, and swap does the teardown
            // afterwards.
            running = false;
        } else if (event.type == SDL_WINDOWEVENT &&
                   (event.window.event == SDL_WINDOWEVENT_RESIZED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
            // The drawable size, not the event's numbers: they differ on high-density screens.
            int drawableWidth = 0;
            int drawableHeight = 0;
            SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
            // A minimised window has no drawable; keep the last real size.
            if (drawableWidth > 0 && drawableHeight > 0) {
                width = drawableWidth;
                height = drawableHeight;
                onSize(width, height);
            }
        }
        if (initialized) {
            // Held for the whole hand-over: a host callback may replace or drop the handler.
            const std::shared_ptr<InputHandler> handler = inputHandler;
            if (handler) {
                handler->handleEvent(event);
            }
        }
    }
}

void zorvoApplication::destroy() {
    // First, while the GL context still exists, because the render context and the resources may
    // need it to release GL objects.
    onShutdown();
    SDL_GL_DeleteContext(glContext);
    SDL_DestroyWindow(window);
    SDL_Quit();
    running = false;
}

bool zorvoApplication::swap() {
    handleEvents();
    // Tested before the buffer swap, since destroy leaves no window to present. The initialized
    // test keeps a swap without a completed initialize from tearing down what was never built.
    if (initialized && !running) {
        destroy();
        return false;
    }
    SDL_GL_SwapWindow(window);
    SDL_Delay(1);
    onUpdate();
    onRender();
    return true;
}

} // namespace zorvo
