#version 300 es
precision mediump float;

uniform sampler2D uBlurTexture;

in vec2 vBlurCoord0;
in vec2 vBlurCoord1;
in vec2 vBlurCoord2;
in vec2 vBlurCoord3;
in vec2 vBlurCoord4;

layout(location = 0) out vec4 fragColor;

void main()
{
    fragColor = texture(uBlurTexture, vBlurCoord0) * 0.164074 +
                texture(uBlurTexture, vBlurCoord1) * 0.216901 +
                texture(uBlurTexture, vBlurCoord2) * 0.23805 +
                texture(uBlurTexture, vBlurCoord3) * 0.216901 +
                texture(uBlurTexture, vBlurCoord4) * 0.164074;
}
