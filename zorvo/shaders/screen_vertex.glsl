#version 300 es
precision mediump float;

layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec2 aTexCoord;

uniform mat4 ViewProjMatrix;

out vec2 vTexCoord;

void main()
{
    gl_Position = ViewProjMatrix * aPosition;
    vTexCoord = aTexCoord;
}
