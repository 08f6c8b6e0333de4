// labels: gl
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SDL.h>

#include <zorvo/app/zorvoApplication.h>
#include <zorvo/core/zorvoResourceManager.h>
#include <zorvo/core/zorvoSystemInfo.h>
#include <zorvo/core/zorvoTime.h>
#include <zorvo/render/zorvoRenderContext.h>

#include "support/GlContext.h"
#include "support/XServerHold.h"

using namespace zorvo;

namespace {

// Counts the hooks and exposes the requested state; every hook still runs the default body.
class CountingApp : public zorvoApplication {
public:
    bool onInit(HDC deviceContext) override {
        // The count goes up before the default body runs, so a start-up in which that body failed
        // would still show here. StartFailureTest relies on this: a count of 0 there means that
        // the hook was never reached.
        ++inits;
        initDeviceContext = deviceContext;
        return zorvoApplication::onInit(deviceContext);
    }
    void onShutdown() override {
        ++shutdowns;
        zorvoApplication::onShutdown();
    }
    bool onUpdate() override {
        ++updates;
        return zorvoApplication::onUpdate();
    }
    void onSize(int32_t w, int32_t h) override {
        // Sizes are kept in call order. Settle watches the length of this list to see whether a
        // frame changed the size, and the resize test compares its contents.
        sizes.emplace_back(w, h);
        zorvoApplication::onSize(w, h);
    }
    void onRender() override {
        ++renders;
        zorvoApplication::onRender();
    }

    // These accessors read the inherited members directly, so a test can see a request after
    // showAppWindow has recorded it and before a frame applies it.
    int32_t Width() const { return width; }
    int32_t Height() const { return height; }
    bool SizeChanged() const { return sizeChanged; }
    bool Visible() const { return visible; }
    bool Resizable() const { return resizable; }
    bool WindowFlagsChanged() const { return windowFlagsChanged; }

    int inits = 0;
    int shutdowns = 0;
    int updates = 0;
    int renders = 0;
    HDC initDeviceContext = nullptr;
    std::vector<std::pair<int, int>> sizes;
};

// The initializer runs during static initialization, so the environment is registered before the
// tests start. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const xServerHold =
    ::testing::AddGlobalTestEnvironment(new zorvo::test::XServerHold);

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string at once, because the pointer from getenv may
        // become invalid when setenv changes the same variable.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        // The optional keeps an unset variable apart from one set to an empty string, so the first
        // is removed again and the second gets its empty value back.
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The frame clock has no presence query; its constructor resets the elapsed time, so a clock
// that New really made reports 0 where the previous one had advanced.
void AdvanceClockThenDelete() {
    zorvoTime::New();
    // The pause gives Update some time to count. Without it the old clock could still read 0 and
    // look the same as a new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    zorvoTime::Instance().Update();
    zorvoTime::Delete();
}

// Deletes its own probe clock again, so the caller is left without a clock and the next run of a
// loop starts from the same state.
bool NewClockWasMade() {
    zorvoTime::New();
    const bool fresh = zorvoTime::Instance().GetElapsedTime() == 0.0;
    zorvoTime::Delete();
    return fresh;
}

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::GlContext::PreferX11();
        // 100 x 100 differs from the default 480 x 640, so a later reading of 480 x 640 shows that
        // the application wrote the size itself.
        zorvoSystemInfo::Instance().SetDeviceScreen(100, 100);
    }
    void TearDown() override {
        // Whatever a failed expectation left behind must not leak into the next test.
        if (app.isInitialized()) {
            app.destroy();
        }
        // With an argument of 0, SDL_WasInit returns the mask of all initialized subsystems. A
        // result of 0 means that no part of SDL is still running.
        EXPECT_EQ(SDL_WasInit(0), 0u);
    }

    // Runs frames until a few of them in a row report no size change.
    void Settle() {
        // Any frame with a size change sets quiet back to 0, so five calm frames must follow each
        // other. The limit of 200 frames ends the loop even if the sizes never come to rest.
        for (int quiet = 0, frames = 0; quiet < 5 && frames < 200; ++frames) {
            const size_t before = app.sizes.size();
            ASSERT_TRUE(app.swap());
            SDL_Delay(5);
            quiet = app.sizes.size() == before ? quiet + 1 : 0;
        }
    }

    CountingApp app;
};

