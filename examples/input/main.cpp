// Input: keys, the mouse and touch gestures move a figure.
//
// The application's frame loop (`swap`) polls SDL's events and hands each to its input handler:
// keys go to the keyboard, mouse buttons and fingers to the touch device (as fingers in game
// units, the origin at the centre of the screen, y up) and to the touch manager, whose gesture
// recognizer runs once a frame. The game reads them once a frame in onRender and moves a box:
//   - an arrow key held down: the box walks left or right;
//   - a drag with the left mouse button: the box slides with the pointer over the floor;
//   - two fingers: spreading them (a pinch) grows the box, twisting them turns it.
// Headless, the program plays a user's input itself: it pushes the SDL events a window would
// receive, runs frames, and checks after each gesture that the box moved as it should. The exit
// status is 1 when it did not.
#include <cmath>
#include <cstdio>
#include <functional>

#include <zorvo/zorvo.h>

#include "ExampleShapes.h"
#include "ExampleWindow.h"

using namespace zorvo;

namespace {

constexpr float kWalkSpeed = 1.5f;      // metres a second while an arrow key is down
constexpr float kMetresPerUnit = 0.01f; // a drag over one game unit slides the box 1 cm
// The pinch is the signed root of the change of the squared distance between the fingers, in
// game units: a pinch of 200 doubles the box.
constexpr float kPinchToDouble = 200.0f;

class Game : public zorvoApplication {
public:
    bool Load() {
        zorvoResourceCreator& creator = zorvoResourceCreator::Instance();
        box = examples::LoadBox("figures/box", {{0.4f, 0.4f, 0.4f}, {0.2f, 0.6f, 1.0f, 1.0f}});
        camera = creator.NewCamera("main/eye");
        lights = creator.NewEnvironmentSet();
        showcase = creator.NewShowcase();
        if (!box || !camera || !lights || !showcase) return false;
        lights->SetAmbientSkyColor(Vec<3>(0.3f, 0.3f, 0.3f));
        lights->SetDirectionalLampColor(0, Vec<3>(1.0f, 1.0f, 1.0f));
        lights->SetDirectionalLampDirection(0, Vec<3>(-0.3f, 0.8f, 0.5f));
        camera->SetPosition(Vec<3>(0.0f, 2.0f, 6.0f));
        camera->SetTarget(Vec<3>(0.0f, 0.4f, 0.0f));
        showcase->Add(lights, 0.0f);
        showcase->Add(box, 0.0f);
        return true;
    }

    void onRender() override {
        if (!showcase) return; // not loaded
        ReadInput(zorvoTime::Instance().GetElapsedTime());
        box->SetPosition(position);
        box->SetRotation(Quat::RotationY(yaw));
        box->SetScale(Vec<3>(scale, scale, scale));

        zorvoRenderContext& rc = zorvoRenderContext::Instance();
        rc.BeginScene(nullptr, Vec<4>(0.1f, 0.1f, 0.12f, 1.0f), true, true);
        camera->Render();
        showcase->Update(0.0f);
        showcase->Render();
        rc.EndScene();
    }

    void onShutdown() override {
        zorvoResource* owned[] = {showcase, lights, camera, box};
        for (zorvoResource* resource : owned)
            if (resource) resource->DecReference();
        zorvoApplication::onShutdown();
    }

    Vec<3> position;  // on the floor (y = 0)
    float yaw = 0.0f; // radians about the vertical
    float scale = 1.0f;

private:
    void ReadInput(float seconds) {
        // Keys: the keyboard knows which keys are down now.
        const Keyboard& keys = *getInputHandler()->getKeyboard();
        if (keys.isKeyDown(KEY_RIGHT)) position.x += kWalkSpeed * seconds;
        if (keys.isKeyDown(KEY_LEFT)) position.x -= kWalkSpeed * seconds;

        // The mouse: the left button is finger 0 of the touch device while it is down; its move
        // since the previous event is the drag. Screen up slides the box away from the camera.
        const TouchDevice& touches = *getInputHandler()->getTouchDevice();
        for (const auto& finger : touches.getAllFingers()) {
            if (finger->getFingerId() != 0 || !finger->isMoved()) continue;
            const Vec<2> step = finger->getCurrentPoint() - finger->getPreviousPoint();
            position.x += step.x * kMetresPerUnit;
            position.z -= step.y * kMetresPerUnit;
        }

        // Touch gestures: the touch manager tracks the first two fingers as a pair. State 1: they
        // just went down (the gesture starts from the box as it is); 3: pinch and rotation, in
        // game units and radians since they went down, are under way.
        const DualFingerEvent* pair = zorvoTouchManager::Instance().GetDualFingerEvent();
        if (pair && pair->state == 1) {
            gestureScale = scale;
            gestureYaw = yaw;
        } else if (pair && pair->state == 3) {
            scale = gestureScale * std::exp2(pair->pinch / kPinchToDouble);
            yaw = gestureYaw + pair->rotation;
        }
    }

    zorvoFigure* box = nullptr;
    zorvoCamera* camera = nullptr;
    zorvoEnvironmentSet* lights = nullptr;
    zorvoShowcase* showcase = nullptr;
    float gestureScale = 1.0f;
    float gestureYaw = 0.0f;
};

// The SDL events a user's input would bring.
void Push(SDL_Event event) { SDL_PushEvent(&event); }

void PushKey(SDL_Keycode key, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = key;
    Push(e);
}

// A left button press or release, or a move with the left button down, at pixel (x, y).
void PushMouse(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.state = SDL_BUTTON_LMASK;
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
    }
    Push(e);
}

