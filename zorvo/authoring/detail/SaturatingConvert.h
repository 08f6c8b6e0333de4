#pragma once

#include <cmath>
#include <cstdint>

namespace zorvo {

// The compiler's one float-to-integer conversion: truncates toward zero and clamps to [lo, hi];
// NaN gives 0 (clamped into the range).
inline int64_t SaturatingTruncate(double v, int64_t lo, int64_t hi) {
    int64_t r;
    if (v != v)
        r = 0;
    else if (v <= double(lo))
        r = lo;
    else if (v >= double(hi))
        r = hi;
    else
        r = int64_t(std::trunc(v));
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    return r;
}

} // namespace zorvo
