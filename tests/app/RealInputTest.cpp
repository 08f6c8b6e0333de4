// labels: gl serial
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>

#include <zorvo/app/Event.h>
#include <zorvo/app/Finger.h>
#include <zorvo/app/InputHandler.h>
#include <zorvo/app/KeyCode.h>
#include <zorvo/app/Keyboard.h>
#include <zorvo/app/KeyboardEvent.h>
#include <zorvo/app/TouchDevice.h>
#include <zorvo/app/TouchEvent.h>
#include <zorvo/app/zorvoApplication.h>
#include <zorvo/core/zorvoSystemInfo.h>

#include "support/GlContext.h"
#include "support/XServerHold.h"

using namespace zorvo;

// Input made by the X server itself (xdotool through the XTEST extension) reaches the shown
// window and goes all the way to the host's input function.

namespace {

// Built during static initialisation, so the environment is registered before the tests run.
// googletest takes ownership of the object, and nothing here may delete it; the variable exists
// only to make the call happen.
[[maybe_unused]] ::testing::Environment* const xServerHold =
    ::testing::AddGlobalTestEnvironment(new zorvo::test::XServerHold);

struct Seen {
    Event::Type kind;
    int32_t code;
    int64_t id; // finger id or key code
    float x, y;
};
// Shared by the callback and the tests: RecordInput appends and SetUp clears. Growth can move the
// elements, so a pointer into it is good only until the next recorded event.
std::vector<Seen> g_seen;

// Called by the input handler with an untyped pointer. The event's type is checked before each
// downcast, and other event types are dropped. Only plain values are copied out, so the log never
// depends on how long the event or its finger lives.
void RecordInput(const void* data) {
    const auto* event = static_cast<const Event*>(data);
    if (event->getType() == Event::TOUCH) {
        const auto* t = static_cast<const TouchEvent*>(event);
        g_seen.push_back({Event::TOUCH, t->getEventCode(), t->getFinger()->getFingerId(),
                          t->getFinger()->getCurrentPosX(), t->getFinger()->getCurrentPosY()});
    } else if (event->getType() == Event::KEYBOARD) {
        const auto* k = static_cast<const KeyboardEvent*>(event);
        g_seen.push_back({Event::KEYBOARD, k->getEventCode(), k->getKeyCode(), 0, 0});
    }
}

// The shell's lookup exits with 0 only when the program is found.
bool HaveXdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

class RealInput : public ::testing::Test {
protected:
    // Runs once for the whole suite. An early return leaves app null or windowId empty, and SetUp
    // turns that state into a skip or a failure. The X11 preference is set before the application
    // exists, because the tests need a window id that xdotool understands.
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY") || !HaveXdotool()) return;
        test::GlContext::PreferX11();
        app = new zorvoApplication;
        app->createAppWindow();
        if (!app->isInitialized()) return;
        app->showAppWindow(true, 480, 640, false);
        app->getInputHandler()->setInputHandlerFunc(RecordInput);
        // Twenty frames with 5 ms pauses give the window at least 100 ms to appear before it is
        // asked for its id.
        for (int frame = 0; frame < 20; ++frame) {
            app->swap();
            SDL_Delay(5);
        }
        SDL_SysWMinfo info;
        // SDL requires the caller to fill in the version before the query. The x11 member of the
        // union is valid only when the subsystem is X11, hence the check before it is read.
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(app->getAppWindow(), &info) && info.subsystem == SDL_SYSWM_X11)
            windowId = std::to_string(info.info.x11.window);
    }
    static void TearDownTestSuite() {
        if (app && app->isInitialized()) app->destroy();
        delete app;
        app = nullptr;
    }

    // The skips come before the assertions, so a machine without a display or xdotool skips
    // instead of failing. The frames let input left over from an earlier test arrive before the
    // log is cleared.
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        if (!HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
        if (!zorvo::test::XServerHold::Reachable())
            GTEST_SKIP() << "the X display cannot be opened";
        ASSERT_TRUE(app && app->isInitialized()) << SDL_GetError();
        ASSERT_FALSE(windowId.empty()) << "no X11 window id";
        Frames(20);
        g_seen.clear();
    }

    // A failed drag must not leave the server's button held for later programs.
    void TearDown() override {
        // googletest also calls TearDown after a fatal assertion in the test body, so the flag is
        // still true if the drag stopped halfway.
        if (buttonHeld) {
            [[maybe_unused]] const int rc = std::system("xdotool mouseup 3 >/dev/null 2>&1");
        }
    }

    // The fatal assertion returns from this helper only, which is why it has to be a void
    // function; the calling test carries on to its next statement.
    static void Xdo(const std::string& args) {
        const std::string command = "xdotool " + args + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Runs frames until done() holds or ten seconds (a loaded machine) have passed.
    static bool Pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            // Waiting has to go through swap, since a plain sleep would give the application no
            // chance to take in events. A false result ends the wait at once.
            if (!app->swap()) return false;
            SDL_Delay(2);
        }
        // One last check, because the final frame may have delivered the event just as the
        // deadline passed.
        return done();
    }

    static void Frames(int count) {
        for (int frame = 0; frame < count && app->swap(); ++frame) SDL_Delay(2);
    }

    // Returns the oldest match, or null if there is none. The result points into g_seen, so copy
    // it before running more frames.
    static const Seen* Find(Event::Type kind, int32_t code, int64_t id) {
        for (const Seen& s : g_seen) {
            if (s.kind == kind && s.code == code && s.id == id) return &s;
        }
        return nullptr;
    }

    // Game position of a window pixel.
    static float GameX(float px) {
        // Scales the pixel to game units and moves the origin to the centre. With a device width
        // of 480 and a game width of 960, pixel 120 gives 240 - 480 = -240.
        const zorvoSystemInfo& info = zorvoSystemInfo::Instance();
        return px / static_cast<float>(info.GetDeviceW()) * info.GetGameW() -
               info.GetGameW() * 0.5f;
    }
    static float GameY(float py) {
        const zorvoSystemInfo& info = zorvoSystemInfo::Instance();
        // The sign is turned because window y grows downwards and game y upwards. With both
        // heights at 640, pixel 200 gives -(200 - 320) = 120.
        return -(py / static_cast<float>(info.GetDeviceH()) * info.GetGameH() -
                 info.GetGameH() * 0.5f);
    }

    static zorvoApplication* app;
    static std::string windowId;
    bool buttonHeld = false;
};

