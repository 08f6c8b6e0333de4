#pragma once

#include <cstdint>

#include <zorvo/shaders/detail/ShaderChunks.h>

namespace zorvo {

// The stages of the particle layer's four programs (particle, screen, horizontal and vertical
// blur; both blurs share one fragment stage), compiled into the library from zorvo/shaders/.
// Each text is GLSL ES 3.00 and otherwise valid GLSL 3.30 once its first line is replaced.
enum class ParticleProgramText : uint32_t {
    ParticleVertex,
    ParticleFragment,
    ScreenVertex,
    ScreenFragment,
    HorizontalBlurVertex,
    VerticalBlurVertex,
    BlurFragment,
    Count,
};

// A stage's text: `length` bytes, not terminated by a NUL. An empty text for ids outside the seven.
ShaderChunk GetParticleProgramText(ParticleProgramText id);

} // namespace zorvo
