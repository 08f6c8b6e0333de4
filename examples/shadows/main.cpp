// A render target with shadows: a box floats over a floor and casts its shadow on it, all drawn
// into a render target whose pixels the program reads back.
//
// Shadows take two scenes a frame, each drawn into a render target (`NewRenderTarget` over a
// texture): the shadow map, then the picture.
//  1. The shadow map: a light camera, placed where the lamp is, fits the shadow matrix
//     (LightViewProj) around what the eye sees (`RenderShadowView`). The casters are drawn seen
//     through that matrix, on white, in a colour without red: the map's red channel is 1 where
//     light reaches and 0 where a caster stands in its way.
//  2. The picture: with the map on the shadow sampler's texture unit, every material that
//     receives shadows (its shader descriptor's feature word 2, bit 7) looks its point up in the
//     map and blends towards the shadow colour where the map is dark.
// Headless, the program reads the picture back and checks that the floor where the box's shadow
// falls is darker than the floor in the light. The exit status is 1 when it is not.
#include <cstdio>
#include <vector>

#include <zorvo/zorvo.h>

#include "ExampleShapes.h"
#include "ExampleWindow.h"

using namespace zorvo;

namespace {

constexpr int kWidth = 320, kHeight = 240; // the picture; the window only holds the GL context
constexpr int kMapSize = 512;
const Vec<3> kLamp(-3.0f, 8.0f, -2.0f); // the lamp's position (a directional lamp from there)
const Vec<3> kBoxCentre(0.0f, 1.2f, 0.0f);

// What the example makes, each with one reference of its own.
struct Scene {
    // What is drawn: a floor, a box above it and the lamp that lights them.
    zorvoFigure *floor = nullptr, *box = nullptr;
    zorvoEnvironmentSet* lights = nullptr;
    // Who looks: the eye, and the light camera from which the shadow matrix is fitted.
    zorvoCamera *eye = nullptr, *light = nullptr;
    // What each scene draws: the casters (the box) into the map, everything into the picture.
    zorvoShowcase *casters = nullptr, *all = nullptr;
    // Where they are drawn: the map with its texture, the picture.
    zorvoTexture* mapTexture = nullptr;
    zorvoRenderTarget* map = nullptr;
    zorvoRenderTarget* picture = nullptr;
};

// A colour texture of the given size (its pixels zero) and a render target drawing into it.
zorvoRenderTarget* NewTarget(const char* name, int width, int height, bool depth,
                             zorvoTexture*& texture) {
    zorvoResourceCreator& creator = zorvoResourceCreator::Instance();
    texture = creator.NewTexture(name, nullptr, width, height, 0x1908 /* GL_RGBA */);
    return texture ? creator.NewRenderTarget(texture, depth, false) : nullptr;
}

bool MakeScene(Scene& s) {
    zorvoResourceCreator& creator = zorvoResourceCreator::Instance();
    // A grey floor, 6 m square, that receives shadows, its top at y = 0; a teal box (no red:
    // black in the shadow map) floating above it.
    s.floor =
        examples::LoadBox("figures/floor", {{3.0f, 0.05f, 3.0f}, {0.8f, 0.8f, 0.8f, 1}, true});
    s.box = examples::LoadBox("figures/box", {{0.3f, 0.3f, 0.3f}, {0.0f, 0.7f, 0.6f, 1}, false});
    s.eye = creator.NewCamera("shadows/eye");
    s.light = creator.NewCamera("shadows/light");
    s.lights = creator.NewEnvironmentSet();
    s.casters = creator.NewShowcase();
    s.all = creator.NewShowcase();
    zorvoTexture* pictureTexture = nullptr;
    s.map = NewTarget("shadows/map", kMapSize, kMapSize, false, s.mapTexture);
    s.picture = NewTarget("shadows/picture", kWidth, kHeight, true, pictureTexture);
    if (pictureTexture) pictureTexture->DecReference(); // the target holds it
    if (!s.floor || !s.box || !s.eye || !s.light || !s.lights || !s.casters || !s.all || !s.map ||
        !s.picture)
        return false;

    s.floor->SetPosition(Vec<3>(0.0f, -0.1f, 0.0f));
    s.box->SetPosition(kBoxCentre - Vec<3>(0.0f, 0.3f, 0.0f)); // a box's origin is its bottom
    s.lights->SetAmbientSkyColor(Vec<3>(0.25f, 0.25f, 0.25f));
    s.lights->SetDirectionalLampColor(0, Vec<3>(1.0f, 1.0f, 1.0f));
    s.lights->SetDirectionalLampDirection(0, kLamp); // towards the lamp
    s.eye->SetPosition(Vec<3>(0.0f, 3.0f, 6.0f));
    s.eye->SetTarget(Vec<3>(0.0f, 0.5f, 0.0f));
    // The light camera looks from the lamp at the scene; its near and far distances bound the
    // fitted shadow matrix (to half the far distance from the eye).
    s.light->SetPosition(kLamp);
    s.light->SetTarget(Vec<3>(0.0f, 0.0f, 0.0f));
    s.light->SetNearPlane(1.0f);
    s.light->SetFarPlane(20.0f);

    s.casters->Add(s.lights, 0.0f);
    s.casters->Add(s.box, 0.0f);
    s.all->Add(s.lights, 0.0f);
    s.all->Add(s.floor, 0.0f);
    s.all->Add(s.box, 0.0f);
    return true;
}

void DrawFrame(Scene& s) {
    zorvoRenderContext& rc = zorvoRenderContext::Instance();
    // 1. The shadow map. RenderShadowView renders the eye (the fit needs its view), then fits
    // LightViewProj; the casters are drawn through that matrix (the render context keeps it
    // transposed, as the shaders take it).
    rc.BeginScene(s.map, Vec<4>(1.0f, 1.0f, 1.0f, 1.0f), true, true);
    s.light->RenderShadowView(s.eye);
    const auto* lightViewProj = static_cast<const Mat<4, 4>*>(
        zorvoRenderContext::GetShaderParameterInfoByKey(SPK_LightViewProj)->value);
    rc.SetViewProjection(Mat<4, 4>::IdentityMat(), lightViewProj->Transpose());
    s.casters->Update(0.0f);
    s.casters->Render();
    rc.EndScene();

    // 2. The picture, with the map bound on the unit of the render context's shadow sampler
    // (the value of the global parameter ShadowSampler).
    Sampler shadow = *static_cast<const Sampler*>(
        zorvoRenderContext::GetShaderParameterInfoByKey(SPK_ShadowSampler)->value);
    shadow.texture = s.mapTexture;
    rc.SetActiveSampler(shadow);
    rc.BeginScene(s.picture, Vec<4>(0.3f, 0.4f, 0.6f, 1.0f), true, true);
    s.eye->Render();
    s.all->Update(0.0f);
    s.all->Render();
    rc.EndScene();
}

void ReleaseScene(Scene& s) {
    zorvoResource* owned[] = {s.picture, s.map,   s.mapTexture, s.all, s.casters,
                              s.lights,  s.light, s.eye,        s.box, s.floor};
    for (zorvoResource* resource : owned)
        if (resource) resource->DecReference();
}

// The picture's pixel where the eye sees the world point `p` (rows from the bottom, as GL reads
// them), and its brightness (the sum of red, green and blue).
int Brightness(const std::vector<uint8_t>& rgba, const Vec<3>& p, const Mat<4, 4>& viewProj) {
    const Vec<4> clip = viewProj * Vec<4>(p.x, p.y, p.z, 1.0f);
    const int x = int((clip.x / clip.w * 0.5f + 0.5f) * kWidth);
    const int y = int((clip.y / clip.w * 0.5f + 0.5f) * kHeight);
    if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return -1;
    const uint8_t* pixel = &rgba[(size_t(y) * kWidth + size_t(x)) * 4];
    return pixel[0] + pixel[1] + pixel[2];
}

} // namespace

