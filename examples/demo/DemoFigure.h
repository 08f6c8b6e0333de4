#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// Name of the figure's one texture; the scene makes it from raw pixels before the figure loads.
inline constexpr const char* kCheckerTexture = "demo/checker";

// A figure file image (".zorf", version 12): a two-joint skeleton ("hip" at the origin, "neck"
// one unit above it), one skinned, textured, lit mesh of two boxes (a body on the hip, a head on
// the neck), and an embedded base animation of four seconds in which the hip swings about the
// vertical axis while the neck tilts from side to side.
std::string BuildDemoFigure();

// RGB pixels of a `size` x `size` checkerboard in two colours, rows padded to 4 bytes.
std::vector<uint8_t> CheckerPixels(int32_t size, int32_t squares);

} // namespace demo