TEST_F(ApplicationTest, FreshApplicationHasNoWindowAndTheDefaultSize) {
    EXPECT_EQ(app.Width(), 480);
    EXPECT_EQ(app.Height(), 640);
    EXPECT_FALSE(app.isInitialized());
    EXPECT_FALSE(app.isRunning());
    EXPECT_FALSE(app.SizeChanged());
    EXPECT_FALSE(app.Visible());
    EXPECT_FALSE(app.Resizable());
    EXPECT_FALSE(app.WindowFlagsChanged());
    EXPECT_EQ(app.getInputHandler(), nullptr);
    EXPECT_EQ(app.getAppWindow(), nullptr);

    // Each argument matches the present state, and a size of 0 x 0 keeps the stored one. No
    // request is recorded, yet the stored size still goes to the system info.
    app.showAppWindow(false, 0, 0, false);
    EXPECT_FALSE(app.SizeChanged());
    EXPECT_FALSE(app.WindowFlagsChanged());
    EXPECT_EQ(zorvoSystemInfo::Instance().GetDeviceW(), 480);
    EXPECT_EQ(zorvoSystemInfo::Instance().GetDeviceH(), 640);

    // Without a window a frame neither fails nor ends the run.
    EXPECT_TRUE(app.swap());
    EXPECT_EQ(app.updates, 1);
    EXPECT_EQ(app.renders, 1);
}

// One row holds the requested size, the size expected in the application afterwards, and whether
// the request must be marked as a change. The name becomes the suffix of the test name.
struct SizeRequest {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t storedWidth;
    int32_t storedHeight;
    bool sizeChanged;
};

// Does not build on ApplicationTest, because these cases only record a size and never open a
// window. Each case makes its own application and so starts from 480 x 640.
class ShowSizeTest : public ::testing::TestWithParam<SizeRequest> {};

// Width and height are accepted only as a pair. With 800 x 0 the valid width is dropped too, and
// 480 x 640 stays stored, unmarked, and is still written to the system info.
TEST_P(ShowSizeTest, StoresAPositiveChangedSizeAndAlwaysWritesTheStoredOne) {
    const SizeRequest& r = GetParam();
    CountingApp app;
    zorvoSystemInfo::Instance().SetDeviceScreen(100, 100);
    app.showAppWindow(false, r.width, r.height, false);
    EXPECT_EQ(app.Width(), r.storedWidth);
    EXPECT_EQ(app.Height(), r.storedHeight);
    EXPECT_EQ(app.SizeChanged(), r.sizeChanged);
    EXPECT_FALSE(app.WindowFlagsChanged());
    EXPECT_EQ(zorvoSystemInfo::Instance().GetDeviceW(), r.storedWidth);
    EXPECT_EQ(zorvoSystemInfo::Instance().GetDeviceH(), r.storedHeight);
}

// The rows cover an equal size, a zero or negative value on either side, and a change of one side
// or both. 480 x 1 checks that the smallest positive height is accepted.
INSTANTIATE_TEST_SUITE_P(
    Requests, ShowSizeTest,
    ::testing::Values(SizeRequest{"Same", 480, 640, 480, 640, false},
                      SizeRequest{"Zero", 0, 0, 480, 640, false},
                      SizeRequest{"ZeroHeight", 800, 0, 480, 640, false},
                      SizeRequest{"ZeroWidth", 0, 600, 480, 640, false},
                      SizeRequest{"NegativeWidth", -800, 600, 480, 640, false},
                      SizeRequest{"NegativeHeight", 800, -600, 480, 640, false},
                      SizeRequest{"WidthOnly", 481, 640, 481, 640, true},
                      SizeRequest{"HeightOnly", 480, 1, 480, 1, true},
                      SizeRequest{"Both", 800, 600, 800, 600, true}),
    [](const ::testing::TestParamInfo<SizeRequest>& info) { return info.param.name; });

TEST_F(ApplicationTest, VisibilityAndResizableRequestsWaitAsOneFlag) {
    app.showAppWindow(true, 0, 0, false);
    EXPECT_TRUE(app.Visible());
    EXPECT_TRUE(app.WindowFlagsChanged());
    EXPECT_FALSE(app.SizeChanged());

    // A fresh application is needed here: the flag of the first one is already up, so it could not
    // show that a resizable request raises the flag alone.
    CountingApp other;
    other.showAppWindow(false, 0, 0, true);
    EXPECT_TRUE(other.Resizable());
    EXPECT_TRUE(other.WindowFlagsChanged());

    // The requests wait for the next frame, which clears them even without a window.
    app.showAppWindow(true, 320, 200, true);
    EXPECT_TRUE(app.SizeChanged());
    EXPECT_TRUE(app.swap());
    EXPECT_FALSE(app.SizeChanged());
    EXPECT_FALSE(app.WindowFlagsChanged());
}

