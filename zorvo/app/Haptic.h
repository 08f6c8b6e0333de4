#pragma once

#include <cstdint>

#include <SDL.h>

#include <zorvo/Export.h>

// Plays a vibration pattern on an open haptic device: count pairs of a duration (ms) and a
// strength (0 to 255) taken at the same index; value is passed to the back end. 0 on success,
// -1 on failure with SDL's error set: a handle that is not an open device (null included) gives
// SDL's invalid-device error, a negative count or a missing array gives an invalid-parameter
// error, and the desktop back ends report "That operation is not supported".
extern "C" ZORVO_API int SDL_HapticPlay(SDL_Haptic* haptic, int32_t type, const int32_t* durations,
                                        const int32_t* strengths, int32_t count, int32_t value);

namespace zorvo {

// Simple force feedback on the first haptic device: a fixed periodic (or left-right) effect, a
// rumble of given strength and length, and seven fixed vibration patterns. Every operation
// passes the device to SDL as it is, so without a device they only leave SDL's invalid-device
// error. Host thread only.
class ZORVO_API Haptic {
public:
    Haptic() = default;
    // Copies share the device handle.
    Haptic(const Haptic&) = default;
    Haptic& operator=(const Haptic&) = default;
    // Closes the device (again, after Release: SDL then only records an error).
    ~Haptic();

    // Starts SDL's haptic subsystem, opens device 0 and prepares rumble; failures are logged.
    void Init();
    // Destroys the effect of the previous call, creates the best supported fixed effect and
    // runs it once.
    void EffectPlay();
    // Plays pattern type 0 to 6 through SDL_HapticPlay with value passed on; other types do
    // nothing. The result is not looked at.
    void HapticPlay(int32_t type, int32_t value);
    // SDL rumble: strength 0 to 1 for lengthMs milliseconds; a failure is logged.
    void RumblePlay(float strength, uint32_t lengthMs);
    // Stops every effect on the device.
    void HapticStop();
    // Closes the device and forgets it and its effect.
    void Release();

    SDL_Haptic* GetDevice() const { return device; }
    int32_t GetEffectId() const { return effectId; }

private:
    SDL_Haptic* device = nullptr;
    int32_t effectId = -1;
};

// The call HapticPlay makes, with SDL_HapticPlay's arguments and result.
using HapticPlayFunc = int (*)(SDL_Haptic* haptic, int32_t type, const int32_t* durations,
                               const int32_t* strengths, int32_t count, int32_t value);

// Test seam: replaces the call HapticPlay makes (null restores SDL_HapticPlay); returns the
// previous one.
ZORVO_INTERNAL HapticPlayFunc SetHapticPlayFunc(HapticPlayFunc func);

// Pattern play of the platform back end for a device already known to be open: checks the
// arrays, then plays. No desktop back end plays patterns: always -1, SDL's error set.
ZORVO_INTERNAL int HapticBackendPlay(SDL_Haptic* haptic, int32_t type, const int32_t* durations,
                                     const int32_t* strengths, int32_t count, int32_t value);

} // namespace zorvo
