#pragma once

#include <cstdint>
#include <vector>

namespace demo {

// An RGB image, rows top first, three bytes a pixel, no row padding.
struct BenderImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
};

// The authoring half of the demo. Builds an editable figure in code: a chain of four joints
// (three bones of 0.5 m up the y axis), a skinned tube around it with its weights blended
// across each joint, one lit, skinned material on a checkerboard written as a KTX file, a
// two-second base animation bending the chain and a second animation; saves it as
// "figures/bender" below the file root. Then loads that file through the resource creator as
// any figure, makes a camera and an environment set, and renders the figure at 0 s and at 1 s
// of its base animation into a render target. `image` gets the two frames side by side.
//
// True when the loaded figure was drawn in both frames and at least 5 % of the pixels in its
// projected bounding box differ between them (the reason printed otherwise). Needs the
// application's singletons and its GL context current. Releases what it made and lets the
// resource manager delete it before returning, so later scenes start from an empty registry.
bool RunBender(BenderImage& image);

} // namespace demo
