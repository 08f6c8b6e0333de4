#include "BenderScene.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zorvo/zorvo.h>
#include <zorvo/core/NameHash.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/zorvoShaderDescriptor.h>

#include "support/KtxBuilder.h"

namespace demo {
namespace {

using namespace zorvo;

constexpr const char* kEditableName = "authoring/bender";
constexpr const char* kFigurePath = "figures/bender";
constexpr const char* kTexturePath = "textures/bender_checker";
constexpr const char* kFrameName = "bender/frame";

constexpr int kJoints = 4;
constexpr float kBone = 0.5f; // metres from one joint to the next, up the y axis
constexpr int kRings = 16;
constexpr int kAround = 8;
constexpr float kRadius = 0.17f;

constexpr int32_t kCheckerSize = 64;
constexpr int32_t kFrameWidth = 320;
constexpr int32_t kFrameHeight = 240;
const Vec<4> kClear(0.10f, 0.11f, 0.14f, 1.0f);

constexpr float kPi = 3.14159265358979f;
constexpr float kFps = 30.0f;

// The 64 x 64 RGB checkerboard of 8 x 8 squares as a KTX 1.1 file with one level.
std::string CheckerKtx() {
    constexpr uint32_t kRgb = 0x1907; // GL_RGB
    std::string pixels(size_t(kCheckerSize) * kCheckerSize * 3, '\0');
    for (int32_t y = 0; y < kCheckerSize; ++y) {
        for (int32_t x = 0; x < kCheckerSize; ++x) {
            const bool light = ((x / 8) + (y / 8)) % 2 == 0;
            char* p = &pixels[(size_t(y) * kCheckerSize + size_t(x)) * 3];
            p[0] = char(light ? 240 : 30);
            p[1] = char(light ? 235 : 140);
            p[2] = char(light ? 215 : 90);
        }
    }
    return test::KtxBuilder()
        .Format(kRgb, kRgb)
        .Size(kCheckerSize, kCheckerSize)
        .Level(pixels)
        .Build();
}

Vec<4> Key(const Quat& q) { return Vec<4>(q.x, q.y, q.z, q.w); }

// Keys at 30 fps over `seconds`: joint 0 stays, the others turn about `axis` by angle(t).
template <typename Angle>
Animation ChainAnimation(float seconds, const Vec<3>& axis, Angle angle) {
    Animation a;
    a.startTime = 0.0f;
    a.endTime = seconds;
    a.framePeriod = 1.0f / kFps;
    a.frameCount = uint32_t(std::lround(seconds * kFps)) + 1;
    for (int j = 0; j < kJoints; ++j) {
        JointAnimation ja;
        ja.jointIndex = j;
        for (uint32_t f = 0; f < a.frameCount; ++f) {
            const float t = float(f) / kFps;
            const float turn = j == 0 ? 0.0f : angle(t);
            ja.rotationKeys.push_back({t, Key(Quat::Rotation(turn, axis))});
        }
        ja.translationKeys = {{0.0f, Vec<4>(0.0f, j == 0 ? 0.0f : kBone, 0.0f, 0.0f)}};
        ja.scaleKeys = {{0.0f, Vec<4>(1.0f, 1.0f, 1.0f, 0.0f)}};
        a.jointAnimations.push_back(std::move(ja));
    }
    return a;
}

// The shader the material names: the colour map on UV set 0, one directional lamp, a flat
// ambient term, skinning with two influences a vertex.
zorvoShaderDescriptor MaterialDescriptor() {
    zorvoShaderDescriptor d;
    d.SetNumDirLamp(1);
    d.SetAmbientType(1);
    d.SetColorTexture(true);
    d.SetColorTextureUVChannel(0, 0);
    d.SetBoneCondition(2, kJoints);
    d.InterpolationDesc();
    return d;
}

bool Fail(const char* what) {
    std::printf("bender: %s\n", what);
    return false;
}

// The four joints, their in-bind poses, the material and the tube.
bool BuildModel(zorvoEditableFigure& f) {
    const char* names[kJoints] = {"base", "lower", "upper", "tip"};
    for (int j = 0; j < kJoints; ++j) {
        Joint joint;
        joint.position = Vec<3>(0.0f, j == 0 ? 0.0f : kBone, 0.0f);
        if (!f.AddJoint(j - 1, joint, false, names[j])) return Fail("cannot add a joint");
    }
    // In-bind poses: the inverse of each joint's bind matrix, a move down the y axis.
    for (int j = 0; j < kJoints; ++j) f.inbindPoses[12 * j + 7] = -kBone * float(j);

    if (!f.AddMaterial("checker", MaterialDescriptor())) return Fail("cannot add the material");
    const int32_t m = f.GetMaterialIndex(GenerateNameHash("checker"));
    if (m < 0 || !f.materialShaders[size_t(m)]) return Fail("the material has no shader");
    TextureSource source;
    std::snprintf(source.path, sizeof source.path, "%s", kTexturePath);
    const uint32_t texture = f.SetTextureSource(source);
    // A sampler value: no texture object (the loader finds it by the source index), the
    // source index, repeat wrapping with linear filters, unit 0.
    uint8_t sampler[16] = {};
    const uint16_t state = SamplerState::Make(0, 0, 1, 1).bits;
    std::memcpy(sampler + 8, &texture, sizeof texture);
    std::memcpy(sampler + 12, &state, sizeof state);
    if (!f.SetMaterialParam(uint32_t(m), "ColorSampler", sampler, SPDT_Sampler2D))
        return Fail("the shader has no ColorSampler");
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (!f.SetMaterialParam(uint32_t(m), "DiffuseColor", white, SPDT_Vec4))
        return Fail("the shader has no DiffuseColor");

    if (!f.AddMesh("tube", "checker")) return Fail("cannot add the mesh");
    const int32_t mesh = f.GetMeshIndex(GenerateNameHash("tube"));
    // Rings up the chain; u runs 0 -> 1 -> 0 around a ring so the map has no seam.
    constexpr uint32_t n = kRings * kAround;
    std::vector<float> positions, normals, uvs, weights;
    std::vector<int32_t> joints;
    for (int r = 0; r < kRings; ++r) {
        const float y = kBone * float(kJoints - 1) * float(r) / float(kRings - 1);
        // Linear blend between the two joints around y: full weight on a joint, half way
        // between two of them half on each.
        const float along = y / kBone;
        const int lower = std::min(int(along), kJoints - 2);
        const float t = std::clamp(along - float(lower), 0.0f, 1.0f);
        for (int k = 0; k < kAround; ++k) {
            const float angle = 2.0f * kPi * float(k) / float(kAround);
            const float c = std::cos(angle), s = std::sin(angle);
            positions.insert(positions.end(), {kRadius * c, y, kRadius * s});
            normals.insert(normals.end(), {c, 0.0f, s});
            uvs.insert(uvs.end(), {1.0f - std::fabs(float(k) / (kAround / 2.0f) - 1.0f),
                                   3.0f * y / (kBone * float(kJoints - 1))});
            joints.insert(joints.end(), {lower, lower + 1, 0, 0});
            weights.insert(weights.end(), {1.0f - t, t, 0.0f, 0.0f});
        }
    }
    const bool filled = f.SetMeshVertexValues(mesh, positions.data(), n, AttributePosition, 0, 1) &&
                        f.SetMeshVertexValues(mesh, normals.data(), n, AttributeNormal, 0, 1) &&
                        f.SetMeshVertexValues(mesh, uvs.data(), n, AttributeTexcoord0, 0, 1) &&
                        f.SetMeshVertexValues(mesh, joints.data(), n, AttributeIndices, 0, 1) &&
                        f.SetMeshVertexValues(mesh, weights.data(), n, AttributeWeights, 0, 1);
    if (!filled) return Fail("cannot fill the vertices");
    // Two triangles a quad, counter-clockwise seen from outside.
    std::vector<uint16_t> indices;
    for (int r = 0; r + 1 < kRings; ++r) {
        for (int k = 0; k < kAround; ++k) {
            const uint16_t a = uint16_t(r * kAround + k);
            const uint16_t b = uint16_t(r * kAround + (k + 1) % kAround);
            const uint16_t c = uint16_t(a + kAround), d = uint16_t(b + kAround);
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    }
    if (!f.SetMeshIndices(mesh, 0, indices.data(), uint32_t(indices.size() / 3), 2, 1))
        return Fail("cannot fill the indices");

    std::printf("bender: mesh inputs");
    const EditableMesh* tube = f.GetMesh(mesh);
    for (uint32_t a = 0; a < tube->numAttributes; ++a) {
        const uint32_t id = tube->attributes[a].id;
        std::printf(" %s", id < uint32_t(zorvoShader::NumAttributes)
                               ? zorvoShader::attributeNames[id]
                               : "?");
    }
    std::printf(" (%u words a vertex), %u vertices, %u triangles\n", tube->stride,
                tube->numVertices, tube->numTriangles);

    // The base animation bends every joint above the base about z, out and back in two
    // seconds; the second one sways the chain about x once a second.
    f.baseAnimation = new Animation(ChainAnimation(
        2.0f, Vec<3>(0.0f, 0.0f, 1.0f), [](float t) { return 0.6f * std::sin(kPi * t / 2.0f); }));
    f.animations.push_back(new Animation(ChainAnimation(
        1.0f, Vec<3>(1.0f, 0.0f, 0.0f), [](float t) { return 0.3f * std::sin(2.0f * kPi * t); })));
    f.animationNames = {"sway"};
    return true;
}

// Writes the texture and the figure file below the file root.
bool WriteFiles() {
    const std::string ktx = CheckerKtx();
    const std::string texture = std::string(kTexturePath) + ".zori";
    if (!zorvoFios::MakeDir("textures/") ||
        !zorvoFios::Write(texture.c_str(), ktx.data(), uint32_t(ktx.size()), true))
        return Fail("cannot write the checkerboard");

    zorvoEditableFigure* f = zorvoResourceCreator::Instance().NewEditableFigure(kEditableName);
    if (!f) return Fail("the resource creator refused the editable figure");
    bool ok = BuildModel(*f);
    if (ok && !zorvoFios::MakeDir("figures/")) ok = Fail("cannot create figures/");
    // With the names block: the loaded figure answers joint, mesh and animation names.
    zorvoFigureExportConfigManager& options = zorvoFigureExportConfigManager::Instance();
    const bool names = options.ExportNames();
    options.SetOptionInt("EXPORT_NAMES", 1);
    if (ok && !f->SaveFigure(kFigurePath)) ok = Fail("SaveFigure failed");
    options.SetOptionInt("EXPORT_NAMES", names ? 1 : 0);
    if (ok) {
        std::printf("bender: saved %s.zorf (%d bytes) and %s (%zu bytes)\n", kFigurePath,
                    zorvoFios::Size((std::string(kFigurePath) + ".zorf").c_str()), texture.c_str(),
                    ktx.size());
    }
    f->DecReference();
    return ok;
}

struct Frame {
    std::vector<uint8_t> rgba; // GL order: bottom row first
    float lo[3], hi[3];        // the posed figure's world box
};

// One frame of the loaded figure at `seconds` of its base animation.
bool RenderFrame(zorvoFigure& figure, zorvoCamera& camera, zorvoEnvironmentSet& lights,
                 zorvoRenderTarget& target, float seconds, Frame& frame, Mat<4, 4>& viewProj) {
    zorvoRenderContext& rc = zorvoRenderContext::Instance();
    figure.SetEvalTime(seconds);
    rc.BeginScene(&target, kClear, true, true);
    camera.Render();
    viewProj = rc.GetRenderViewProjectionMatrix();
    lights.Render();
    rc.BeginPass(2); // the opaque pass
    figure.Pose();
    figure.Render();
    rc.EndScene();
    figure.CalcAABBox(-1, frame.lo, frame.hi, 1);
    frame.rgba.assign(size_t(kFrameWidth) * kFrameHeight * 4, 0);
    return target.ReadColorBufferImage(frame.rgba.data(), 0, 0, -1, -1);
}

// Pixels whose colour is not the clear colour (one step of rounding allowed).
int CountDrawn(const Frame& frame) {
    int clear[3];
    for (int c = 0; c < 3; ++c) clear[c] = int(std::lround(kClear[c] * 255.0f));
    int drawn = 0;
    for (size_t i = 0; i < frame.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(int(frame.rgba[i + size_t(c)]) - clear[c]) > 1) {
                ++drawn;
                break;
            }
        }
    }
    return drawn;
}

// The pixel rectangle [x0, x1) x [y0, y1) (GL rows) covering both frames' boxes projected by
// `viewProj`; the whole frame when a corner lies behind the camera.
void ProjectedBox(const Frame& a, const Frame& b, const Mat<4, 4>& viewProj, int& x0, int& y0,
                  int& x1, int& y1) {
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    bool behind = false;
    for (const Frame* f : {&a, &b}) {
        for (int corner = 0; corner < 8; ++corner) {
            const Vec<4> p((corner & 1) ? f->hi[0] : f->lo[0], (corner & 2) ? f->hi[1] : f->lo[1],
                           (corner & 4) ? f->hi[2] : f->lo[2], 1.0f);
            const Vec<4> clip = viewProj * p;
            if (!(clip.w > 1e-6f)) {
                behind = true;
                continue;
            }
            const float px = (clip.x / clip.w * 0.5f + 0.5f) * float(kFrameWidth);
            const float py = (clip.y / clip.w * 0.5f + 0.5f) * float(kFrameHeight);
            lo[0] = std::min(lo[0], px), hi[0] = std::max(hi[0], px);
            lo[1] = std::min(lo[1], py), hi[1] = std::max(hi[1], py);
        }
    }
    if (behind) lo[0] = lo[1] = -1e30f, hi[0] = hi[1] = 1e30f;
    x0 = int(std::clamp(std::floor(lo[0]), 0.0f, float(kFrameWidth)));
    x1 = int(std::clamp(std::ceil(hi[0]), 0.0f, float(kFrameWidth)));
    y0 = int(std::clamp(std::floor(lo[1]), 0.0f, float(kFrameHeight)));
    y1 = int(std::clamp(std::ceil(hi[1]), 0.0f, float(kFrameHeight)));
}

// Both frames side by side, rows top first.
void Compose(const Frame& left, const Frame& right, BenderImage& image) {
    image.width = 2 * kFrameWidth;
    image.height = kFrameHeight;
    image.rgb.assign(size_t(image.width) * size_t(image.height) * 3, 0);
    for (int y = 0; y < kFrameHeight; ++y) {
        uint8_t* row = &image.rgb[size_t(kFrameHeight - 1 - y) * size_t(image.width) * 3];
        for (int side = 0; side < 2; ++side) {
            const Frame& frame = side ? right : left;
            for (int x = 0; x < kFrameWidth; ++x) {
                const uint8_t* p = &frame.rgba[(size_t(y) * kFrameWidth + size_t(x)) * 4];
                std::memcpy(row + (size_t(side) * kFrameWidth + size_t(x)) * 3, p, 3);
            }
        }
    }
}

struct Pieces {
    zorvoFigure* figure = nullptr;
    zorvoCamera* camera = nullptr;
    zorvoEnvironmentSet* lights = nullptr;
    zorvoTexture* frameTexture = nullptr;
    zorvoRenderTarget* target = nullptr;

