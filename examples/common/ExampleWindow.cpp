/*
 * Opens the window first, then moves the file root into the examples' data folder.
 */
#include "ExampleWindow.h"

#include <cstdio>
#include <cstdlib>

namespace examples {

bool OpenWindow(zorvo::zorvoApplication& app, int width, int height) {
    setenv("SDL_VIDEODRIVER", "x11", 0);
    app.createAppWindow(); // the file root becomes the current folder
    if (!app.isInitialized()) {
        std::printf("cannot open the window: %s\n", SDL_GetError());
        return false;
    }
    app.showAppWindow(true, width, height, false);
    // Made before SetRoot, while the path still counts from the current folder.
    zorvo::zorvoFios::MakeDir("example-data/");
    zorvo::zorvoFios::SetRoot("example-data");
    return true;
}

} // namespace examples
