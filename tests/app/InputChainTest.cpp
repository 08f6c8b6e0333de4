// labels: gl
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <SDL.h>

#include <zorvo/app/Event.h>
#include <zorvo/app/Finger.h>
#include <zorvo/app/InputHandler.h>
#include <zorvo/app/TouchDevice.h>
#include <zorvo/app/TouchEvent.h>
#include <zorvo/app/zorvoApplication.h>
#include <zorvo/app/zorvoTouchManager.h>
#include <zorvo/core/zorvoSystemInfo.h>

#include "support/GlContext.h"
#include "support/XServerHold.h"

using namespace zorvo;

namespace {

// The pointer is never read; its initializer is what matters, since it registers the environment
// before main starts the tests. GoogleTest takes ownership of the object, so nothing here deletes
// it.
[[maybe_unused]] ::testing::Environment* const xServerHold =
    ::testing::AddGlobalTestEnvironment(new zorvo::test::XServerHold);

struct TouchSeen {
    TouchEvent::EventCode code;
    int64_t id;
    float x, y;
};

struct Recorded {
    std::vector<TouchSeen> touches;
    std::vector<uint32_t> rawTypes;
};
// Global because the handler functions are plain function pointers that carry no context of their
// own. SetUp empties it for each test.
Recorded g_seen;

// The type check has to come before the cast to TouchEvent, because the same function is also
// handed other kinds of event.
void RecordInput(const void* data) {
    const auto* event = static_cast<const Event*>(data);
    if (event->getType() != Event::TOUCH) return;
    const auto* t = static_cast<const TouchEvent*>(event);
    g_seen.touches.push_back({t->getEventCode(), t->getFinger()->getFingerId(),
                              t->getFinger()->getCurrentPosX(), t->getFinger()->getCurrentPosY()});
}

// Unlike RecordInput, this one receives the SDL event itself, so the pointer is cast straight to
// SDL_Event.
void RecordRaw(const void* data) {
    g_seen.rawTypes.push_back(static_cast<const SDL_Event*>(data)->type);
}

struct Gesture {
    uint32_t flags;
    int64_t touchId;
    int16_t x, y;
    uint8_t tapCount;
};

// The touch manager's records of the latest update.
std::vector<Gesture> Gestures() {
    // The fields are copied out, so a test can compare a frame's records without holding pointers
    // into the touch manager. An empty vector means that the latest update left no record.
    std::vector<Gesture> out;
    const zorvoTouchManager& tm = zorvoTouchManager::Instance();
    for (const SingleFingerEvent* e = tm.GetFirstSingleFingerEvent(); e;
         e = tm.GetNextSingleFingerEvent(e))
        out.push_back({e->flags, e->touchId, e->x, e->y, e->tapCount});
    return out;
}

// Builds a left button event at a pixel position. The fields not set here stay zero through the
// value initialization.
SDL_Event Button(bool down, int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// One application for the whole test program: the frame loop feeds the input handler and the
// touch manager.
class InputChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::GlContext::PreferX11();
        app = new zorvoApplication;
        app->createAppWindow();
        // On failure app stays set but uninitialized, so the assertion in SetUp reports the SDL
        // error for each test instead of the suite crashing here.
        if (!app->isInitialized()) return;
        app->showAppWindow(true, 480, 640, false);
        app->getInputHandler()->setInputHandlerFunc(RecordInput);
        app->getInputHandler()->setRawInputHandlerFunc(RecordRaw);
    }
    static void TearDownTestSuite() {
        // The quit test has already ended the run by the time this is reached, so destroy() is
        // called only when the application is still up.
        if (app->isInitialized()) app->destroy();
        delete app;
        app = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(app->isInitialized()) << SDL_GetError();
        // Let the window settle and earlier touches leave the recognizer.
        for (int frame = 0; frame < 200; ++frame) {
            ASSERT_TRUE(app->swap());
            // At least 11 frames pass (0 to 10), then the loop stops at the first frame without
            // gestures. If 200 frames are not enough, the assertion after the loop fails.
            if (frame >= 10 && Gestures().empty()) break;
        }
        ASSERT_TRUE(Gestures().empty());
        // Cleared after the settling frames, so events polled during them do not count towards the
        // test's sizes and indices.
        g_seen = {};
        // The centre of the device is the origin in game units, which is why the click test
        // expects positions near 0. Halving an odd size drops half a pixel, and the tolerance of 1
        // absorbs that.
        cx = zorvoSystemInfo::Instance().GetDeviceW() / 2;
        cy = zorvoSystemInfo::Instance().GetDeviceH() / 2;
    }