    ~Pieces() {
        zorvoResource* owned[] = {target, frameTexture, lights, camera, figure};
        for (zorvoResource* resource : owned)
            if (resource) resource->DecReference();
        zorvoResourceManager::Instance().DeleteDaemon();
    }
};

bool RenderLoaded(BenderImage& image) {
    zorvoResourceCreator& creator = zorvoResourceCreator::Instance();
    Pieces p;
    p.figure = creator.NewFigure(kFigurePath);
    p.camera = creator.NewCamera("bender/eye");
    p.lights = creator.NewEnvironmentSet();
    p.frameTexture = creator.NewTexture(kFrameName, nullptr, kFrameWidth, kFrameHeight, GL_RGBA);
    p.target = p.frameTexture ? creator.NewRenderTarget(p.frameTexture, true, false) : nullptr;
    if (!p.figure || !p.camera || !p.lights || !p.frameTexture || !p.target)
        return Fail("the resource creator refused a piece of the scene");
    if (!p.figure->WaitBuild()) {
        std::printf("bender: %s: %s\n", kFigurePath, zorvo_errstr(p.figure->GetErrorCode()));
        return false;
    }
    const char* tip = p.figure->GetJointName(kJoints - 1);
    const char* further = p.figure->GetEmbeddedAnimationName(0);
    std::printf("bender: loaded %s: %d joints (the last \"%s\"), %u meshes, base animation %s, "
                "%d more (\"%s\")\n",
                kFigurePath, p.figure->NumJoints(), tip ? tip : "", p.figure->NumMeshes(),
                p.figure->GetBindedAnimator(AnimatorSlotBase) ? "bound" : "missing",
                p.figure->NumAnimations(), further ? further : "");

    // A cool ambient term and a warm key light from the upper front left.
    p.lights->SetAmbientSkyColor(Vec<3>(0.16f, 0.17f, 0.22f));
    p.lights->SetDirectionalLampColor(0, Vec<3>(1.0f, 0.95f, 0.85f));
    p.lights->SetDirectionalLampIntensity(0, 1.0f);
    p.lights->SetDirectionalLampDirection(0, Vec<3>(-0.45f, 0.6f, 0.65f));
    // In front of the chain, aimed at the middle of its bend.
    p.camera->SetPosition(Vec<3>(0.3f, 1.2f, 2.7f));
    p.camera->SetTarget(Vec<3>(-0.3f, 0.72f, 0.0f));
    p.camera->SetFieldOfView(40.0f);

    Frame frames[2];
    Mat<4, 4> viewProj;
    const float times[2] = {0.0f, 1.0f};
    for (int i = 0; i < 2; ++i) {
        if (!RenderFrame(*p.figure, *p.camera, *p.lights, *p.target, times[i], frames[i], viewProj))
            return Fail("cannot read the render target back");
    }
    Compose(frames[0], frames[1], image);

    const int drawn[2] = {CountDrawn(frames[0]), CountDrawn(frames[1])};
    int x0, y0, x1, y1;
    ProjectedBox(frames[0], frames[1], viewProj, x0, y0, x1, y1);
    int inside = 0, moved = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const size_t at = (size_t(y) * kFrameWidth + size_t(x)) * 4;
            ++inside;
            if (std::memcmp(&frames[0].rgba[at], &frames[1].rgba[at], 3) != 0) ++moved;
        }
    }
    const double share = inside ? 100.0 * moved / inside : 0.0;
    std::printf("bender: %d and %d pixels drawn; %d of %d pixels in the box [%d, %d) x [%d, %d) "
                "differ between 0 s and 1 s (%.1f %%)\n",
                drawn[0], drawn[1], moved, inside, x0, x1, y0, y1, share);
    if (drawn[0] == 0 || drawn[1] == 0) return Fail("the figure was not drawn");
    if (inside == 0 || moved * 20 < inside) return Fail("the figure did not move enough");
    return true;
}

} // namespace

bool RunBender(BenderImage& image) {
    image = BenderImage();
    bool ok = WriteFiles() && RenderLoaded(image);
    // Whatever the figure and the editable figure held (shaders, textures) goes with them.
    zorvoResourceManager& manager = zorvoResourceManager::Instance();
    manager.DeleteDaemon();
    const struct {
        const char* name;
        uint32_t type;
    } made[] = {
        {kEditableName, TypeFigure},         {kFigurePath, TypeFigure},
        {kTexturePath, TypeTexture},         {kFrameName, TypeTexture},
        {kFrameName, TypeRenderTarget},      {"bender/eye", TypeCamera},
        {"environmentset", TypeEnvironment},
    };
    for (const auto& key : made) {
        if (manager.GetResource(key.name, key.type, 1)) {
            std::printf("bender: %s is still registered\n", key.name);
            ok = false;
        }
    }
    return ok;
}

} // namespace demo
