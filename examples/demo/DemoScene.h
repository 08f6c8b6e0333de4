#pragma once

#include <zorvo/zorvo.h>

namespace demo {

// The demo's scene, every piece made through the resource creator. The host owns one reference
// on each (the results of the creator's misses) and gives them back in ReleaseScene.
struct Scene {
    zorvo::zorvoTexture* checker = nullptr;
    zorvo::zorvoFigure* figure = nullptr;
    zorvo::zorvoEnvironmentSet* lights = nullptr;
    zorvo::zorvoCamera* camera = nullptr;
    zorvo::zorvoShowcase* showcase = nullptr;
    float seconds = 0.0f;
};

// Writes the figure into the file root (below "scene/") and makes the scene: the checker texture
// from raw pixels, the figure (its build runs on the builder thread), an environment set with
// one directional and one point lamp, a camera looking at the figure, and a showcase holding
// the set and the figure. Needs the application's singletons; false (reason printed) on failure.
bool CreateScene(Scene& scene);

// One frame: steps the figure's animation by `elapsed` seconds, begins a scene on the window,
// renders the camera, poses and draws the showcase and ends the scene.
void DrawScene(Scene& scene, float elapsed);

// Drops the host's references; the frame updates that follow delete what nothing else holds.
void ReleaseScene(Scene& scene);

} // namespace demo
