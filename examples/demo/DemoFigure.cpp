#include "DemoFigure.h"

#include <cstring>
#include <utility>

#include <zorvo/core/NameHash.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/zorvoShaderDescriptor.h>

#include "support/AnimationBlobEncoder.h"
#include "support/FigureBuilder.h"
#include "support/SkeletonBlobBuilder.h"

namespace demo {
namespace {

using namespace zorvo;
using test::AnimClass;

constexpr float kNeckHeight = 1.0f;

// Vertex layout: Position (3 floats), Normal (3 floats), Texcoord0 (2 floats), Indices and
// Weights (2 unsigned bytes each).
constexpr uint16_t kStride = 36;

void AddVertex(std::string& out, const float p[3], const float n[3], float u, float v,
               uint8_t bone) {
    char bytes[kStride] = {};
    const float uv[2] = {u, v};
    std::memcpy(bytes, p, 12);
    std::memcpy(bytes + 12, n, 12);
    std::memcpy(bytes + 24, uv, 8);
    bytes[32] = static_cast<char>(bone); // palette entry
    bytes[33] = 0;
    bytes[34] = static_cast<char>(255); // all weight on it
    bytes[35] = 0;
    out.append(bytes, sizeof bytes);
}

// An axis-aligned box [lo, hi] on palette entry `bone`: four vertices per face with the face's
// normal, counter-clockwise seen from outside.
void AddBox(std::string& vertices, std::vector<uint32_t>& indices, const float lo[3],
            const float hi[3], uint8_t bone) {
    struct Face {
        int axis;   // the normal's axis
        float sign; // and direction
    };
    const Face faces[6] = {{0, 1}, {0, -1}, {1, 1}, {1, -1}, {2, 1}, {2, -1}};
    for (const Face& f : faces) {
        // Two axes spanning the face, ordered so that u x v points along the normal.
        int a = (f.axis + 1) % 3;
        int b = (f.axis + 2) % 3;
        if (f.sign < 0) std::swap(a, b);
        const float n[3] = {f.axis == 0 ? f.sign : 0.0f, f.axis == 1 ? f.sign : 0.0f,
                            f.axis == 2 ? f.sign : 0.0f};
        const uint32_t first = static_cast<uint32_t>(vertices.size() / kStride);
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners) {
            float p[3];
            p[f.axis] = f.sign > 0 ? hi[f.axis] : lo[f.axis];
            p[a] = c[0] > 0 ? hi[a] : lo[a];
            p[b] = c[1] > 0 ? hi[b] : lo[b];
            AddVertex(vertices, p, n, c[0], c[1], bone);
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(first + i);
    }
}

std::string AsString(const std::vector<uint8_t>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The base animation: 121 frames at 30 per second. The hip swings about y and the neck, kept
// one unit above the hip, tilts about z, each between two keys a second apart.
std::string DemoAnimation() {
    test::AnimationBlobInput in;
    in.numJoints = 2;
    in.numFrames = 121;
    in.sampleFrequency = 30.0f;
    in.nameHash = 0; // the base animation
    test::AnimChannel hipTurn{AnimClass::R, 0, {}};
    test::AnimChannel neckNod{AnimClass::R, 1, {}};
    for (uint32_t k = 0; k <= 4; ++k) {
        const uint32_t frame = 30 * k;
        hipTurn.keys.push_back(test::RotationKey(frame, 0, 1, 0, k % 2 ? 0.6f : -0.6f));
        neckNod.keys.push_back(test::RotationKey(frame, 0, 0, 1, (k % 2 ? -0.35f : 0.35f)));
    }
    in.channels = {
        hipTurn,
        {AnimClass::T, 0, {test::VectorKey(0, 0, 0, 0)}},
        {AnimClass::S, 0, {test::VectorKey(0, 1, 1, 1)}},
        neckNod,
        {AnimClass::T, 1, {test::VectorKey(0, 0, kNeckHeight, 0)}},
        {AnimClass::S, 1, {test::VectorKey(0, 1, 1, 1)}},
    };
    return AsString(test::EncodeAnimationBlob(in).bytes);
}

} // namespace

std::string BuildDemoFigure() {
    test::FigureBuilder b;
    Joint neck;
    neck.position = Vec<3>(0.0f, kNeckHeight, 0.0f);
    b.Skeleton(test::SkeletonBlobBuilder({-1, 0})
                   .JointHash(0, GenerateNameHash("hip"))
                   .JointHash(1, GenerateNameHash("neck"))
                   .BasePose(1, neck)
                   .Build());
    b.Animation(DemoAnimation());
    // Skinning matrices are world x in-bind: the neck's in-bind pose moves the head's vertices
    // from the figure's space into the neck's.
    b.InbindPoses({1, 0, 0, 0, 0, 1, 0, 0,
                   0, 0, 1, 0, //
                   1, 0, 0, 0, 0, 1, 0, -kNeckHeight,
                   0, 0, 1, 0});

    test::FigureBuilder::Mesh mesh;
    mesh.nameHash = GenerateNameHash("body");
    mesh.stride = kStride;
    mesh.attributes = {{AttributePosition, 0, 3, 0x1406, 0},
                       {AttributeNormal, 0, 3, 0x1406, 12},
                       {AttributeTexcoord0, 0, 2, 0x1406, 24},
                       {AttributeIndices, 0, 2, 0x1401, 32},
                       {AttributeWeights, 1, 2, 0x1401, 34}};
    mesh.indices.clear();
    const float bodyLo[3] = {-0.45f, 0.0f, -0.3f};
    const float bodyHi[3] = {0.45f, 0.95f, 0.3f};
    const float headLo[3] = {-0.3f, 1.05f, -0.3f};
    const float headHi[3] = {0.3f, 1.65f, 0.3f};
    AddBox(mesh.vertexData, mesh.indices, bodyLo, bodyHi, 0);
    AddBox(mesh.vertexData, mesh.indices, headLo, headHi, 1);
    mesh.numVertices = static_cast<uint32_t>(mesh.vertexData.size() / kStride);
    mesh.materialHash = GenerateNameHash("checkered");
    mesh.palette = {0, 1};
    mesh.weightsPerVertex = 2;
    b.AddMesh(mesh);

    // One directional and one point lamp, a flat ambient term and the colour map; the figure
    // adds skinning from the mesh when it makes the shader.
    zorvoShaderDescriptor descriptor;
    descriptor.SetNumDirLamp(1);
    descriptor.SetNumPointLamp(1);
    descriptor.SetAmbientType(1);
    descriptor.SetColorTexture(true);
    descriptor.SetColorTextureUVChannel(0, 0);
    test::FigureBuilder::Material material;
    std::memcpy(material.shaderName, descriptor.GetValue(), sizeof material.shaderName);
    material.nameHash = mesh.materialHash;
    material.params = {
        test::FigureBuilder::FloatParam("DiffuseColor", {1.0f, 1.0f, 1.0f, 1.0f}),
        test::FigureBuilder::SamplerParam("ColorSampler", 0, SamplerState::Make(0, 0, 1, 1).bits)};
    b.AddMaterial(material);
    b.Textures({kCheckerTexture});
    b.AllNames({}, {"hip", "neck"}, {"body"}, {"checkered"});
    return b.Build();
}

std::vector<uint8_t> CheckerPixels(int32_t size, int32_t squares) {
    const int32_t row = (size * 3 + 3) / 4 * 4;
    std::vector<uint8_t> pixels(static_cast<std::size_t>(row) * size, 0);
    const int32_t square = size / squares;
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            const bool light = ((x / square) + (y / square)) % 2 == 0;
            uint8_t* p = &pixels[static_cast<std::size_t>(y) * row + x * 3];
            p[0] = light ? 235 : 40;
            p[1] = light ? 225 : 90;
            p[2] = light ? 200 : 160;
        }
    }
    return pixels;
}

} // namespace demo