int main() {
    zorvoApplication app;
    // The window's aspect is the picture's: projections take theirs from the screen record.
    if (!examples::OpenWindow(app, 640, 480)) return 1;

    Scene scene;
    bool ok = MakeScene(scene);
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
    for (int frame = 0; ok && frame < 3; ++frame) {
        ok = app.swap();
        if (ok) DrawFrame(scene);
    }
    ok = ok && scene.picture->ReadColorBufferImage(picture.data(), 0, 0, -1, -1);

    // Where the lamp's ray through the box's centre meets the floor (y = 0) lies the middle of
    // the shadow; the floor at the front left, towards the lamp's side, is in the light.
    const Vec<3> ray = kBoxCentre - kLamp;
    const Vec<3> shadowed = kBoxCentre + ray * (kBoxCentre.y / -ray.y);
    const Vec<3> lit(-1.5f, 0.0f, 1.5f);
    const Mat<4, 4>& viewProj = zorvoRenderContext::Instance().GetRenderViewProjectionMatrix();
    const int dark = Brightness(picture, shadowed, viewProj);
    const int bright = Brightness(picture, lit, viewProj);
    std::printf("the floor in the shadow (%.2f, 0, %.2f): %d, in the light: %d\n", shadowed.x,
                shadowed.z, dark, bright);
    ok = ok && dark >= 0 && bright > 150 && dark < bright / 2;

    ReleaseScene(scene);
    app.destroy();
    std::printf(ok ? "shadows example done\n" : "shadows example failed\n");
    return ok ? 0 : 1;
}
