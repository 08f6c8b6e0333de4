/*
 * Drives force feedback through SDL: Init opens device 0, the play methods pass that handle on,
 * and Release closes and forgets it. Init has to come first, since until then the handle is null
 * and SDL refuses the calls. Vibration patterns come from a constant table and go out through
 * g_playFunc, one pointer shared by all Haptic objects; the other operations call SDL directly.
 */
#include <zorvo/app/Haptic.h>

#include <iterator>

#include <zorvo/core/zorvoLog.h>

namespace zorvo {

namespace {

// Entry i of both arrays forms one step, so the arrays must be equally long; count is taken from
// the durations alone.
struct Pattern {
    const int32_t* durations;
    const int32_t* strengths;
    int32_t count;
};

constexpr int32_t kDurations0[] = {0, 20};
constexpr int32_t kStrengths0[] = {0, 40};
// Pattern 1 after its empty first step: 20 ms at strength 40, a pause of 20 ms at 0, then 80 ms at
// 255.
constexpr int32_t kDurations1[] = {0, 20, 20, 80};
constexpr int32_t kStrengths1[] = {0, 40, 0, 255};
constexpr int32_t kDurations2[] = {0, 80, 20, 40};
constexpr int32_t kStrengths2[] = {0, 255, 0, 120};
constexpr int32_t kDurations3[] = {0, 40, 20, 40, 20, 80, 20, 20};
constexpr int32_t kStrengths3[] = {0, 120, 0, 120, 0, 255, 0, 40};
constexpr int32_t kDurations4[] = {0, 20};
constexpr int32_t kStrengths4[] = {0, 40};
constexpr int32_t kDurations5[] = {0, 40};
constexpr int32_t kStrengths5[] = {0, 120};
constexpr int32_t kDurations6[] = {0, 80};
constexpr int32_t kStrengths6[] = {0, 255};

#define ZORVO_PATTERN(n)                                                                           \
    Pattern { kDurations##n, kStrengths##n, static_cast<int32_t>(std::size(kDurations##n)) }

constexpr Pattern kPatterns[] = {
    ZORVO_PATTERN(0), ZORVO_PATTERN(1), ZORVO_PATTERN(2), ZORVO_PATTERN(3),
    ZORVO_PATTERN(4), ZORVO_PATTERN(5), ZORVO_PATTERN(6),
};

#undef ZORVO_PATTERN

// Never null: SetHapticPlayFunc turns null into SDL_HapticPlay, so HapticPlay calls it unchecked.
HapticPlayFunc g_playFunc = &SDL_HapticPlay;

} // namespace

HapticPlayFunc SetHapticPlayFunc(HapticPlayFunc func) {
    HapticPlayFunc previous = g_playFunc;
    g_playFunc = func != nullptr ? func : &SDL_HapticPlay;
    return previous;
}

Haptic::~Haptic() {
    SDL_HapticClose(device);
    effectId = -1;
}

void Haptic::Init() {
    if (SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) {
        // A failed start is only logged; the open below is still tried and decides whether there
        // is a device.
        zorvo_printf("Unable to initialize the haptic subsystem\n");
    }
    device = SDL_HapticOpen(0);
    if (device == nullptr) {
        zorvo_printf("Unable to initialize force feedback: %s\n", SDL_GetError());
        return;
    }
    if (SDL_HapticRumbleInit(device) != 0) {
        zorvo_printf("haptic rumble init failed\n");
    }
}

void Haptic::EffectPlay() {
    if (effectId != -1) {
        zorvo_printf("SDL_HapticDestroyEffect %d\n", effectId);
        SDL_HapticDestroyEffect(device, effectId);
        effectId = -1;
    }
    SDL_HapticEffect effect;
    // The effect is a union on the stack, so fields not set below reach SDL as 0 instead of
    // leftover bytes.
    SDL_memset(&effect, 0, sizeof effect);
    const unsigned int supported = SDL_HapticQuery(device);
    // The sine effect wins when both kinds are supported; left-right is the fallback.
    if ((supported & SDL_HAPTIC_SINE) != 0) {
        effect.type = SDL_HAPTIC_SINE;
        effect.periodic.direction.type = SDL_HAPTIC_POLAR;
        effect.periodic.direction.dir[0] = 18000;
        effect.periodic.length = 5000;
        effect.periodic.period = 1000;
        effect.periodic.magnitude = 20000;
        effect.periodic.attack_length = 1000;
        effect.periodic.fade_length = 1000;
    } else if ((supported & SDL_HAPTIC_LEFTRIGHT) != 0) {
        effect.type = SDL_HAPTIC_LEFTRIGHT;
        effect.leftright.length = 2000;
        effect.leftright.large_magnitude = 3000;
        effect.leftright.small_magnitude = 1000;
    } else {
        zorvo_printf("No haptic effect supported %d\n", static_cast<int>(supported));
    }
    effectId = SDL_HapticNewEffect(device, &effect);
    if (effectId < 0) {
        // A failure is stored as -1, so the next call has no effect to destroy.
        effectId = -1;
    }
    SDL_HapticRunEffect(device, effectId, 1);
}

void Haptic::HapticPlay(int32_t type, int32_t value) {
    if (type < 0 || type >= static_cast<int32_t>(std::size(kPatterns))) {
        return;
    }
    const Pattern& pattern = kPatterns[type];
    g_playFunc(device, type, pattern.durations, pattern.strengths, pattern.count, value);
}

void Haptic::RumblePlay(float strength, uint32_t lengthMs) {
    if (SDL_HapticRumblePlay(device, strength, lengthMs) != 0) {
        zorvo_printf("SDL_HapticRumblePlay: %s\n", SDL_GetError());
    }
}

void Haptic::HapticStop() { SDL_HapticStopAll(device); }

void Haptic::Release() {
    SDL_HapticClose(device);
    device = nullptr;
    // Closing the device also frees its effects, so the id is simply dropped.
    effectId = -1;
}

} // namespace zorvo
