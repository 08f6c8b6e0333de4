#pragma once

#include <cstdint>

namespace zorvo {

// GL component type values of vertex attributes, as vertex attribute records store them.
namespace VertexComponentType {
constexpr uint32_t Byte = 0x1400;
constexpr uint32_t UnsignedByte = 0x1401;
constexpr uint32_t Short = 0x1402;
constexpr uint32_t UnsignedShort = 0x1403;
constexpr uint32_t Int = 0x1404;
constexpr uint32_t UnsignedInt = 0x1405;
constexpr uint32_t Float = 0x1406;
constexpr uint32_t TwoBytes = 0x1407; // list-only types: GL refuses them for vertex attributes
constexpr uint32_t ThreeBytes = 0x1408;
constexpr uint32_t FourBytes = 0x1409;
constexpr uint32_t Double = 0x140A;
constexpr uint32_t HalfFloat = 0x140B;
constexpr uint32_t Fixed = 0x140C;
} // namespace VertexComponentType

// Bytes of one component of a GL component type; 0 for a value that names no type. Which types
// a reader or writer accepts is its own decision on top of this size.
constexpr uint32_t VertexComponentBytes(uint32_t type) {
    switch (type) {
    case VertexComponentType::Byte:
    case VertexComponentType::UnsignedByte: return 1;
    case VertexComponentType::Short:
    case VertexComponentType::UnsignedShort:
    case VertexComponentType::TwoBytes:
    case VertexComponentType::HalfFloat: return 2;
    case VertexComponentType::ThreeBytes: return 3;
    case VertexComponentType::Int:
    case VertexComponentType::UnsignedInt:
    case VertexComponentType::Float:
    case VertexComponentType::FourBytes:
    case VertexComponentType::Fixed: return 4;
    case VertexComponentType::Double: return 8;
    default: return 0;
    }
}

} // namespace zorvo