zorvoApplication* RealInput::app = nullptr;
std::string RealInput::windowId;

TEST_F(RealInput, RightButtonDragArrivesAsFingerTwo) {
    Xdo("mousemove --window " + windowId + " 100 200");
    Frames(10);
    ASSERT_TRUE(g_seen.empty()) << "a move without buttons makes no touch event";

    // Set before the press, so that TearDown releases the button even if the press or a later step
    // fails.
    buttonHeld = true;
    Xdo("mousedown 3");
    ASSERT_TRUE(Pump([] { return Find(Event::TOUCH, TouchEvent::BEGAN, 2) != nullptr; }));
    // Copied by value, because the frames that follow may grow g_seen and move its elements.
    const Seen began = *Find(Event::TOUCH, TouchEvent::BEGAN, 2);
    EXPECT_NEAR(began.x, GameX(100), 1.0f);
    EXPECT_NEAR(began.y, GameY(200), 1.0f);

    Xdo("mousemove --window " + windowId + " 300 400");
    ASSERT_TRUE(Pump([] {
        // Find would return only the first move, which may be a point on the way. This looks for a
        // move that reached the target, within one game unit.
        for (const Seen& s : g_seen) {
            if (s.kind == Event::TOUCH && s.code == TouchEvent::MOVED && s.id == 2 &&
                std::abs(s.x - GameX(300)) < 1.0f && std::abs(s.y - GameY(400)) < 1.0f)
                return true;
        }
        return false;
    }));

    Xdo("mouseup 3");
    buttonHeld = false;
    ASSERT_TRUE(Pump([] { return Find(Event::TOUCH, TouchEvent::ENDED, 2) != nullptr; }));
    // Checks the whole log, so a stray key event or a second finger from the same drag would also
    // fail.
    for (const Seen& s : g_seen) {
        EXPECT_EQ(s.kind, Event::TOUCH);
        EXPECT_EQ(s.id, 2) << "only the right button's finger";
    }
    EXPECT_EQ(app->getInputHandler()->getTouchDevice()->getFingersCount(), 0);
}

TEST_F(RealInput, TypedKeyArrivesPressedThenReleased) {
    // The pointer in the window gives it the keyboard while the X focus follows the pointer.
    Xdo("mousemove --window " + windowId + " 240 320");
    // Asks for the focus explicitly as well, for servers where it does not follow the pointer.
    // Whatever these steps record is cleared below, before the key is typed.
    Xdo("windowfocus " + windowId);
    Frames(10);
    g_seen.clear();

    Xdo("key a");
    // The release is the later half of the pair, so once it is logged the press must be there too.
    ASSERT_TRUE(
        Pump([] { return Find(Event::KEYBOARD, KeyboardEvent::RELEASED, KEY_A) != nullptr; }));
    const Seen* pressed = Find(Event::KEYBOARD, KeyboardEvent::PRESSED, KEY_A);
    ASSERT_NE(pressed, nullptr);
    // Both pointers lie in the same vector and no frame runs between the two lookups, so comparing
    // addresses compares the order of arrival.
    EXPECT_LT(pressed, Find(Event::KEYBOARD, KeyboardEvent::RELEASED, KEY_A));
    EXPECT_TRUE(app->getInputHandler()->getKeyboard()->isKeyUp(KEY_A));
}

} // namespace
