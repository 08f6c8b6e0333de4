#pragma once

#include <cstdint>
#include <vector>

namespace zorvo {

enum CompressionType : uint32_t {
    COMPRESSION_TYPE_NONE = 0,       // raw 32-bit floats
    COMPRESSION_TYPE_SMALLEST_3 = 1, // 48-bit quaternion code, rotations only
    COMPRESSION_TYPE_BITPACKED = 2,  // values packed by searched packing specs
};

// Configuration of one animation compilation. The defaults are the savers' configuration:
// smallest-3 rotations, raw translations, scales and user values, tolerance 0.0003. A blob is
// either wholly fixed (R SMALLEST_3, T, S, U NONE) or wholly packed (all four BITPACKED).
// The tolerances steer only the searches of packing specs; a non-empty list replaces its kind's
// default channel by channel (one entry per joint, or per user channel animation).
struct AnimCompressionConfig {
    uint32_t compressionTypeR = COMPRESSION_TYPE_SMALLEST_3;
    uint32_t compressionTypeT = COMPRESSION_TYPE_NONE;
    uint32_t compressionTypeS = COMPRESSION_TYPE_NONE;
    uint32_t compressionTypeUser = COMPRESSION_TYPE_NONE;
    float toleranceR = 0.0003f;
    float toleranceT = 0.0003f;
    float toleranceS = 0.0003f;
    float toleranceUser = 0.0003f;
    std::vector<float> jointTolerancesR;
    std::vector<float> jointTolerancesT;
    std::vector<float> jointTolerancesS;
    std::vector<float> userChannelTolerances;
};

} // namespace zorvo
