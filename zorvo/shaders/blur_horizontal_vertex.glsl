#version 300 es
precision mediump float;

layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec2 aTexCoord;

// One texel of the target drawn into.
uniform float uBlurBufferSize;

out vec2 vBlurCoord0;
out vec2 vBlurCoord1;
out vec2 vBlurCoord2;
out vec2 vBlurCoord3;
out vec2 vBlurCoord4;

void main()
{
    gl_Position = aPosition;
    vec2 texel = vec2(uBlurBufferSize, 0.0);
    vBlurCoord0 = aTexCoord - 2.0 * texel;
    vBlurCoord1 = aTexCoord - texel;
    vBlurCoord2 = aTexCoord;
    vBlurCoord3 = aTexCoord + texel;
    vBlurCoord4 = aTexCoord + 2.0 * texel;
}
