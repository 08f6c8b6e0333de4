#pragma once

#include <cstdint>

namespace zorvo {

// A type code is the four characters of a kind's file extension read as one little-endian
// 32-bit word (the first character in the lowest byte).
constexpr uint32_t MakeResourceType(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24;
}

inline constexpr uint32_t TypeAnimator = MakeResourceType('z', 'o', 'r', 'a');
inline constexpr uint32_t TypeCamera = MakeResourceType('z', 'o', 'r', 'c');
inline constexpr uint32_t TypeDatabase = MakeResourceType('z', 'o', 'r', 'd');
inline constexpr uint32_t TypeEnvironment = MakeResourceType('z', 'o', 'r', 'e');
inline constexpr uint32_t TypeFigure = MakeResourceType('z', 'o', 'r', 'f');
inline constexpr uint32_t TypeShowcase = MakeResourceType('z', 'o', 'r', 'h');
inline constexpr uint32_t TypeTexture = MakeResourceType('z', 'o', 'r', 'i');
inline constexpr uint32_t TypeRenderTarget = MakeResourceType('z', 'o', 'r', 'r');
inline constexpr uint32_t TypeShader = MakeResourceType('z', 'o', 'r', 's');
inline constexpr uint32_t TypeUnspecified = MakeResourceType('z', 'o', 'r', '_');

} // namespace zorvo
