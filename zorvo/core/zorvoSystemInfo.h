#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

// The process's screen record: the device size in pixels and the same screen in game units.
// The longer device side spans the game screen size; the other side keeps the aspect. Plain
// values without locks (host thread only).
class ZORVO_API zorvoSystemInfo {
public:
    zorvoSystemInfo(const zorvoSystemInfo&) = default;
    zorvoSystemInfo(zorvoSystemInfo&&) = default;
    zorvoSystemInfo& operator=(const zorvoSystemInfo&) = default;
    zorvoSystemInfo& operator=(zorvoSystemInfo&&) = default;

    // The record; 100 x 100 pixels and 500 x 500 game units until a device size is set.
    static zorvoSystemInfo& Instance();

    // Stores the device size and recomputes the game size. A size with a side <= 0 is ignored.
    void SetDeviceScreen(int32_t width, int32_t height);
    // Stores the game units spanned by the longer device side and recomputes the game size.
    void SetGemeScreenSize(float size);

    int32_t GetDeviceW() const { return deviceWidth_; }
    int32_t GetDeviceH() const { return deviceHeight_; }
    float GetGameW() const { return gameWidth_; }
    float GetGameH() const { return gameHeight_; }
    float GetGameScreenSize() const { return gameScreenSize_; }

    // Game units to device pixels: device size x value / game size in single precision, cut
    // toward zero. Results outside the int32 range saturate; NaN gives 0.
    int32_t GameToDevW(float x) const;
    int32_t GameToDevH(float x) const;

private:
    constexpr zorvoSystemInfo() = default;

    void UpdateGameSize();

    int32_t deviceWidth_ = 100;
    int32_t deviceHeight_ = 100;
    float gameWidth_ = 500.0f;
    float gameHeight_ = 500.0f;
    float gameScreenSize_ = 500.0f;

    static zorvoSystemInfo instance_;
};

} // namespace zorvo
