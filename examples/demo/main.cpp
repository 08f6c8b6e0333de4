// Demo host: starts the foundation, loads a few files as resources on the builder thread,
// shares one by cloning, drops everything and lets the frame updates delete it. Then opens the
// application window and draws a scene made through the resource creator for three seconds of
// frames: a skinned, textured figure written at run time, playing its embedded animation, lit by
// an environment set with a directional and a point lamp, seen by a camera and drawn through a
// showcase. Before that, the bender scene builds a figure with the authoring API, saves it and
// renders the loaded file in two poses. "demo.png", in the folder the demo started in, shows the
// last frame of the window on top and the bender's two frames below it.
#include <GL/gl.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zorvo/zorvo.h>

#include "BenderScene.h"
#include "DemoScene.h"

using namespace zorvo;

namespace {

// A resource whose build reads its file; initialising it only marks it ready.
class DemoFile : public zorvoResource {
public:
    explicit DemoFile(const char* name) { SetResourceName(name); }
    explicit DemoFile(DemoFile* source) : zorvoResource(source) {}
    ~DemoFile() override {
        std::printf("  deleted %s;%d\n", ResourceName(), InstanceID());
        std::free(bytes_);
    }

    void Build() override {
        zorvoResourcePath key(ResourceName(), ResourceType(), 0);
        int32_t size = 0;
        void* bytes = nullptr;
        const _ErrorCode result =
            zorvoResourceManager::Instance().ReadFile(key.FilePath(true), bytes, size, 0);
        if (result != ErrNone) {
            BuildError(result);
            return;
        }
        bytes_ = static_cast<char*>(bytes);
        size_ = size;
        BuildSuccess();
    }
    void Initialize() override { InitializeSuccess(); }
    void Clone(bool build) override {
        if (build)
            SetState(StateBuildEnd | StateBuildOk);
        else
            SetState(StateInitializeEnd | StateInitializeOk);
    }
    uint32_t ResourceType() const override { return TypeTexture; }

    int32_t Size() const {
        const DemoFile* source = static_cast<const DemoFile*>(Original());
        return source ? source->size_ : size_;
    }

private:
    char* bytes_ = nullptr;
    int32_t size_ = 0;
};

DemoFile* Create(const char* name) {
    auto* resource = new DemoFile(name);
    zorvoResourceManager::Instance().BuildResource(resource);
    zorvoResourceManager::Instance().AddResource(resource);
    return resource;
}

// The demo's application: keeps the run's time from the frame clock and reports its end.
class DemoApp : public zorvoApplication {
public:
    bool onUpdate() override {
        const bool ok = zorvoApplication::onUpdate(); // advances the frame clock
        if (isInitialized()) {
            seconds += zorvoTime::Instance().GetElapsedTime();
            ++frames;
        }
        return ok;
    }
    void onShutdown() override {
        std::printf("shutting down after %d frames, %.3f s\n", frames, seconds);
        zorvoApplication::onShutdown();
    }

    double seconds = 0.0;
    int frames = 0;
};

// Reads the back buffer of the current frame and writes it as an RGB PNG, top row first, with
// the `below` image (rows top first, centred, black beside it) under it.
bool SaveFrame(SDL_Window* window, const demo::BenderImage& below, const std::string& path) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    if (w <= 0 || h <= 0) return false;
    const size_t stride = static_cast<size_t>(w) * 3;
    std::vector<unsigned char> pixels(stride * static_cast<size_t>(h));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    if (glGetError() != GL_NO_ERROR) return false;

    // GL's first row is the bottom one: the window's rows go in upside down.
    const int width = std::max(w, below.width);
    const int height = h + below.height;
    const size_t outStride = static_cast<size_t>(width) * 3;
    std::vector<unsigned char> out(outStride * static_cast<size_t>(height), 0);
    for (int y = 0; y < h; ++y)
        std::memcpy(
            &out[static_cast<size_t>(y) * outStride + static_cast<size_t>(width - w) / 2 * 3],
            &pixels[static_cast<size_t>(h - 1 - y) * stride], stride);
    const size_t belowStride = static_cast<size_t>(below.width) * 3;
    for (int y = 0; y < below.height; ++y)
        std::memcpy(&out[static_cast<size_t>(h + y) * outStride +
                         static_cast<size_t>(width - below.width) / 2 * 3],
                    &below.rgb[static_cast<size_t>(y) * belowStride], belowStride);

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, out.data(),
                                           static_cast<png_int_32>(outStride), nullptr);
    if (!ok) std::printf("cannot write %s: %s\n", path.c_str(), image.message);
    png_image_free(&image);
    return ok != 0;
}

