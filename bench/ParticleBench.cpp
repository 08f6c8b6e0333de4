/*
 * Measures how fast a particle layer is drawn at 10,000, 100,000 and 1,000,000 particles. The
 * first run creates a hidden window, a GL context and an offscreen colour target, which later runs
 * reuse. Each run stops early if that setup failed; otherwise it fills pseudo-random positions and
 * colours, creates a layer, draws one untimed frame and then times the rest.
 */
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/scene/zorvoParticle.h>

namespace {

using namespace zorvo;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A hidden window with a current GL 3.3 core context, a render context and a 1280 x 720 colour
// target to composite into; made once for the process.
struct ParticleScene {
    bool ok = false;
    const char* reason = "";
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GLuint frameBuffer = 0;
    GLuint texture = 0;

    // Every early return leaves ok false and reason set, which the benchmark reports as its error.
    // The order is fixed: the context must be current before glewInit, and glewInit must load the
    // entry points before the framebuffer calls.
    ParticleScene() {
        // The final 0 keeps a driver already chosen in the environment; SDL reads the variable in
        // SDL_Init, so it is set first.
        setenv("SDL_VIDEODRIVER", "x11", 0);
        if (SDL_Init(SDL_INIT_VIDEO) < 0) {
            reason = "SDL_Init failed (no display?)";
            return;
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("zorvo-bench", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 64,
                                  64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) {
            reason = "SDL_CreateWindow failed";
            return;
        }
        context = SDL_GL_CreateContext(window);
        if (!context) {
            reason = "SDL_GL_CreateContext failed";
            return;
        }
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK) {
            reason = "glewInit failed";
            return;
        }
        // glewInit can leave an error flag behind on a core context; clearing it here keeps it out
        // of the check at the end of the benchmark.
        while (glGetError() != GL_NO_ERROR) {}
        zorvoRenderContext::New(CurrentContextDeviceContext());
        zorvoRenderContext::Instance().BeginPass(4);
        // The screen size follows the offscreen texture, not the 64 x 64 window.
        zorvoSystemInfo::Instance().SetDeviceScreen(kWidth, kHeight);
        glGenFramebuffers(1, &frameBuffer);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (!ok) reason = "incomplete framebuffer";
    }
};

// Built on the first call and kept, so a failed setup is not retried and skips the later runs as
// well.
ParticleScene& Scene() {
    static ParticleScene scene;
    return scene;
}

// Particles per second through one frame of the layer: upload of positions and colours, the
// instanced draw, the blur and the composite, finished on the GPU (glFinish) each frame.
void BM_ParticleFrame(benchmark::State& state) {
    ParticleScene& scene = Scene();
    if (!scene.ok) {
        state.SkipWithError(scene.reason);
        return;
    }
    const int32_t count = static_cast<int32_t>(state.range(0));
    std::vector<b2Vec2> positions(static_cast<size_t>(count));
    std::vector<b2Color> colors(static_cast<size_t>(count));
    uint32_t seed = 12345;
    auto next = [&seed]() {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives every run the same
        // sequence.
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int32_t i = 0; i < count; ++i) {
        // Maps 0..19999 to -1.0..0.9999 on both axes; a remainder of 5000 gives 0.5 - 1 = -0.5.
        positions[size_t(i)] = {float(next() % 20000) / 10000.0f - 1.0f,
                                float(next() % 20000) / 10000.0f - 1.0f};
        const uint32_t c = next();
        colors[size_t(i)] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 200};
    }
    zorvoParticle* layer =
        zorvoParticle::new_particle(positions.data(), colors.data(), count, 0.004f, 1.0f);
    if (!layer) {
        state.SkipWithError("no layer");
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, scene.frameBuffer);
    layer->Render(); // warm the driver's program and buffer paths
    // Waits for the warm-up frame, so its GPU work does not spill into the first timed iteration.
    glFinish();
    for (auto _ : state) {
        // The host moves its particles every frame.
        positions[0].x = -positions[0].x;
        layer->Render();
        glFinish();
    }
    delete layer;
    // GL keeps an error flag until it is read, so one check after the loop covers all the frames.
    if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["particles"] = double(count);
}
// Wall-clock time is used because the thread may spend much of glFinish waiting for the GPU, which
// CPU time would miss.
BENCHMARK(BM_ParticleFrame)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