    // SDL_PushEvent takes a non-const pointer, hence the local copy. It returns 1 when the event
    // was queued, 0 when a filter dropped it and a negative value on error.
    static void Push(const SDL_Event& event) {
        SDL_Event copy = event;
        ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
    }

    static zorvoApplication* app;
    int32_t cx = 0;
    int32_t cy = 0;
};

zorvoApplication* InputChain::app = nullptr;

TEST_F(InputChain, ClickAcrossTwoFramesIsBeganEndedAndATap) {
    // One click needs four frames to pass through the touch manager: Began in the frame of the
    // press, Ended in the frame of the release, Tap one frame later, then nothing.
    Push(Button(true, cx, cy));
    ASSERT_TRUE(app->swap());
    ASSERT_EQ(g_seen.touches.size(), 1u);
    EXPECT_EQ(g_seen.touches[0].code, TouchEvent::BEGAN);
    EXPECT_EQ(g_seen.touches[0].id, 0);
    EXPECT_NEAR(g_seen.touches[0].x, 0.0f, 1.0f);
    EXPECT_NEAR(g_seen.touches[0].y, 0.0f, 1.0f);
    std::vector<Gesture> g = Gestures();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].flags, SingleFingerEvent::Began);
    EXPECT_EQ(g[0].touchId, 0);
    EXPECT_EQ(g[0].x, 0);
    EXPECT_EQ(g[0].y, 0);

    Push(Button(false, cx, cy));
    ASSERT_TRUE(app->swap());
    ASSERT_EQ(g_seen.touches.size(), 2u);
    EXPECT_EQ(g_seen.touches[1].code, TouchEvent::ENDED);
    EXPECT_EQ(app->getInputHandler()->getTouchDevice()->getFingersCount(), 0);
    g = Gestures();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].flags, SingleFingerEvent::Ended);

    // No event is pushed for this frame: the tap comes from the recognizer alone, after the finger
    // is already gone from the touch device.
    ASSERT_TRUE(app->swap());
    g = Gestures();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].flags, SingleFingerEvent::Tap);
    EXPECT_EQ(g[0].tapCount, 1);

    ASSERT_TRUE(app->swap());
    EXPECT_TRUE(Gestures().empty());
}

// The touch manager sees only the slots as they stand at the frame's update; a click that comes
// and goes within one frame leaves nothing for it, while the touch device reports both events.
TEST_F(InputChain, ClickWithinOneFrameIsNeverRecognized) {
    Push(Button(true, cx, cy));
    Push(Button(false, cx, cy));
    ASSERT_TRUE(app->swap());
    ASSERT_EQ(g_seen.touches.size(), 2u);
    EXPECT_EQ(g_seen.touches[0].code, TouchEvent::BEGAN);
    EXPECT_EQ(g_seen.touches[1].code, TouchEvent::ENDED);
    // A late tap would show up in a following frame, as it does in the test above, so the check is
    // repeated over several frames.
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(Gestures().empty()) << frame;
        ASSERT_TRUE(app->swap());
    }
}

// The input frame starts before the events are polled: a scrolled finger is at rest again in
// the next frame.
TEST_F(InputChain, NextFrameRestsTheScrolledFinger) {
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.which = 0;
    wheel.wheel.y = 1;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    Push(wheel);
    ASSERT_TRUE(app->swap());
    auto device = app->getInputHandler()->getTouchDevice();
    ASSERT_GE(device->getFingersCount(), 1);
    EXPECT_TRUE(device->isFingerScrolled(0));
    ASSERT_TRUE(app->swap());
    EXPECT_EQ(device->getAllFingers()[0]->getFingerState(), Finger::StateRest);
}

// Declared last: it ends the run.
TEST_F(InputChain, QuitReachesTheHandlerAndTheHandlerOutlivesTheRun) {
    // Holding a second owner keeps the handler's address from being reused, so the last comparison
    // shows that it is the same object.
    const std::shared_ptr<InputHandler> handler = app->getInputHandler();
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    // The frame that polls the quit event is the one that returns false; no further frame is
    // needed.
    EXPECT_FALSE(app->swap());
    // Window events of other clients of the same X server may arrive in the same poll.
    EXPECT_NE(
        std::find(g_seen.rawTypes.begin(), g_seen.rawTypes.end(), static_cast<uint32_t>(SDL_QUIT)),
        g_seen.rawTypes.end());
    EXPECT_FALSE(app->isInitialized());
    EXPECT_EQ(app->getInputHandler(), handler);
}

} // namespace
