#pragma once

#include <cstdint>

namespace zorvo {

// Widths of one packed component: float form when exponentBits != 0, fixed point in [-1, 1]
// (or [0, 1] without a sign bit) when only mantissa bits remain, the constant 0 when both are 0.
struct PackingComponent {
    uint32_t signBits = 0; // 0 or 1
    uint32_t exponentBits = 0;
    uint32_t mantissaBits = 0;

    uint32_t Total() const { return signBits + exponentBits + mantissaBits; }
};

// Field widths of one packed value: a rotation stores the three quaternion components other than
// omittedIndex, a translation or scale x, y, z (omittedIndex 3), a user value component 0 only.
struct AnimPackingLayout {
    uint32_t omittedIndex = 0;
    PackingComponent component[3];

    uint32_t Total() const {
        return component[0].Total() + component[1].Total() + component[2].Total();
    }

    // The full single-precision start of every search: {1, 8, 23} per stored component; user
    // specs keep components 1 and 2 at zero width.
    static AnimPackingLayout Start(bool user);
};

// The blob's u32 form: per component s * 512 + e * 32 + m at bits 22, 12 and 2, the omitted
// index in bits 0 and 1.
uint32_t PackingSpecToU32(const AnimPackingLayout& packing);

// Added to an exponent field to give the IEEE exponent: 128 - 2^(e - 1) (bias(8) = 0).
int32_t ExponentBias(uint32_t exponentBits);

// One component to its code (s + e + m bits) and back; UnpackComponent reads codes the way the
// runtime decodes them.
uint32_t PackComponent(const PackingComponent& widths, float x);
float UnpackComponent(const PackingComponent& widths, uint32_t code);

} // namespace zorvo
