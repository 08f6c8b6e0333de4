#pragma once

#include <zorvo/zorvo.h>

namespace examples {

// Starts `app` as every example does: SDL's X11 driver unless the environment chose one (the GL
// loader is a GLX build), the window with its GL context and the engine's singletons, shown at
// `width` x `height` (the size the screen record gives the renderer), and the file root
// "example-data" below the current folder, made when missing. False, with the reason printed,
// when the window could not be made.
bool OpenWindow(zorvo::zorvoApplication& app, int width, int height);

} // namespace examples
