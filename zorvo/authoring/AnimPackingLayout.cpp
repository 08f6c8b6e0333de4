/*
 * Converts single floats to and from bit fields whose sign, exponent and mantissa widths are
 * chosen at run time, and encodes a layout itself as one 32-bit word. A component with exponent
 * bits is a small float, one without is a signed or unsigned fraction of 2^m - 1. PackComponent
 * and UnpackComponent must agree on ExponentBias and on the field order: sign on top, then
 * exponent, then mantissa.
 */
#include <zorvo/authoring/detail/AnimPackingLayout.h>

#include <bit>

#include <zorvo/authoring/detail/SaturatingConvert.h>

namespace zorvo {

AnimPackingLayout AnimPackingLayout::Start(bool user) {
    AnimPackingLayout packing;
    packing.omittedIndex = 0;
    for (int i = 0; i < 3; ++i) {
        if (user && i > 0) continue;
        packing.component[i].signBits = 1;
        packing.component[i].exponentBits = 8;
        packing.component[i].mantissaBits = 23;
    }
    return packing;
}

// Ten bits per component: sign count at bit 9, exponent count from bit 5, mantissa count from bit
// 0. The starting layout 1, 8, 23 gives 512 + 256 + 23 = 791.
uint32_t PackingSpecToU32(const AnimPackingLayout& packing) {
    auto field = [](const PackingComponent& c) {
        return (c.signBits * 512u + c.exponentBits * 32u + c.mantissaBits) & 0x3FFu;
    };
    return (field(packing.component[0]) << 22) | (field(packing.component[1]) << 12) |
           (field(packing.component[2]) << 2) | (packing.omittedIndex & 3u);
}

// The bias is the difference between the IEEE exponent and the stored one. With e = 5 it is 128 -
// 16 = 112, so 1.0 (IEEE exponent 127) is stored as 15; with e = 8 it is 0.
int32_t ExponentBias(uint32_t e) {
    if (e == 0 || e > 16) return 0;
    return 128 - (int32_t(1) << (e - 1));
}

uint32_t PackComponent(const PackingComponent& w, float x) {
    const uint32_t s = w.signBits, e = w.exponentBits, m = w.mantissaBits;
    if (e != 0) {
        const uint32_t bits = std::bit_cast<uint32_t>(x);
        if (bits == 0) return 0;
        const uint32_t mantissa23 = bits & 0x7FFFFFu;
        uint64_t mantissa;
        if (m == 0)
            mantissa = 0;
        else if (m <= 23)
            mantissa = mantissa23 >> (23 - m);
        else
            mantissa = uint64_t(mantissa23) << (m - 23);
        int64_t exponent = int64_t((bits >> 23) & 0xFFu) - ExponentBias(e);
        if (exponent < 0) return 0;
        const uint64_t sign = (s == 1 && x < 0.0f) ? 1 : 0;
        // Too large a magnitude saturates to the largest code instead of wrapping into the sign
        // bit.
        if (exponent >= (int64_t(1) << e)) {
            exponent = (int64_t(1) << e) - 1;
            mantissa = (uint64_t(1) << m) - 1;
        }
        const uint64_t code = (sign << (m + e)) | (uint64_t(exponent) << m) | mantissa;
        return uint32_t(code);
    }
    if (m == 0) return 0;
    const float a = float((uint64_t(1) << m) - 1);
    const float v = a * x;
    // Clamped to [-A, A] (or [0, A]) with A the float 2^m - 1, truncated; 64-bit arithmetic,
    // the low s + m bits are the code.
    const int64_t limit = int64_t(double(a));
    // With s = 1 and m = 7, 0.5 becomes 63.5 and truncates to 63; -0.5 becomes -63, stored in
    // eight bits as 193, which UnpackComponent turns back into 193 - 256 = -63.
    const int64_t t = SaturatingTruncate(v, s == 1 ? -limit : 0, limit);
    return uint32_t(uint64_t(t) & ((uint64_t(1) << (s + m)) - 1));
}

float UnpackComponent(const PackingComponent& w, uint32_t code) {
    const uint32_t s = w.signBits, e = w.exponentBits, m = w.mantissaBits;
    if (e != 0) {
        const uint64_t c = code;
        const uint64_t mantissaField = m ? (c & ((uint64_t(1) << m) - 1)) : 0;
        const uint64_t exponentField = (c >> m) & ((uint64_t(1) << e) - 1);
        const uint32_t sign = s ? uint32_t((c >> (m + e)) & 1u) : 0u;
        const int64_t exponent = int64_t(exponentField) + ExponentBias(e);
        if (exponent < 0) return 0.0f;
        uint32_t mantissa;
        uint32_t exp8;
        if (exponent >= 256) {
            exp8 = 255;
            mantissa = 0x7FFFFFu;
        } else {
            exp8 = uint32_t(exponent);
            mantissa =
                m <= 23 ? uint32_t(mantissaField << (23 - m)) : uint32_t(mantissaField >> (m - 23));
            mantissa &= 0x7FFFFFu;
        }
        return std::bit_cast<float>((sign << 31) | (exp8 << 23) | mantissa);
    }
    if (m == 0) return 0.0f;
    const uint32_t bits = s + m;
    uint64_t raw = uint64_t(code) & ((uint64_t(1) << bits) - 1);
    int64_t v;
    if (s == 1 && (raw >> (bits - 1)) & 1u)
        v = int64_t(raw) - (int64_t(1) << bits);
    else
        v = int64_t(raw);
    return float(double(v) / double((uint64_t(1) << m) - 1));
}

} // namespace zorvo
