#version 300 es
precision mediump float;

uniform sampler2D uDiffuseTexture;

in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = texture(uDiffuseTexture, vTexCoord);
}