TEST_F(ApplicationTest, InitializeCreatesAHiddenWindowAndTheSingletonsOnce) {
    // Makes sure that no clock exists before start-up. Otherwise the check for an elapsed time of
    // 0 further down could not tell a new clock from an old one.
    AdvanceClockThenDelete();
    ASSERT_FALSE(zorvoResourceManager::HasInstance());
    ASSERT_EQ(zorvoRenderContext::InstancePtr(), nullptr);

    app.createAppWindow();
    ASSERT_TRUE(app.isInitialized());
    EXPECT_TRUE(app.isRunning());
    SDL_Window* window = app.getAppWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "QEV");
    const Uint32 flags = SDL_GetWindowFlags(window);
    EXPECT_TRUE(flags & SDL_WINDOW_HIDDEN);
    EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
    EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 640);

    EXPECT_EQ(app.inits, 1);
    EXPECT_EQ(app.initDeviceContext, CurrentContextDeviceContext());
    EXPECT_TRUE(zorvoResourceManager::HasInstance());
    EXPECT_NE(zorvoRenderContext::InstancePtr(), nullptr);
    EXPECT_EQ(zorvoTime::Instance().GetElapsedTime(), 0.0); // a new clock

    // A second start-up creates nothing.
    EXPECT_TRUE(app.initialize());
    // The same window pointer and an unchanged count show that initialize returns early with
    // success when the application is already running.
    EXPECT_EQ(app.getAppWindow(), window);
    EXPECT_EQ(app.inits, 1);
}

TEST_F(ApplicationTest, ShowAppliesTheRequestsInTheNextFrame) {
    app.createAppWindow();
    ASSERT_TRUE(app.isInitialized());
    SDL_Window* window = app.getAppWindow();

    app.showAppWindow(true, 320, 240, false);
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN); // only recorded so far
    ASSERT_TRUE(app.swap());
    const Uint32 flags = SDL_GetWindowFlags(window);
    EXPECT_TRUE(flags & SDL_WINDOW_SHOWN);
    EXPECT_FALSE(flags & SDL_WINDOW_HIDDEN);
    EXPECT_FALSE(flags & SDL_WINDOW_RESIZABLE);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(app.updates, 1);
    EXPECT_EQ(app.renders, 1);

    // Hiding the window and making it resizable travel in one request, and one frame must apply
    // both. The zero size asks for no size change.
    app.showAppWindow(false, 0, 0, true);
    ASSERT_TRUE(app.swap());
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE);
}

TEST_F(ApplicationTest, ResizeTakesTheDrawableSizeNotTheEventNumbers) {
    app.createAppWindow();
    ASSERT_TRUE(app.isInitialized());
    app.showAppWindow(true, 300, 200, true);
    // Showing the window can bring size events from the window system over several frames. They
    // must be used up first, or they would mix with the events pushed below.
    Settle();

    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(app.getAppWindow(), &dw, &dh);
    ASSERT_GT(dw, 0);
    ASSERT_GT(dh, 0);

    app.sizes.clear();
    // The moved event is the counterexample: three events go in, but only the first two kinds may
    // lead to an onSize call.
    for (Uint8 kind : {Uint8(SDL_WINDOWEVENT_RESIZED), Uint8(SDL_WINDOWEVENT_SIZE_CHANGED),
                       Uint8(SDL_WINDOWEVENT_MOVED)}) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = SDL_GetWindowID(app.getAppWindow());
        event.window.event = kind;
        // 7 and 9 are deliberately unlike the real window size, so the test fails if the handler
        // takes its numbers from the event.
        event.window.data1 = 7;
        event.window.data2 = 9;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    ASSERT_TRUE(app.swap());
    // Two equal pairs, one for the resized and one for the size-changed event. Both must be
    // handled within the single swap above.
    const std::vector<std::pair<int, int>> expected(2, {dw, dh});
    EXPECT_EQ(app.sizes, expected);
    EXPECT_EQ(zorvoSystemInfo::Instance().GetDeviceW(), dw);
    EXPECT_EQ(zorvoSystemInfo::Instance().GetDeviceH(), dh);
    EXPECT_EQ(app.Width(), dw);
    EXPECT_EQ(app.Height(), dh);
}

