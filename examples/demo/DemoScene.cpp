#include "DemoScene.h"

#include <GL/gl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DemoFigure.h"

namespace demo {
namespace {

using namespace zorvo;

constexpr const char* kFigureName = "scene/hero";
constexpr int32_t kCheckerSize = 64;
const Vec<4> kBackground(0.08f, 0.09f, 0.12f, 1.0f);

} // namespace

bool CreateScene(Scene& scene) {
    const std::string bytes = BuildDemoFigure();
    const std::string file = std::string(kFigureName) + ".zorf";
    if (!zorvoFios::MakeDir("scene/") ||
        !zorvoFios::Write(file.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()), true)) {
        std::printf("cannot write %s\n", file.c_str());
        return false;
    }
    std::printf("wrote %s (%zu bytes)\n", file.c_str(), bytes.size());

    zorvoResourceCreator& creator = zorvoResourceCreator::Instance();
    // Registered before the figure builds, so the figure's build finds and shares it.
    const std::vector<uint8_t> pixels = CheckerPixels(kCheckerSize, 8);
    scene.checker =
        creator.NewTexture(kCheckerTexture, pixels.data(), kCheckerSize, kCheckerSize, GL_RGB);
    scene.figure = creator.NewFigure(kFigureName);
    scene.lights = creator.NewEnvironmentSet();
    scene.camera = creator.NewCamera("demo/eye");
    scene.showcase = creator.NewShowcase();
    if (!scene.checker || !scene.figure || !scene.lights || !scene.camera || !scene.showcase) {
        std::printf("the resource creator refused a piece of the scene\n");
        return false;
    }
    if (!scene.figure->WaitBuild()) {
        std::printf("%s: %s\n", kFigureName, zorvo_errstr(scene.figure->GetErrorCode()));
        return false;
    }
    std::printf("figure %s: %d joints, %u meshes, base animation %s\n", kFigureName,
                scene.figure->NumJoints(), scene.figure->NumMeshes(),
                scene.figure->GetBindedAnimator(AnimatorSlotBase) ? "bound" : "missing");

    // A dim blue ambient, a warm key light from the upper left front and a red point lamp at
    // the right front.
    zorvoEnvironmentSet& lights = *scene.lights;
    lights.SetAmbientSkyColor(Vec<3>(0.12f, 0.13f, 0.18f));
    lights.SetDirectionalLampColor(0, Vec<3>(1.0f, 0.95f, 0.85f));
    lights.SetDirectionalLampIntensity(0, 0.9f);
    lights.SetDirectionalLampDirection(0, Vec<3>(-0.45f, 0.6f, 0.65f));
    lights.SetPointLampColor(0, Vec<3>(1.0f, 0.25f, 0.15f));
    lights.SetPointLampIntensity(0, 1.2f);
    lights.SetPointLampPosition(0, Vec<3>(1.4f, 1.3f, 1.2f));
    lights.SetPointLampRange(0, 3.0f);

    // A new camera looks down -z from the origin; move it back and up, and aim at the figure.
    scene.camera->SetPosition(Vec<3>(0.0f, 1.4f, 3.6f));
    scene.camera->SetTarget(Vec<3>(0.0f, 0.8f, 0.0f));
    scene.camera->SetFieldOfView(40.0f);

    scene.showcase->Add(scene.lights, 0.0f);
    scene.showcase->Add(scene.figure, 0.0f);
    return true;
}

void DrawScene(Scene& scene, float elapsed) {
    scene.seconds += elapsed;
    scene.figure->Step(elapsed);
    zorvoRenderContext& rc = zorvoRenderContext::Instance();
    rc.BeginScene(nullptr, kBackground, true, true);
    scene.camera->Render();
    scene.showcase->Update(elapsed);
    scene.showcase->Render();
    rc.EndScene();
}

void ReleaseScene(Scene& scene) {
    // The showcase holds its own references on the set and the figure; the figure holds the
    // texture. Each goes when its last holder has let go.
    zorvoResource* owned[] = {scene.showcase, scene.camera, scene.lights, scene.figure,
                              scene.checker};
    for (zorvoResource* resource : owned)
        if (resource) resource->DecReference();
    scene = Scene();
}

} // namespace demo
