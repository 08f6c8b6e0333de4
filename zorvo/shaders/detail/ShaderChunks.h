#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvo {

// The six chunks of the built-in uber-shader, compiled into the library from zorvo/shaders/*.glsl.
enum class ShaderChunkId : uint32_t {
    Header,
    VertexDeclarations,
    VertexMain,
    FragmentDeclarations,
    FragmentMain,
    EffectTechnique,
    Count,
};

// A chunk's text: `length` bytes, not terminated by a NUL.
struct ShaderChunk {
    const char* text;
    size_t length;
};

// An empty chunk for ids outside the six.
ShaderChunk GetShaderChunk(ShaderChunkId id);

} // namespace zorvo
