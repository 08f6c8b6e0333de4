/*
 * Gives tests one shared OpenGL 3.3 core context on a hidden SDL window. Ensure does the set-up on
 * its first call and keeps the outcome in a single State, which the accessors read; until it
 * succeeds, Width and Height are 0.
 */
#include "support/GlContext.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>

namespace zorvo::test {
namespace {

struct State {
    bool tried = false;
    bool ok = false;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    int width = 0;
    int height = 0;
};

State& TheState() {
    static State state;
    return state;
}

} // namespace

// The final 0 keeps a driver already chosen in the environment. This must run before SDL_Init,
// which reads the variable.
void GlContext::PreferX11() { setenv("SDL_VIDEODRIVER", "x11", 0); }

bool GlContext::Ensure() {
    State& s = TheState();
    if (s.tried) {
        return s.ok;
    }
    // Set before the work starts, so a failed attempt is not repeated: later calls return false at
    // once.
    s.tried = true;
    PreferX11();
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "GlContext: SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // SDL applies these attributes when it creates the window and context, so they have to come
    // first.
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
    s.window = SDL_CreateWindow("zorvo-test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 64,
                                64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s.window) {
        std::fprintf(stderr, "GlContext: SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    s.context = SDL_GL_CreateContext(s.window);
    if (!s.context) {
        std::fprintf(stderr, "GlContext: SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        return false;
    }
    glewExperimental = GL_TRUE;
    GLenum err = glewInit();
    // glewInit can leave a GL error behind in a core profile; clearing it keeps it out of later
    // glGetError checks.
    while (glGetError() != GL_NO_ERROR) {}
    if (err != GLEW_OK) {
        std::fprintf(stderr, "GlContext: glewInit failed: %s\n",
                     reinterpret_cast<const char*>(glewGetErrorString(err)));
        return false;
    }
    SDL_GL_GetDrawableSize(s.window, &s.width, &s.height);
    s.ok = true;
    return true;
}

SDL_Window* GlContext::Window() { return TheState().window; }
int GlContext::Width() { return TheState().width; }
int GlContext::Height() { return TheState().height; }

} // namespace zorvo::test
