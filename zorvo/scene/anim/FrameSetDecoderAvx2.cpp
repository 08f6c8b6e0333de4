// Compiled with AVX2, BMI and BMI2 and POPCNT enabled; called only where the processor has them.
// Nothing here may be shared with other files through the linker (the decoder's pieces have
// internal linkage).
#include <zorvo/scene/anim/FrameSetDecoder.h>

#include <zorvo/scene/anim/FrameSetKernels.h>

namespace zorvo {

void DecodeFrameSetAvx2(Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t) {
    frame_set_kernels::Decode<true>(joints, numJoints, userValues, numUserChannels, headerCopy,
                                    frameSetCopy, n, a, t);
}

} // namespace zorvo
