// labels: gl
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zorvo/core/NameHash.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/platform/zorvoPlatformDeviceContext.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/zorvoRenderContext.h>
#include <zorvo/render/zorvoTexture.h>
#include <zorvo/scene/zorvoCamera.h>
#include <zorvo/scene/zorvoFigure.h>
#include <zorvo/scene/zorvoParticle.h>
#include <zorvo/ogl/GLError.h>

#include "support/GlScene.h"

// Draws particle layers into a 64 x 64 offscreen canvas and checks the result by reading pixels,
// depth and GL state back. The fixture starts a GL scene, puts the render context on pass 4 and
// sets the device screen to the canvas size; a test then makes a layer, clears the canvas, renders
// and compares. Layers and canvas are released before the scene ends, because their destructors
// need the GL objects' context. The last two tests form a pair: the parent starts this same binary
// again with a changed environment, and the child repeats a draw with the GL extension hidden.
extern char** environ;

namespace {

using namespace zorvo;

// Side of both the canvas and the device screen, so a layer of scale 1 gets a full target as large
// as the canvas. The tests hard-code pixels such as 48 and 16 that follow from 64.
constexpr int kSize = 64;
// Set to 1 only in the spawned child's environment. Both fallback tests read it: the parent's half
// skips when it is set, the child's half when it is not.
constexpr char kChildVariable[] = "ZORVO_PARTICLE_FALLBACK_CHILD";

using Pixel = std::array<int, 4>;

// The colour target the layers composite into: 64 x 64 RGBA with a depth buffer, as a scene's
// render target would be.
class Canvas {
public:
    // Needs a current GL context, and leaves the new framebuffer bound with the viewport set to
    // its full size.
    Canvas() {
        glGenFramebuffers(1, &frameBuffer);
        glGenTextures(1, &texture);
        glGenRenderbuffers(1, &depth);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        // The default minifying filter expects mipmaps; with level 0 alone the texture would be
        // incomplete for sampling.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kSize, kSize);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        // Fatal gtest assertions cannot be used in a constructor, so the result is kept here for
        // the caller to assert before drawing.
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glViewport(0, 0, kSize, kSize);
    }
    // A copy would own the same GL names and delete them a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas() {
        // Deleting the objects takes the GL context they were made in, so a canvas has to be
        // destroyed before the scene ends.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &frameBuffer);
        glDeleteTextures(1, &texture);
        glDeleteRenderbuffers(1, &depth);
    }

    // Binds the canvas and clears it to `r, g, b, a` (0-255) and the depth to `z`.
    void Clear(int r, int g, int b, int a = 255, float z = 1.0f) {
        // glClear obeys the scissor box and the depth write mask, so the scissor test must be off
        // and depth writes on for the whole canvas to be cleared. The viewport does not affect the
        // clear; it is set for the draw that follows.
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glViewport(0, 0, kSize, kSize);
        glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
        glClearDepth(z);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Reads the canvas as RGBA bytes with the bottom row first, so pixel (x, y) starts at (y * 64
    // + x) * 4; (48, 48) starts at byte 12480. Only the read binding is changed and put back, so
    // the draw binding stays as the test or the layer left it.
    std::vector<uint8_t> Pixels() const {
        std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4, 0);
        GLint bound = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(bound));
        return pixels;
    }

    // Reads back the full canvas on each call, so loops over many pixels use Pixels() once
    // instead. Both coordinates must lie in 0 to 63.
    Pixel At(int x, int y) const {
        const std::vector<uint8_t> p = Pixels();
        const size_t i = (size_t(y) * kSize + x) * 4;
        return {p[i], p[i + 1], p[i + 2], p[i + 3]};
    }

    float DepthAt(int x, int y) const {
        // Depth values lie in 0 to 1, so if the read fails the -1 remains and cannot pass for a
        // real depth.
        float z = -1.0f;
        GLint bound = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &bound);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer);
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(bound));
        return z;
    }

    GLuint frameBuffer = 0;
    GLuint texture = 0;
    GLuint depth = 0;
    bool complete = false;
};

// Compares red, green and blue, each within the inclusive tolerance that absorbs 8-bit rounding
// and blur. Alpha is ignored; tests that care about it compare whole pixels instead.
bool Near(const Pixel& p, int r, int g, int b, int tolerance) {
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
           std::abs(p[2] - b) <= tolerance;
}

std::string Show(const Pixel& p) {
    std::ostringstream out;
    out << "(" << p[0] << ", " << p[1] << ", " << p[2] << ", " << p[3] << ")";
    return out.str();
}

