/*
 * Keeps the device size and the matching game size, and converts lengths between them. Both
 * setters store their input and then call UpdateGameSize, so the conversions find the two sizes in
 * step.
 */
#include <zorvo/core/zorvoSystemInfo.h>

#include <cmath>

namespace zorvo {

namespace {

int32_t SaturateToInt32(float value) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    // 2^31 is exact in float; every float below it and at or above -2^31 converts safely.
    if (value >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (value < -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

} // namespace

constinit zorvoSystemInfo zorvoSystemInfo::instance_;

zorvoSystemInfo& zorvoSystemInfo::Instance() { return instance_; }

void zorvoSystemInfo::SetDeviceScreen(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return;
    }
    deviceWidth_ = width;
    deviceHeight_ = height;
    UpdateGameSize();
}

void zorvoSystemInfo::SetGemeScreenSize(float size) {
    gameScreenSize_ = size;
    UpdateGameSize();
}

void zorvoSystemInfo::UpdateGameSize() {
    const float width = static_cast<float>(deviceWidth_);
    const float height = static_cast<float>(deviceHeight_);
    // 1920 x 1080 with 500 units gives 500 x 281.25; equal sides take the other branch and both
    // get 500.
    if (deviceWidth_ > deviceHeight_) {
        gameWidth_ = gameScreenSize_;
        gameHeight_ = height / width * gameScreenSize_;
    } else {
        gameHeight_ = gameScreenSize_;
        gameWidth_ = width / height * gameScreenSize_;
    }
}

int32_t zorvoSystemInfo::GameToDevW(float x) const {
    // At 1920 pixels and 500 units, 250 gives 960. A game width of 0 yields an infinity or NaN,
    // which the helper turns into an int.
    return SaturateToInt32(static_cast<float>(deviceWidth_) * x / gameWidth_);
}

int32_t zorvoSystemInfo::GameToDevH(float x) const {
    return SaturateToInt32(static_cast<float>(deviceHeight_) * x / gameHeight_);
}

} // namespace zorvo
