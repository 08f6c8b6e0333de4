#pragma once

#include <cstdint>

#include <zorvo/Export.h>

namespace zorvo {

class Keyboard;

// State of one key: bit 15 down, bit 14 down before the latest event for the key, bits 0 to 13
// the number of up-to-down changes modulo 16384.
class ZORVO_API Key {
public:
    static constexpr uint16_t Down = 0x8000;
    static constexpr uint16_t WasDown = 0x4000;
    static constexpr uint16_t CountMask = 0x3FFF;

    Key() = default;
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;
    virtual ~Key();

    uint16_t getState() const { return state; }

private:
    friend class Keyboard;
    uint16_t state = 0;
};

} // namespace zorvo
