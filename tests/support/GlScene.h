#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zorvo/core/Vec.h>

namespace zorvo {
class zorvoDrawable;
}

namespace zorvo::test {

// The engine set-up that a rendering test runs on: the shared GL context, the resource manager,
// the file root, the render context and the shader cache, made in that order by Begin and undone
// by End (or the destructor). A fixture holds one, calls Begin in SetUp and End in TearDown after
// deleting what it made on top; a test body may hold one for itself.
class GlScene {
public:
    struct Options {
        // Ensures the shared GL context (a fatal failure without one), drains GL's errors once
        // everything is made, and expects none at the end. Off for tests that run without an X
        // server: no context is made, and the render context sends nothing to GL.
        bool gl = true;
        // The file root; empty leaves it as it is. (Its initialiser lets a designated
        // initialiser leave it out without a missing-initializer warning.)
        std::string root{};
        bool renderContext = true;
        // The folder the shader cache reads (nothing is saved); nullptr leaves the cache alone.
        const char* shaderCache = nullptr;
    };

    GlScene() = default;
    ~GlScene();
    GlScene(const GlScene&) = delete;
    GlScene& operator=(const GlScene&) = delete;

    // A step that fails is a fatal failure: call it in ASSERT_NO_FATAL_FAILURE.
    void Begin(const Options& options);
    // Turns the shader cache off, then deletes the manager's unused resources, the render
    // context and the manager. Only what Begin made is undone; a second call does nothing.
    void End();

    // Poses and renders the drawable into a fresh size x size RGBA target cleared to `clear`,
    // with the pass filter, through the current render context; the target's pixels.
    static std::vector<uint8_t> DrawPixels(zorvoDrawable* drawable, int size, uint32_t passFilter,
                                           const Vec<4>& clear);

private:
    bool gl_ = false;
    bool manager_ = false;
    bool renderContext_ = false;
    bool shaderCache_ = false;
};

} // namespace zorvo::test
