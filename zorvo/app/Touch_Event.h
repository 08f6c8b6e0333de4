#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zorvo {

// An entry of the touch manager's touch-event list. The fields carry no defined meaning.
struct Touch_Event {
    int64_t value64 = 0;
    int32_t value32 = 0;
    std::array<std::array<uint8_t, 16>, 4> blocks{};
    std::vector<std::array<uint8_t, 64>> items;
};

} // namespace zorvo
