#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// A particle position in world units, as a 2D physics simulation keeps it.
struct ZORVO_API b2Vec2 {
    float x;
    float y;
};

// A particle colour; each byte is normalised to 0 to 1 when drawn.
struct ZORVO_API b2Color {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;
};

static_assert(sizeof(b2Vec2) == 8);
static_assert(sizeof(b2Color) == 4);

// An offscreen colour target of a particle layer: a framebuffer with one RGBA texture.
struct ZORVO_API ParticleTarget {
    uint32_t frameBuffer = 0;
    uint32_t colorTexture = 0;
    int32_t width = 0;
    int32_t height = 0;
    // The framebuffer bound again after drawing into the target.
    int32_t previousFrameBuffer = 0;
};

} // namespace zorvo
