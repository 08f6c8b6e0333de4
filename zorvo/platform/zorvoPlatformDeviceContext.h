#pragma once

#include <cstdint>

// Device-context handle of the windowing system. On this platform there are no device contexts:
// the handle is an opaque pointer, and only two values mean anything. 0 and the all-ones value
// both say "a GL context is already current on this thread".
struct HDC__;
using HDC = HDC__*;

namespace zorvo {

// The all-ones handle (-1 converted to HDC) that the application passes once SDL has made its
// GL context current.
inline HDC CurrentContextDeviceContext() {
    return reinterpret_cast<HDC>(static_cast<intptr_t>(-1));
}

} // namespace zorvo