// Pixels of row `y` whose red channel is above half.
int RedRun(const Canvas& canvas, int y) {
    // Counts over the whole row without checking that the pixels touch, so the result is a width
    // only when the row holds a single red shape.
    const std::vector<uint8_t> p = canvas.Pixels();
    int n = 0;
    for (int x = 0; x < kSize; ++x) {
        if (p[(size_t(y) * kSize + x) * 4] > 127) ++n;
    }
    return n;
}

// The lines "Vertex ...", "Fragment ..." or "Program ..." of a captured log.
std::vector<std::string> ShaderLogLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match only at the start of the line, so a line that merely
        // contains one of these words further on is not taken.
        if (line.rfind("Vertex ", 0) == 0 || line.rfind("Fragment ", 0) == 0 ||
            line.rfind("Program ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

bool Linked(GLuint program) {
    // Asking for the link status of a name that is not a program would raise a GL error, so such
    // names are turned away first.
    if (program == 0 || !glIsProgram(program)) return false;
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

void DrainGLErrors() {
    // glGetError hands out one recorded error per call, hence the loop. The limit of 32 ends it
    // even if errors keep coming, as they can without a usable context.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {}
}

// gtest builds a new fixture for each test, so layers, canvas and scene are not shared between
// tests.
class ParticleTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside Begin would only return from Begin; the wrapper makes it stop
        // SetUp as well, before any GL call below. TearDown still runs after that.
        ASSERT_NO_FATAL_FAILURE(scene.Begin({}));
        rc = zorvoRenderContext::InstancePtr();
        rc->BeginPass(4);
        zorvoSystemInfo& screen = zorvoSystemInfo::Instance();
        // The whole singleton is copied and put back in TearDown, so the small screen does not
        // carry over into other tests.
        savedScreen = screen;
        // Has to happen before a layer is made, since a layer sizes its full target from the
        // device screen when it is constructed.
        screen.SetDeviceScreen(kSize, kSize);
        // Errors left over from setting up the context would otherwise be read as the test's own.
        DrainGLErrors();
        canvas = std::make_unique<Canvas>();
        ASSERT_TRUE(canvas->complete);
    }
    void TearDown() override {
        if (!GLEntryPointsLoaded()) return; // no GL context: SetUp stopped before making anything
        // Layers go first, because their destructors delete GL objects only while a render context
        // exists. The canvas follows, and the scene ends last.
        layers.clear();
        canvas.reset();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        zorvoSystemInfo::Instance() = savedScreen;
        scene.End();
    }

    // A layer over the test's own arrays, deleted at the end of the test (before the render
    // context goes).
    zorvoParticle* Layer(const std::vector<b2Vec2>& positions, const std::vector<b2Color>& colors,
                         float size, float scale = 1.0f) {
        // The arrays are passed as raw pointers, so a test keeps its vectors in scope until its
        // last Render. A null result can be stored as well, since unique_ptr deletes nothing for
        // it.
        zorvoParticle* layer = zorvoParticle::new_particle(positions.data(), colors.data(),
                                                           int32_t(positions.size()), size, scale);
        layers.emplace_back(layer);
        return layer;
    }

    test::GlScene scene;
    zorvoRenderContext* rc = nullptr;
    // Initialised here as well as in SetUp, so TearDown has real values to put back even if SetUp
    // stops before taking its copy.
    zorvoSystemInfo savedScreen = zorvoSystemInfo::Instance();
    std::unique_ptr<Canvas> canvas;
    // Owns its layers. A test that deletes a layer itself must create it without Layer(), or it
    // would be deleted twice.
    std::vector<std::unique_ptr<zorvoParticle>> layers;
};

// A red square at (0.5, 0.5) of half-size 0.25 covers pixels 40 to 55 of the 64 x 64 canvas.
TEST_F(ParticleTest, ParticleLandsWhereTheViewProjectionPutsIt) {
    // The centre falls at (0.5 + 1) / 2 * 64 = 48, and the half-size spans 0.25 * 32 = 8 pixels on
    // each side, which gives 40 to 55.
    const std::vector<b2Vec2> positions{{0.5f, 0.5f}};
    const std::vector<b2Color> colors{{255, 0, 0, 255}};
    zorvoParticle* layer = Layer(positions, colors, 0.25f);
    ASSERT_NE(layer, nullptr);
    canvas->Clear(0, 0, 0);
    layer->Render();
    EXPECT_TRUE(Near(canvas->At(48, 48), 255, 0, 0, 2)) << Show(canvas->At(48, 48));
    // These three points are the centres of the other quadrants, so a flipped x or y axis shows up
    // here.
    EXPECT_EQ(canvas->At(16, 16), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(canvas->At(48, 16), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(canvas->At(16, 48), (Pixel{0, 0, 0, 255}));
    // The square's extent: 16 pixels, give or take the blur at its edges.
    EXPECT_NEAR(RedRun(*canvas, 48), 16, 2);
}

// A particle at the origin of size 1 under the identity view-projection covers the whole
// target; the composite blends its colour by its alpha over the canvas, and the blur leaves a
// uniform field as it is.
TEST_F(ParticleTest, CoveringParticleCompositesItsColourByItsAlpha) {
    struct Case {
        b2Color color;
        int background[3];
        int expected[3];
        int tolerance;
    };
    // Expected values follow colour * alpha + background * (1 - alpha). In the last case red gives
    // 255 * 128 / 255 = 128 and the blue background keeps 255 * 127 / 255 = 127. Half-transparent
    // cases get a tolerance of 2 for the extra rounding.
    const Case cases[] = {
        {{0, 255, 0, 255}, {0, 0, 0}, {0, 255, 0}, 1},
        {{0, 0, 255, 128}, {0, 0, 0}, {0, 0, 128}, 2},
        {{200, 100, 50, 255}, {0, 0, 0}, {200, 100, 50}, 1},
        {{255, 255, 255, 0}, {30, 60, 90}, {30, 60, 90}, 1},
        {{255, 0, 0, 128}, {0, 0, 255}, {128, 0, 127}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << int(c.color.r) << " " << int(c.color.g)
                                        << " " << int(c.color.b) << " " << int(c.color.a));
        const std::vector<b2Vec2> positions{{0.0f, 0.0f}};
        const std::vector<b2Color> colors{c.color};
        zorvoParticle* layer = Layer(positions, colors, 1.0f);
        canvas->Clear(c.background[0], c.background[1], c.background[2]);
        layer->Render();
        const std::vector<uint8_t> p = canvas->Pixels();
        int wrong = 0;
        for (size_t i = 0; i < p.size(); i += 4) {
            const Pixel pixel{p[i], p[i + 1], p[i + 2], p[i + 3]};
            if (!Near(pixel, c.expected[0], c.expected[1], c.expected[2], c.tolerance)) {
                // Only the first bad pixel is printed, to keep a failure readable; the check after
                // the loop reports how many of the 4096 were wrong. The index printed is y * 64 +
                // x.
                if (wrong++ == 0) ADD_FAILURE() << "pixel " << i / 4 << " " << Show(pixel);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Only the transparent pass (filter 4) draws; so does nothing without arrays or with a count
// of 0 or less.
TEST_F(ParticleTest, OtherPassesAndEmptyFieldsLeaveTheImageAlone) {
    const std::vector<b2Vec2> positions{{0.0f, 0.0f}};
    const std::vector<b2Color> colors{{255, 0, 0, 255}};
    zorvoParticle* layer = Layer(positions, colors, 1.0f);
    canvas->Clear(10, 20, 30);
    const std::vector<uint8_t> before = canvas->Pixels();
    // The value 6 contains the bit of 4, so a layer that tested that bit instead of comparing the
    // whole filter would draw here and fail.
    for (uint32_t pass : {2u, 6u, 0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        rc->BeginPass(pass);
        layer->Render();
        EXPECT_TRUE(canvas->Pixels() == before);
    }
    // Back on the drawing pass, so that a blank result below comes from the arguments and not from
    // the filter.
    rc->BeginPass(4);
    struct Case {
        const char* what;
        const b2Vec2* positions;
        const b2Color* colors;
        int32_t count;
    };
    // Each case spoils one argument and keeps the others valid, so each check in the layer is
    // exercised alone.
    const Case cases[] = {
        {"null positions", nullptr, colors.data(), 1},
        {"null colours", positions.data(), nullptr, 1},
        {"count 0", positions.data(), colors.data(), 0},
        {"count -5", positions.data(), colors.data(), -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        layer->UpdateParticles(c.positions, c.colors, c.count, 1.0f);
        layer->Render();
        EXPECT_TRUE(canvas->Pixels() == before);
    }
    // A default layer has nothing to draw either.
    zorvoParticle* empty = new zorvoParticle();
    layers.emplace_back(empty);
    EXPECT_EQ(empty->GetParticleCount(), 0);
    EXPECT_EQ(empty->GetParticleSize(), -1.0f);
    empty->Render();
    EXPECT_TRUE(canvas->Pixels() == before);
    // The same layer with its arrays back draws.
    layer->UpdateParticles(positions.data(), colors.data(), 1, 1.0f);
    layer->Render();
    // Shows that the earlier blank results came from the bad arguments and did not leave the layer
    // unable to draw.
    EXPECT_TRUE(Near(canvas->At(32, 32), 255, 0, 0, 1)) << Show(canvas->At(32, 32));
}

// With a camera, the particles go through the camera's projection and its screen matrix scaled
// by the pixels per metre: a pixels-per-metre of 2 doubles the covered extent.
TEST_F(ParticleTest, PixelsPerMetreScaleTheCameraPath) {
    // The camera is a local, while the layer lives until TearDown. The test therefore clears the
    // layer's camera pointer before returning.
    zorvoCamera camera("particle-camera");
    camera.SetOrthographicProjection(true);
    // With this height the canvas spans 2 units, so a half-size of 0.25 covers 0.5 / 2 * 64 = 16
    // pixels, the same as without a camera.
    camera.SetOrthoHeight(1.0f);
    camera.Render(); // at the origin: the view is the identity
    const std::vector<b2Vec2> positions{{0.0f, 0.0f}};
    const std::vector<b2Color> colors{{255, 0, 0, 255}};
    zorvoParticle* layer = Layer(positions, colors, 0.25f);
    EXPECT_EQ(layer->GetPPM(), 1.0f);
    layer->SetCamera(&camera);
    // The name argument makes no difference: a string and a null both return the camera that was
    // set, also when asked through the base class.
    EXPECT_EQ(layer->GetCamera("ignored"), &camera);
    EXPECT_EQ(static_cast<zorvoFigure*>(layer)->GetCamera(nullptr), &camera);

    canvas->Clear(0, 0, 0);
    layer->Render();
    const int one = RedRun(*canvas, 32);
    EXPECT_NEAR(one, 16, 2);
    layer->SetPPM(2.0f);
    canvas->Clear(0, 0, 0);
    layer->Render();
    const int two = RedRun(*canvas, 32);
    EXPECT_NEAR(two, 32, 2);
    EXPECT_NEAR(two, 2 * one, 2);
    EXPECT_TRUE(Near(canvas->At(32, 32), 255, 0, 0, 1));
    // At 2 pixels per metre the square spans pixels 16 to 47, so (4, 4) lies well outside it and
    // must keep the clear colour.
    EXPECT_EQ(canvas->At(4, 4), (Pixel{0, 0, 0, 255}));

    // Back to the render context's view-projection without the camera.
    layer->SetCamera(nullptr);
    EXPECT_EQ(layer->GetCamera(nullptr), nullptr);
}

// Render puts back every GL state it changes and leaves no depth behind; blending is restored
// with its separate factors, or stays off.
TEST_F(ParticleTest, RenderRestoresTheStateItTouches) {
    const std::vector<b2Vec2> positions{{0.0f, 0.0f}};
    const std::vector<b2Color> colors{{255, 0, 0, 255}};
    zorvoParticle* layer = Layer(positions, colors, 1.0f);
    // This texture and the vertex array below are markers: being non-zero, they show the
    // difference between restoring a binding and resetting it to 0.
    GLuint unit0 = 0;
    glGenTextures(1, &unit0);
    glBindTexture(GL_TEXTURE_2D, unit0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);

    struct Case {
        bool blend;
        GLenum src, dst, srcAlpha, dstAlpha;
    };
    // The last case uses four different factors, so mixing up source with destination, or colour
    // with alpha, cannot go unnoticed.
    const Case cases[] = {
        {false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {true, GL_ONE, GL_ZERO, GL_ONE, GL_ZERO},
        {true, GL_DST_COLOR, GL_ONE, GL_ZERO, GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "blend " << c.blend << " " << std::hex << c.src << " "
                                        << c.dst << " " << c.srcAlpha << " " << c.dstAlpha);
        // Must come before the scissor and viewport are set, because the clear would be cut to the
        // scissor box and would reset the viewport. The depth of 0.25 differs from the usual 1.0,
        // so a depth write or clear by the layer is visible afterwards.
        canvas->Clear(0, 0, 0, 255, 0.25f);
        if (c.blend) {
            glEnable(GL_BLEND);
        } else {
            glDisable(GL_BLEND);
        }
        glBlendFuncSeparate(c.src, c.dst, c.srcAlpha, c.dstAlpha);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glEnable(GL_CULL_FACE);
        glEnable(GL_SCISSOR_TEST);
        // This box covers only x 1 to 3 and y 2 to 5. Red at (32, 32) later proves that the layer
        // drew with the scissor test off.
        glScissor(1, 2, 3, 4);
        // Reaches only to x = 42 and y = 54, so red at (60, 60) later proves that the layer
        // composited with a viewport of its own.
        glViewport(3, 5, 40, 50);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, unit0);
        // The active unit differs from unit 0, which the layer uses, so both the active unit and
        // unit 0's texture have to be restored.
        glActiveTexture(GL_TEXTURE3);
        glBindVertexArray(vertexArray);
        glClearColor(0.1f, 0.2f, 0.3f, 0.4f);
        // Draw and read bindings now differ. Restoring through GL_FRAMEBUFFER alone would set both
        // to the canvas and fail the read check.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

        layer->Render();

        EXPECT_EQ(glIsEnabled(GL_BLEND), c.blend ? GL_TRUE : GL_FALSE);
        GLint v[4] = {};
        // The factors are checked even when blending is off, since they are separate state that a
        // later glEnable would bring into use.
        glGetIntegerv(GL_BLEND_SRC_RGB, &v[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &v[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &v[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &v[3]);
        EXPECT_EQ(v[0], GLint(c.src));
        EXPECT_EQ(v[1], GLint(c.dst));
        EXPECT_EQ(v[2], GLint(c.srcAlpha));
        EXPECT_EQ(v[3], GLint(c.dstAlpha));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_EQ(mask, GL_TRUE);
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
        glGetIntegerv(GL_VIEWPORT, v);
        EXPECT_EQ(v[0], 3);
        EXPECT_EQ(v[1], 5);
        EXPECT_EQ(v[2], 40);
        EXPECT_EQ(v[3], 50);
        GLint value = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(GLuint(value), canvas->frameBuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
        EXPECT_EQ(GLuint(value), vertexArray);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
        EXPECT_EQ(value, GL_TEXTURE3);
        // Reading unit 0's texture means switching to that unit, so the active unit had to be
        // checked first.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
        EXPECT_EQ(GLuint(value), unit0);
        GLfloat clear[4] = {};
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        EXPECT_FLOAT_EQ(clear[2], 0.3f);

        // The layer drew whatever the scene's depth test, culling and scissor said, and wrote
        // no depth.
        glDisable(GL_SCISSOR_TEST);
        EXPECT_TRUE(Near(canvas->At(32, 32), 255, 0, 0, 1)) << Show(canvas->At(32, 32));
        EXPECT_TRUE(Near(canvas->At(60, 60), 255, 0, 0, 1)) << Show(canvas->At(60, 60));
        EXPECT_FLOAT_EQ(canvas->DepthAt(32, 32), 0.25f);
    }
    // Returns the state set by the loop to GL's defaults; GL_ONE, GL_ZERO is the default blend
    // function.
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &unit0);
}

// The layer binds its own textures on unit 0 behind the render context's sampler cache, so it
// tells the context that unit 0's cached sampler is stale: the next request binds again.
TEST_F(ParticleTest, RenderInvalidatesTheCachedSamplerOfUnitZero) {
    const std::vector<b2Vec2> positions{{0.0f, 0.0f}};
    const std::vector<b2Color> colors{{255, 0, 0, 255}};
    zorvoParticle* layer = Layer(positions, colors, 1.0f);
    auto* texture = new zorvoTexture(4, 4, GL_RGBA, 0, "particle-unit0");
    Sampler sampler;
    sampler.texture = texture;
    sampler.textureUnit = 0;
    rc->SetActiveSampler(sampler);
    // The baseline is taken after the first request, so it does not matter what the cache held
    // before the test.
    const uint32_t binds = zorvoRenderContext::GetSamplerBindCount();
    rc->SetActiveSampler(sampler);
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount(), binds); // cached

    canvas->Clear(0, 0, 0);
    layer->Render();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0); // so the binding below shows the new bind
    rc->SetActiveSampler(sampler);
    // Exactly one more: the request went through to GL again, and the layer's own texture binds
    // are not part of this count.
    EXPECT_EQ(zorvoRenderContext::GetSamplerBindCount(), binds + 1);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), texture->GetTextureHandle());
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(zorvoResourceManager::Instance().AddResource(texture)); // freed by the manager
}

// Counts clamp to 1,048,576, and the largest field draws without a GL error.
TEST_F(ParticleTest, CountsClampToTheBufferSize) {
    const size_t n = 2000000;
    std::vector<b2Vec2> positions(n);
    std::vector<b2Color> colors(n);
    for (size_t i = 0; i < n; ++i) {
        // Lays the points on a 1000 x 1000 grid from -1 to 0.998 in steps of 0.002; i = 1500 gives
        // (0, -0.998). The first million points fill the grid, so it is still covered after the
        // clamp, and later ones start over at the lower left.
        positions[i] = {float(i % 1000) / 500.0f - 1.0f, float(i / 1000 % 1000) / 500.0f - 1.0f};
        // Red and green vary with the index, while blue and alpha stay at 255. Blue can therefore
        // be checked without knowing which particle ends up on top.
        colors[i] = {uint8_t(i), uint8_t(i >> 8), 255, 255};
    }
    zorvoParticle* layer = Layer(positions, colors, 0.01f);
    EXPECT_EQ(layer->GetParticleCount(), zorvoParticle::MaxParticles);
    canvas->Clear(0, 0, 0);
    // Leaves only errors raised by Render for the check below.
    DrainGLErrors();
    layer->Render();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(canvas->At(32, 32)[2], 255);

    // The clamp applies to updates as well as to construction. The calls after it check that the
    // exact maximum passes unchanged and that a count can shrink again.
    layer->UpdateParticles(positions.data(), colors.data(), int32_t(n) + 7, 0.5f);
    EXPECT_EQ(layer->GetParticleCount(), zorvoParticle::MaxParticles);
    EXPECT_EQ(layer->GetParticleSize(), 0.5f);
    layer->UpdateParticles(positions.data(), colors.data(), zorvoParticle::MaxParticles, 0.5f);
    EXPECT_EQ(layer->GetParticleCount(), zorvoParticle::MaxParticles);
    layer->UpdateParticles(positions.data(), colors.data(), 3, 0.5f);
    EXPECT_EQ(layer->GetParticleCount(), 3);
}

// The four programs compile and link on this driver without a word in the log, and go with
// the layer.
TEST_F(ParticleTest, ProgramsBuildQuietlyAndGoWithTheLayer) {
    // The programs are built while the layer is created, so the capture surrounds that call. It
    // ends before the first assertion, because an early return would leave stdout captured.
    testing::internal::CaptureStdout();
    zorvoParticle* layer = zorvoParticle::new_particle(nullptr, nullptr, 0, 1.0f, 1.0f);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(ShaderLogLines(log).empty()) << log;
    EXPECT_TRUE(layer->IsInitialized());
    GLuint programs[4];
    for (uint32_t i = 0; i < 4; ++i) {
        programs[i] = layer->GetProgram(i);
        EXPECT_TRUE(Linked(programs[i])) << i;
    }
    // Copied by value, because the GL names are needed after the layer has been deleted.
    const ParticleTarget full = layer->GetFullTarget();
    const ParticleTarget blur = layer->GetBlurTarget();
    EXPECT_TRUE(glIsFramebuffer(full.frameBuffer));
    EXPECT_TRUE(glIsTexture(blur.colorTexture));
    // Init runs once.
    layer->Init(0.5f);
    // A second Init at scale 0.5 would have made a target 64 * 0.5 = 32 pixels wide, with new
    // programs; the width stays 64.
    EXPECT_EQ(layer->GetProgram(0), programs[0]);
    EXPECT_EQ(layer->GetFullTarget().width, kSize);

    delete layer;
    // A program still in use is only marked for deletion and keeps its name, so this also shows
    // that none was left current.
    for (GLuint program : programs) EXPECT_FALSE(glIsProgram(program));
    EXPECT_FALSE(glIsFramebuffer(full.frameBuffer));
    EXPECT_FALSE(glIsFramebuffer(blur.frameBuffer));
    EXPECT_FALSE(glIsTexture(full.colorTexture));
    EXPECT_FALSE(glIsTexture(blur.colorTexture));
}

// Without a render context the GL context may be gone: the destructor issues no GL call.
TEST_F(ParticleTest, DestructorLeavesGLAloneWithoutARenderContext) {
    zorvoParticle* layer = zorvoParticle::new_particle(nullptr, nullptr, 0, 1.0f, 1.0f);
    ASSERT_NE(layer, nullptr);
    const GLuint program = layer->GetProgram(0);
    const ParticleTarget full = layer->GetFullTarget();
    // Removes the render context while the GL context stays current, which is why the names can
    // still be queried below. The fixture's rc must not be used from here on; TearDown does not
    // touch it.
    zorvoRenderContext::Delete();
    delete layer;
    EXPECT_TRUE(glIsProgram(program));
    EXPECT_TRUE(glIsFramebuffer(full.frameBuffer));
    // The destructor left these objects in place, so the test deletes the ones it checked.
    glDeleteProgram(program);
    glDeleteFramebuffers(1, &full.frameBuffer);
}

// The full-size target is the device size times the scale, truncated, each side at least one
// pixel; the blur target is always 512 x 512. Making them leaves the framebuffer binding alone.
TEST_F(ParticleTest, TargetSizes) {
    struct Case {
        int32_t deviceW, deviceH;
        float scale;
        int32_t w, h;
    };
    // Truncation: 75 * 0.33 = 24.75 becomes 24. Minimum: 1 * 0.5 is cut to 0 and raised to 1, and
    // a zero or negative scale also ends at 1.
    const Case cases[] = {
        {1280, 720, 0.5f, 640, 360}, {1280, 720, 1.0f, 1280, 720}, {100, 75, 0.33f, 33, 24},
        {64, 64, 0.0f, 1, 1},        {64, 64, -2.0f, 1, 1},        {3, 1, 0.5f, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deviceW << "x" << c.deviceH << " scale " << c.scale);
        zorvoSystemInfo::Instance().SetDeviceScreen(c.deviceW, c.deviceH);
        glBindFramebuffer(GL_FRAMEBUFFER, canvas->frameBuffer);
        // A local, so its targets are released at the end of each case, before the next screen
        // size is set.
        zorvoParticle layer(nullptr, nullptr, 0, 1.0f, c.scale);
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(GLuint(bound), canvas->frameBuffer);
        const ParticleTarget& full = layer.GetFullTarget();
        EXPECT_EQ(full.width, c.w);
        EXPECT_EQ(full.height, c.h);
        // The target remembers the framebuffer that was bound when it was made, here the canvas.
        EXPECT_EQ(GLuint(full.previousFrameBuffer), canvas->frameBuffer);
        // Asks GL for the texture's real size, so the width and height fields are not merely
        // compared with themselves.
        glBindTexture(GL_TEXTURE_2D, full.colorTexture);
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(layer.GetBlurTarget().width, zorvoParticle::BlurTargetSize);
        EXPECT_EQ(layer.GetBlurTarget().height, zorvoParticle::BlurTargetSize);
        glBindFramebuffer(GL_FRAMEBUFFER, full.frameBuffer);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                  static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

// A layer is a figure that is never built: every figure query through zorvoFigure* answers at
// once with its empty answer, and nothing is registered.
TEST_F(ParticleTest, FigureQueriesAnswerAtOnce) {
    zorvoParticle* layer = zorvoParticle::new_particle(nullptr, nullptr, 0, 1.0f, 1.0f);
    layers.emplace_back(layer);
    zorvoFigure* figure = layer;
    EXPECT_STREQ(figure->ResourceName(), "");
    EXPECT_EQ(figure->ResourceType(), TypeFigure);
    // With nothing to build, the waits must return false instead of blocking; a hang here would be
    // the failure.
    EXPECT_FALSE(figure->WaitBuild());
    EXPECT_FALSE(figure->WaitInitialize());
    EXPECT_EQ(figure->NumMeshes(), 0u);
    EXPECT_EQ(figure->NumMaterials(), 0u);
    EXPECT_EQ(figure->GetMeshIndex(GenerateNameHash("mesh")), -1);
    // Empty answers differ by query: an unknown mesh gives -1, while an unknown joint gives 0 even
    // though there are no joints.
    EXPECT_EQ(figure->GetJointIndex(GenerateNameHash("root")), 0);
    EXPECT_EQ(figure->NumJoints(), 0);
    EXPECT_EQ(figure->GetJointMatrix(0), nullptr);
    // An index beyond the joints is accepted and yields an identity joint: position 0, rotation w
    // 1, scale 1.
    const Joint joint = figure->GetJoint(3, SpaceWorld);
    EXPECT_EQ(joint.position.x, 0.0f);
    EXPECT_EQ(joint.rotation.w, 1.0f);
    EXPECT_EQ(joint.scale.x, 1.0f);
    Joint moved;
    moved.position.x = 5.0f;
    figure->SetJoint(0, moved, SpaceWorld);
    // SetJoint stored nothing: x is still 0, not 5.
    EXPECT_EQ(figure->GetJoint(0, SpaceWorld).position.x, 0.0f);
    figure->Pose();
    figure->Build();
    figure->Initialize();
    EXPECT_FALSE(figure->IsBuidSuccess());

    EXPECT_EQ(layer->GetHeader(), nullptr);
    EXPECT_EQ(layer->GetEnvironmentSet(), nullptr);
    EXPECT_EQ(layer->GetBindedAnimator(AnimatorSlotBase), nullptr);
    layer->SetBlendingWeight(0, 0.5f);
    EXPECT_EQ(layer->GetBlendingWeight(0), 0.0f);
    layer->BindAnimator(AnimatorSlotBase, ".BaseAnime");
    // The cast selects the overload that takes an animator; the line before passes a name.
    layer->BindAnimator(AnimatorSlotBase, static_cast<zorvoAnimator*>(nullptr));
    EXPECT_EQ(layer->GetJointParentIndex(0), 0);
    layer->Dump("particle.txt");
    EXPECT_EQ(zorvoResourceManager::Instance().GetResource("", TypeFigure, 1), nullptr);
}

// The fallback: on a driver without GLSL ES 3.00 the same programs build as GLSL 3.30. Run in a
// child process of this binary, whose GL context is made without GL_ARB_ES3_compatibility.
TEST(ParticleFallback, DrawsWithoutEs3Compatibility) {
    const char* child = std::getenv(kChildVariable);
    // The child's filter already leaves this test out; the marker is a second guard against a
    // child spawning children of its own.
    if (child && std::strcmp(child, "1") == 0) {
        GTEST_SKIP() << "the parent's half";
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        // An inherited override is dropped so the one added below is the only one. The GTEST_
        // variables go too, since gtest reads flags such as filters, sharding and report files
        // from them.
        if (std::strncmp(*e, "MESA_EXTENSION_OVERRIDE=", 24) == 0) continue;
        if (std::strncmp(*e, "GTEST_", 6) == 0) continue;
        environment.emplace_back(*e);
    }
    // The leading minus makes Mesa hide the extension. The child checks for itself that this took
    // effect.
    environment.emplace_back("MESA_EXTENSION_OVERRIDE=-GL_ARB_ES3_compatibility");
    environment.emplace_back(std::string(kChildVariable) + "=1");
    std::vector<char*> envp;
    // Pointers are taken only once the list is complete, because adding a string could move the
    // others and leave them dangling. The list must end with a null.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // On Linux this path leads to the running executable, so the child is the same build. The
    // arguments are non-const strings because argv needs writable char pointers.
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=ParticleFallbackChild.*";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, with 0 for success, and does not report through
    // errno.
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are in its output above";
}

// The child's half (disabled, so only the child runs it), with the marker in the environment.
TEST(ParticleFallbackChild, DISABLED_DrawsWithDesktopPrograms) {
    const char* child = std::getenv(kChildVariable);
    // The flag that runs disabled tests can also be given by hand; without the marker the override
    // is not in place, so the test skips.
    if (!child || std::strcmp(child, "1") != 0) {
        GTEST_SKIP() << "runs in the child of ParticleFallback.DrawsWithoutEs3Compatibility";
    }
    test::GlScene scene;
    ASSERT_NO_FATAL_FAILURE(scene.Begin({}));
    // The driver really refuses GLSL ES 3.00 here.
    const GLuint probe = glCreateShader(GL_VERTEX_SHADER);
    // A desktop context accepts this version line only with ES3 compatibility, which makes it a
    // direct probe for the fallback's condition.
    const char* text = "#version 300 es\nvoid main() { gl_Position = vec4(0.0); }\n";
    glShaderSource(probe, 1, &text, nullptr);
    glCompileShader(probe);
    // Starts as true, so a query that writes nothing fails the test instead of passing for a
    // refusal.
    GLint compiled = GL_TRUE;
    glGetShaderiv(probe, GL_COMPILE_STATUS, &compiled);
    glDeleteShader(probe);
    ASSERT_EQ(compiled, GL_FALSE) << "GLSL ES 3.00 still compiles; the override did not apply";

    zorvoRenderContext* rc = zorvoRenderContext::InstancePtr();
    rc->BeginPass(4);
    // Not restored afterwards, since this process runs only this test and then exits.
    zorvoSystemInfo::Instance().SetDeviceScreen(kSize, kSize);
    {
        // The inner block destroys the layer and then the canvas while the context is still alive,
        // before scene.End().
        Canvas canvas;
        ASSERT_TRUE(canvas.complete);
        const std::vector<b2Vec2> positions{{0.5f, 0.5f}};
        const std::vector<b2Color> colors{{255, 0, 0, 255}};
        testing::internal::CaptureStdout();
        zorvoParticle layer(positions.data(), colors.data(), 1, 0.25f, 1.0f);
        const std::string log = testing::internal::GetCapturedStdout();
        // The log is only shown when a link fails; unlike in the quiet-build test, it need not be
        // empty here.
        for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(Linked(layer.GetProgram(i))) << i << log;
        canvas.Clear(0, 0, 0);
        layer.Render();
        EXPECT_TRUE(Near(canvas.At(48, 48), 255, 0, 0, 2)) << Show(canvas.At(48, 48));
        EXPECT_EQ(canvas.At(16, 16), (Pixel{0, 0, 0, 255}));
    }
    scene.End();
}

} // namespace
