/*
 * Checks the arguments of a haptic play request and then refuses it with an SDL error, because no
 * path plays anything. The C entry point tests the device handle first, so a bad handle is
 * reported ahead of bad arguments.
 */
#include <zorvo/app/Haptic.h>

namespace zorvo {

int HapticBackendPlay(SDL_Haptic* /*haptic*/, int32_t /*type*/, const int32_t* durations,
                      const int32_t* strengths, int32_t count, int32_t /*value*/) {
    if (count < 0) {
        return SDL_InvalidParamError("count");
    }
    // A count of 0 needs no arrays, so null pointers pass both checks and the call ends in the
    // unsupported error.
    if (count > 0 && durations == nullptr) {
        return SDL_InvalidParamError("durations");
    }
    if (count > 0 && strengths == nullptr) {
        return SDL_InvalidParamError("strengths");
    }
    return SDL_SetError("That operation is not supported");
}

} // namespace zorvo

extern "C" int SDL_HapticPlay(SDL_Haptic* haptic, int32_t type, const int32_t* durations,
                              const int32_t* strengths, int32_t count, int32_t value) {
    // SDL's own handle check: it sets the invalid-device error.
    if (SDL_HapticIndex(haptic) < 0) {
        return -1;
    }
    return zorvo::HapticBackendPlay(haptic, type, durations, strengths, count, value) < 0 ? -1 : 0;
}