// Opens the window and runs the frame loop; true when every step did what it should.
bool RunWindow(const std::string& pngPath) {
    // The GL loader is a GLX build: X11 unless the environment chose a driver.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    DemoApp app;
    app.createAppWindow();
    if (!app.isInitialized()) {
        std::printf("cannot open the window\n");
        return false;
    }
    app.showAppWindow(true, 640, 480, false);

    // The authoring scene first: it deletes what it made, so the scene below makes its own
    // environment set instead of sharing the bender's.
    demo::BenderImage bender;
    const bool bent = demo::RunBender(bender);
    if (!bent) std::printf("the bender scene failed\n");

    demo::Scene scene;
    if (!demo::CreateScene(scene)) {
        demo::ReleaseScene(scene);
        return false;
    }

    // A few seconds of the frame clock; the cap only guards against a clock that stands still.
    constexpr double kSeconds = 3.0;
    constexpr int kMaxFrames = 100000;
    int frame = 0;
    for (; frame < kMaxFrames; ++frame) {
        if (!app.swap()) {
            std::printf("the run ended early, frame %d\n", frame);
            demo::ReleaseScene(scene);
            return false;
        }
        // The first frame's time covers the window's start-up: the animation starts after it.
        const float elapsed = app.frames > 1 ? zorvoTime::Instance().GetElapsedTime() : 0.0f;
        demo::DrawScene(scene, elapsed);
        if (app.seconds >= kSeconds) break;
    }
    const bool saved = SaveFrame(app.getAppWindow(), bender, pngPath);
    std::printf("frame %d drew the scene at %.3f s of animation; %s %s\n", frame, scene.seconds,
                saved ? "saved" : "could not save", pngPath.c_str());
    demo::ReleaseScene(scene);

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    if (app.swap()) {
        std::printf("the quit event did not end the run\n");
        return false;
    }
    std::printf("window closed\n");
    return bent && saved && !app.isRunning() && !app.isInitialized();
}

} // namespace

int main() {
    const std::string pngPath = (std::filesystem::current_path() / "demo.png").string();

    zorvoFios::SetRoot(nullptr);
    if (!zorvoFios::MakeDir("demo-data/textures/")) {
        std::printf("cannot create demo-data/\n");
        return 1;
    }
    zorvoFios::SetRoot("demo-data");
    zorvo_logg_start();
    std::printf("file root %s\n", zorvoFios::GetRoot());

    const char skin[] = "skin texels";
    const char face[] = "face texels, a few more of them";
    zorvoFios::Write("textures/skin.zori", skin, sizeof skin - 1, true);
    zorvoFios::Write("textures/face.zori", face, sizeof face - 1, true);

    zorvoResourceManager::New();
    zorvoTime::New();

    DemoFile* files[] = {Create("textures/skin.zori"), Create("textures/face.zori"),
                         Create("textures/missing.zori")};
    for (DemoFile* file : files) {
        const bool ok = file->WaitBuild() && file->WaitInitialize();
        std::printf("built %s: %s (%d bytes)\n", file->ResourceName(),
                    ok ? "ok" : zorvo_errstr(file->GetErrorCode()), file->Size());
    }

    auto* clone = new DemoFile(files[0]);
    zorvoResourceManager::Instance().AddResource(clone);
    clone->WaitBuild();
    clone->WaitInitialize();
    std::printf("clone of %s: instance %d, %d bytes, %d holders\n", clone->ResourceName(),
                clone->InstanceID(), clone->Size(), clone->InstanceCount());

    std::printf("dropping every reference\n");
    for (DemoFile* file : files) file->DecReference();
    clone->DecReference();
    for (int frame = 0; frame < 3; ++frame) {
        zorvoTime::Instance().Update();
        std::printf("frame %d (%.6f s)\n", frame, zorvoTime::Instance().GetElapsedTime());
        zorvoResourceManager::Instance().DeleteDaemon();
    }
    const bool empty = !zorvoResourceManager::Instance().GetResource("textures/skin.zori", 0, 1);

    zorvoTime::Delete();
    zorvoResourceManager::Delete();
    if (!empty) {
        std::printf("demo failed: resources left\n");
        return 1;
    }

    if (!RunWindow(pngPath)) {
        std::printf("demo failed: window\n");
        return 1;
    }
    std::printf("demo done\n");
    return 0;
}
