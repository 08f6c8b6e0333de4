#pragma once

#include <zorvo/zorvo.h>

namespace examples {

// A box figure for the examples, made with the authoring API: one joint, one mesh of six faces in
// one colour, lit by a flat ambient and one directional lamp. It stands on the origin: its bottom
// face at y = 0, its top at y = 2 x halfSize.y. With `receiveShadow` its material also darkens
// where the render context's shadow map is dark (see examples/shadows).
struct BoxShape {
    zorvo::Vec<3> halfSize{0.5f, 0.5f, 0.5f};
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool receiveShadow = false;
};

// Saves the box as the figure file `path` below the file root ("figures/box" is
// figures/box.zorf), making its folder. Needs the application's GL context (the material's
// shader is compiled). False, with the reason printed, on failure.
bool SaveBox(const char* path, const BoxShape& box);

// SaveBox, then NewFigure(path) waited for: the loaded figure, owned by the caller, or null.
zorvo::zorvoFigure* LoadBox(const char* path, const BoxShape& box);

} // namespace examples
