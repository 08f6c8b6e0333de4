#pragma once

#include <SDL.h>

namespace zorvo::test {

// One hidden SDL window with a current OpenGL 3.3 core context and GLEW loaded, shared by every
// test of a test binary. Made on first use, on the calling thread, and kept until the process
// ends. Tests that drive SDL themselves (the application's) must not use it.
class GlContext {
public:
    // True when the window and context exist and GLEW loaded; the reason is logged otherwise.
    static bool Ensure();
    static SDL_Window* Window();
    // The window's drawable size in pixels.
    static int Width();
    static int Height();
    // Selects SDL's x11 video driver unless the environment already chose one (the GL loader is
    // a GLX build). Hosts and tests call it before SDL_Init.
    static void PreferX11();
};

} // namespace zorvo::test
