/*
 * Measures frame times with the platform counter. The state lives in file-level variables, not in
 * the object: New reads the counter frequency, Update is then meant to run once per frame, and the
 * getters return what the last Update left.
 */
#include <zorvo/core/zorvoTime.h>

#include <cstdint>

#include <zorvo/platform/detail/zorvoPlatformTime.h>

namespace zorvo {

namespace {

// A frame never advances the game by more than a third of a second.
constexpr double kMaxElapsedTime = 0.333333333333;

zorvoTime* g_clock = nullptr;
int64_t g_frequency = 1;
int64_t g_lastCounter = 0;
double g_tickTime = 0.0;
double g_elapsedTime = 0.0;

double ReadSeconds() {
    g_lastCounter = platform::PerformanceCounter();
    return static_cast<double>(g_lastCounter) / static_cast<double>(g_frequency);
}

} // namespace

zorvoTime::zorvoTime() {
    // The frequency comes first because ReadSeconds divides by it.
    g_frequency = platform::PerformanceFrequency();
    g_tickTime = ReadSeconds();
    g_elapsedTime = 0.0;
}

zorvoTime::~zorvoTime() = default;

void zorvoTime::New() {
    if (!g_clock) {
        g_clock = new zorvoTime;
    }
}

zorvoTime& zorvoTime::Instance() { return *g_clock; }

bool zorvoTime::HasInstance() { return g_clock != nullptr; }

void zorvoTime::Delete() {
    delete g_clock;
    // Without this reset HasInstance would stay true and New would not make another clock.
    g_clock = nullptr;
}

void zorvoTime::Update() {
    const double now = ReadSeconds();
    double elapsed = now - g_tickTime;
    // The unclamped time is kept, so after a pause of 2 seconds the frame gets a third of a second
    // and the rest is dropped, not carried into the next frame.
    g_tickTime = now;
    if (elapsed > kMaxElapsedTime) {
        elapsed = kMaxElapsedTime;
    }
    g_elapsedTime = elapsed;
}

double zorvoTime::GetTickCount() const { return g_tickTime; }

double zorvoTime::GetElapsedTime() const { return g_elapsedTime; }

double zorvoTime::GetCPUTime() { return ReadSeconds(); }

} // namespace zorvo