// A finger at (x, y), each 0 to 1 across the window (SDL's touch coordinates), pressed fully.
void PushFinger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    // type, time stamp, touch device, finger, x, y, dx, dy, pressure, window
    e.tfinger = {type, 0, 0, id, x, y, 0.0f, 0.0f, 1.0f, 0};
    Push(e);
}

// Two fingers on a circle about the window's centre, at `angle` (radians, counter-clockwise) and
// opposite it; `radius` is a fraction of the window's width.
void PushTwoFingers(Uint32 type, float radius, float angle) {
    const float dx = radius * std::cos(angle);
    const float dy = radius * std::sin(angle) * 640.0f / 480.0f; // the same pixels as dx
    PushFinger(type, 10, 0.5f + dx, 0.5f - dy);                  // SDL's y grows downwards
    PushFinger(type, 11, 0.5f - dx, 0.5f + dy);
}

} // namespace

int main() {
    Game game;
    if (!examples::OpenWindow(game, 640, 480)) return 1;
    if (!game.Load()) {
        std::printf("input example failed: the scene was not made\n");
        game.destroy();
        return 1;
    }

    // Runs `count` frames, calling `input(frame)` before each to push that frame's events; the
    // seconds they took on the frame clock.
    bool running = true, ok = true;
    auto frames = [&](int count, const std::function<void(int)>& input) {
        double seconds = 0.0;
        for (int frame = 0; frame < count && running; ++frame) {
            input(frame);
            running = game.swap(); // false: the run ended
            seconds += zorvoTime::Instance().GetElapsedTime();
        }
        return seconds;
    };
    auto check = [&](const char* what, bool moved) {
        std::printf("%-40s x %+.2f z %+.2f scale %.2f yaw %+.2f: %s\n", what, game.position.x,
                    game.position.z, game.scale, game.yaw, moved ? "ok" : "FAILED");
        ok = ok && moved;
    };
    frames(5, [](int) {}); // the window settles

    // An arrow key held down for `count` frames walks the box kWalkSpeed times their time on the
    // frame clock in the key's direction; the frame after the key went up, it stands.
    auto walks = [&](SDL_Keycode key, int count, float direction) {
        const float from = game.position.x;
        const double seconds = frames(count, [&](int f) {
            if (f == 0) PushKey(key, true);
        });
        frames(1, [&](int) { PushKey(key, false); });
        const float expected = direction * kWalkSpeed * float(seconds);
        return seconds > 0.0 && std::fabs(game.position.x - from - expected) < 0.001f;
    };
    check("keys: the right arrow walks right", walks(SDLK_RIGHT, 20, 1.0f));
    check("keys: the left arrow walks left", walks(SDLK_LEFT, 10, -1.0f));

    // A drag from the centre 100 pixels left and 80 up, in ten moves: 100 pixels of 640 are 78
    // of the 500 game units across, 0.78 m; 80 pixels up are 62.5 units, 0.62 m away.
    const Vec<3> from = game.position;
    frames(12, [](int f) {
        if (f == 0) PushMouse(SDL_MOUSEBUTTONDOWN, 320, 240);
        if (f >= 1 && f <= 10) PushMouse(SDL_MOUSEMOTION, 320 - 10 * f, 240 - 8 * f);
        if (f == 11) PushMouse(SDL_MOUSEBUTTONUP, 220, 160);
    });
    check("mouse: a drag slides over the floor",
          std::fabs(game.position.x - from.x + 0.78f) < 0.01f &&
              std::fabs(game.position.z - from.z + 0.625f) < 0.01f);

    // Two fingers 0.1 of the width from the centre spread to 0.3 in ten frames, then lift: 100
    // game units apart at first, 300 at the end, a pinch of sqrt(300^2 - 100^2) = 283 and
    // 2^(283 / 200) = 2.66 times the size. The box does not turn.
    frames(13, [](int f) {
        if (f == 0) PushTwoFingers(SDL_FINGERDOWN, 0.1f, 0.0f);
        if (f >= 1 && f <= 10) PushTwoFingers(SDL_FINGERMOTION, 0.1f + 0.02f * f, 0.0f);
        if (f == 12) PushTwoFingers(SDL_FINGERUP, 0.3f, 0.0f);
    });
    check("touch: spreading two fingers grows",
          std::fabs(game.scale - 2.66f) < 0.05f && game.yaw == 0.0f);

    // Two fingers turn a quarter turn counter-clockwise about the centre: so does the box, about
    // the vertical, and it keeps its size.
    const float size = game.scale;
    frames(13, [](int f) {
        const float quarter = 1.5707963f;
        if (f == 0) PushTwoFingers(SDL_FINGERDOWN, 0.2f, 0.0f);
        if (f >= 1 && f <= 10) PushTwoFingers(SDL_FINGERMOTION, 0.2f, quarter * float(f) / 10.0f);
        if (f == 12) PushTwoFingers(SDL_FINGERUP, 0.2f, quarter);
    });
    check("touch: twisting two fingers turns",
          std::fabs(game.yaw - 1.5708f) < 0.02f && std::fabs(game.scale - size) < 0.02f);

    ok = ok && running;
    game.destroy(); // onShutdown gives the references back
    std::printf(ok ? "input example done\n" : "input example failed\n");
    return ok ? 0 : 1;
}
