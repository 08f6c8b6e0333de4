#version 300 es
precision mediump float;

layout(location = 0) in vec3 squareVertices;
layout(location = 1) in vec2 squareUvs;
layout(location = 2) in vec2 position;
layout(location = 3) in vec4 color;

uniform float particleSize;
uniform vec3 CameraRight;
uniform vec3 CameraUp;
uniform mat4 ViewProjMatrix;

out vec4 particleColor;

void main()
{
    vec3 vertex = vec3(position, 0.0) + CameraRight * squareVertices.x * particleSize +
                  CameraUp * squareVertices.y * particleSize;
    gl_Position = ViewProjMatrix * vec4(vertex, 1.0);
    particleColor = color;
}
