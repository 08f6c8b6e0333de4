// Compiled with AVX2 enabled; called only where the processor has it. Nothing here may be shared
// with other files through the linker (the lane templates have internal linkage).
#include <zorvo/scene/anim/detail/PoseBlendLanes.h>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace zorvo {

void BlendRunAvx2(BlendMode mode, const Joint* a, const Joint* b, const float* u, bool oneFactor,
                  Joint* out, uint32_t count) {
    pose_blend_lanes::BlendRun<8>(mode, a, b, u, oneFactor, out, count);
}

} // namespace zorvo
