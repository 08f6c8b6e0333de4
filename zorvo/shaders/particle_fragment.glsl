#version 300 es
precision mediump float;

in vec4 particleColor;

layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = particleColor;
}
