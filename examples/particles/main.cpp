// 2D particle layers: a fountain of sparks and a fall of snow.
//
// A particle layer (`zorvoParticle`) draws a host's arrays of 2D positions and colours as
// camera-facing squares in one instanced draw, blurs them and composites them over the frame.
// The arrays stay the host's: here a small simulation moves the particles each frame, and the
// layer reads the arrays at its next Render. Layers draw in the transparent pass (pass filter 4),
// after whatever opaque scene the frame has, seen through the render context's view-projection
// (here of an orthographic camera) or a camera of their own (`SetCamera`).
//
// Headless, the program checks its last frame: sparks on the left, snow on the right, and the
// background above the fountain untouched. The exit status is 1 when the layers did not draw so.
#include <GL/gl.h>

#include <cstdio>
#include <random>
#include <vector>

#include <zorvo/zorvo.h>

#include "ExampleWindow.h"

using namespace zorvo;

namespace {

constexpr int kWidth = 640, kHeight = 480;
const Vec<4> kBackground(0.05f, 0.05f, 0.1f, 1.0f);

// One layer's particles: the arrays the layer draws, and the velocities the simulation keeps.
struct Particles {
    std::vector<b2Vec2> positions;
    std::vector<b2Color> colors;
    std::vector<b2Vec2> velocities;
    zorvoParticle* layer = nullptr;
};

std::mt19937 random(7); // seeded: every run draws the same frames
float Between(float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(random);
}

// A spark leaves the nozzle at (-3, -4) upwards; gravity brings it back. Warm colours.
void SpawnSpark(Particles& p, size_t i) {
    p.positions[i] = {-3.0f + Between(-0.1f, 0.1f), -4.0f};
    p.velocities[i] = {Between(-1.0f, 1.0f), Between(5.0f, 8.0f)};
    p.colors[i] = {255, uint8_t(Between(80, 200)), 40, 255};
}

// A snowflake starts somewhere above the right half and sinks, swaying. Pale blue.
void SpawnFlake(Particles& p, size_t i) {
    p.positions[i] = {Between(0.5f, 6.5f), Between(0.0f, 5.5f)};
    p.velocities[i] = {Between(-0.3f, 0.3f), Between(-1.5f, -0.5f)};
    p.colors[i] = {150, 190, 255, 200};
}

void Step(Particles& p, float seconds, float gravity, void (*spawn)(Particles&, size_t)) {
    for (size_t i = 0; i < p.positions.size(); ++i) {
        p.velocities[i].y -= gravity * seconds;
        p.positions[i].x += p.velocities[i].x * seconds;
        p.positions[i].y += p.velocities[i].y * seconds;
        if (p.positions[i].y < -5.0f) spawn(p, i); // left the bottom of the screen
    }
}

// A layer of `count` particles of `size` metres over arrays filled by `spawn`.
bool MakeLayer(Particles& p, int count, float size, void (*spawn)(Particles&, size_t)) {
    p.positions.resize(size_t(count));
    p.colors.resize(size_t(count));
    p.velocities.resize(size_t(count));
    for (size_t i = 0; i < size_t(count); ++i) spawn(p, i);
    // Scale 1: the layer's offscreen target has the window's size.
    p.layer = zorvoParticle::new_particle(p.positions.data(), p.colors.data(), count, size, 1.0f);
    return p.layer != nullptr;
}

// The share of the pixels of rows [y0, y1) and columns [x0, x1) (GL's rows: 0 at the bottom)
// whose colour `pick` accepts.
template <typename Pick>
double Share(const std::vector<uint8_t>& rgba, int x0, int x1, int y0, int y1, Pick pick) {
    int hits = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = &rgba[(size_t(y) * kWidth + size_t(x)) * 4];
            hits += pick(p[0], p[1], p[2]) ? 1 : 0;
        }
    return double(hits) / double((x1 - x0) * (y1 - y0));
}

} // namespace

int main() {
    zorvoApplication app;
    if (!examples::OpenWindow(app, kWidth, kHeight)) return 1;
    app.swap(); // the window's size reaches the screen record, which sizes the layers' targets

    // A 2D view: an orthographic camera at the origin, 10 m high (the ortho height is half of
    // it) and 13.3 m wide.
    zorvoCamera* camera = zorvoResourceCreator::Instance().NewCamera("particles/eye");
    if (camera) {
        camera->SetOrthographicProjection(true);
        camera->SetOrthoHeight(5.0f);
    }

    Particles sparks, snow;
    bool ok = camera && MakeLayer(sparks, 400, 0.08f, SpawnSpark) &&
              MakeLayer(snow, 400, 0.08f, SpawnFlake);
    // The fountain runs for three seconds first, so that sparks are at every height.
    for (int f = 0; f < 90; ++f) Step(sparks, 1.0f / 30.0f, 9.8f, SpawnSpark);
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight * 4);
    for (int f = 0; ok && f < 60; ++f) {
        if (!app.swap()) break;
        const float seconds = 1.0f / 30.0f; // fixed steps: the same picture on any machine
        Step(sparks, seconds, 9.8f, SpawnSpark);
        Step(snow, seconds, 0.0f, SpawnFlake);

        zorvoRenderContext& rc = zorvoRenderContext::Instance();
        rc.BeginScene(nullptr, kBackground, true, true);
        camera->Render();
        rc.BeginPass(4); // the transparent pass, where layers draw (an opaque scene would go first)
        // The layers read their arrays now: moved in place, they need nothing else (new arrays,
        // a new count or size would go to UpdateParticles first).
        sparks.layer->Render();
        snow.layer->Render();
        rc.EndScene();
        // The frame just drawn, before the next swap shows it.
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    }

    // Sparks (red over blue) fill part of the left half, snow (blue over red) part of the right,
    // and the top of the left quarter, above the fountain's highest spark, is the background.
    const double warm = Share(frame, 0, kWidth / 2, 0, kHeight,
                              [](int r, int, int b) { return r > 100 && r > b + 60; });
    const double cold = Share(frame, kWidth / 2, kWidth, 0, kHeight,
                              [](int r, int, int b) { return b > 100 && b > r + 30; });
    const double stray = Share(frame, 0, kWidth / 4, kHeight - 40, kHeight,
                               [](int r, int g, int b) { return r > 20 || g > 20 || b > 35; });
    std::printf("sparks cover %.1f %% of the left half, snow %.1f %% of the right; %.1f %% of the "
                "sky above the fountain is not the background\n",
                100 * warm, 100 * cold, 100 * stray);
    ok = ok && warm > 0.03 && cold > 0.03 && stray == 0.0;

    delete sparks.layer; // layers are not registered: the host deletes them, before the GL context
    delete snow.layer;
    if (camera) camera->DecReference();
    app.destroy();
    std::printf(ok ? "particles example done\n" : "particles example failed\n");
    return ok ? 0 : 1;
}