TEST_F(ApplicationTest, QuitEndsTheRunInTheSameSwap) {
    app.createAppWindow();
    ASSERT_TRUE(app.isInitialized());
    app.showAppWindow(true, 320, 240, false);
    ASSERT_TRUE(app.swap());
    ASSERT_TRUE(app.swap());
    // The count is taken just before the quit, so an equal count afterwards proves that the
    // failing swap left before onUpdate.
    const int updates = app.updates;

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_FALSE(app.swap());
    EXPECT_EQ(app.shutdowns, 1);
    EXPECT_EQ(app.updates, updates); // no frame after the quit
    EXPECT_FALSE(app.isRunning());
    EXPECT_FALSE(app.isInitialized());
    EXPECT_FALSE(zorvoResourceManager::HasInstance());
    EXPECT_EQ(zorvoRenderContext::InstancePtr(), nullptr);
    EXPECT_EQ(SDL_WasInit(0), 0u);
    EXPECT_NE(app.getInputHandler(), nullptr); // the input handler outlives destroy

    // A run that has ended is not destroyed twice.
    EXPECT_TRUE(app.swap());
    // After the quit, swap behaves as it does for an application without a window: it returns true
    // and does not reach onShutdown again.
    EXPECT_EQ(app.shutdowns, 1);
}

TEST_F(ApplicationTest, DestroyDeletesTheSingletonsAndAllowsANewRun) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Each round starts without a clock, so the round must create its own and destroy must
        // remove it.
        AdvanceClockThenDelete();
        app.createAppWindow();
        ASSERT_TRUE(app.isInitialized());
        ASSERT_TRUE(app.swap());
        app.destroy();
        // Both rounds use the same application object and its counters are not reset, so the
        // expected count grows with the round: 1, then 2.
        EXPECT_EQ(app.shutdowns, run + 1);
        EXPECT_FALSE(app.isRunning());
        EXPECT_FALSE(app.isInitialized());
        EXPECT_FALSE(zorvoResourceManager::HasInstance());
        EXPECT_EQ(zorvoRenderContext::InstancePtr(), nullptr);
        EXPECT_TRUE(NewClockWasMade());
        EXPECT_EQ(SDL_WasInit(0), 0u);
    }
    EXPECT_EQ(app.inits, 2);
}

// A row names an environment variable, the value that makes start-up fail, and the SDL call that
// must appear in the log as the failing one.
struct StartFailure {
    const char* name;
    const char* variable;
    const char* value;
    const char* logged;
};

// The parameter comes through WithParamInterface because ApplicationTest already derives from the
// GoogleTest base class. TestWithParam would bring in that base a second time.
class StartFailureTest : public ApplicationTest,
                         public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, LeavesNothingBehindAndALaterStartWorks) {
    const StartFailure& f = GetParam();
    {
        // The variable is changed only inside this block. Its old value is back before the second
        // initialize, which must succeed in the normal environment.
        ScopedEnv env(f.variable, f.value);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(app.initialize());
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The failing call and SDL's reason, on one line.
        const std::string prefix = std::string(f.logged) + " failed: ";
        const size_t at = out.find(prefix);
        ASSERT_NE(at, std::string::npos) << out;
        // The reason starts right after the prefix, for example after "SDL_Init failed: ". A line
        // break at exactly this position would mean an empty reason and fails the check.
        const size_t reason = at + prefix.size();
        EXPECT_GT(out.find('\n', reason), reason) << out;
    }
    EXPECT_FALSE(app.isInitialized());
    EXPECT_FALSE(app.isRunning());
    EXPECT_EQ(app.getAppWindow(), nullptr);
    // The start broke off before onInit, so there is also no matching onShutdown later in the
    // test.
    EXPECT_EQ(app.inits, 0);
    EXPECT_EQ(SDL_WasInit(0), 0u);
    EXPECT_FALSE(zorvoResourceManager::HasInstance());
    EXPECT_EQ(zorvoRenderContext::InstancePtr(), nullptr);

    // A frame of a run that never started does not end it.
    EXPECT_TRUE(app.swap());
    EXPECT_EQ(app.shutdowns, 0);

    EXPECT_TRUE(app.initialize());
    EXPECT_NE(app.getAppWindow(), nullptr);
    EXPECT_EQ(app.inits, 1);
}

// The rows fail at successive stages: SDL itself, then the window, then the GL context. The later
// the failure, the more has to be undone before SDL_WasInit can return 0.
INSTANTIATE_TEST_SUITE_P(
    Faults, StartFailureTest,
    ::testing::Values(StartFailure{"VideoDriver", "SDL_VIDEODRIVER", "no-such-driver", "SDL_Init"},
                      StartFailure{"GlLibrary", "SDL_OPENGL_LIBRARY", "/nonexistent/libGL.so.1",
                                   "SDL_CreateWindow"},
                      StartFailure{"GlVersion", "MESA_GL_VERSION_OVERRIDE", "2.1",
                                   "SDL_GL_CreateContext"}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

} // namespace
