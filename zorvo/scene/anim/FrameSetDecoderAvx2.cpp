// Compiled with AVX2, BMI and BMI2 and POPCNT enabled; called only where the processor has them.
// Nothing here may be shared with other files through the linker (the decoder's pieces have
// internal linkage).
#include <zorvo/scene/anim/FrameSetDecoder.h>

#include <new>

#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/scene/anim/FrameSetKernels.h>

namespace zorvo {

using frame_set_kernels::LanePlan8;

void DecodeFrameSetAvx2(Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t) {
    frame_set_kernels::Decode<true>(joints, numJoints, userValues, numUserChannels, headerCopy,
                                    frameSetCopy, n, a, t);
}

void DecodeFrameSetAvx2(Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
                        const FrameSetPlans* plans) {
    frame_set_kernels::BlobPlans8 made{};
    bool matches = plans != nullptr;
    if (matches) {
        const AnimationSet h = AnimationSet::ReadHeader(headerCopy);
        for (uint32_t k = 0; k < 4; ++k) {
            matches = matches && plans->animated[k] == h.ChannelCount(4 + k);
            made.group[k] = static_cast<const LanePlan8*>(plans->groups[k]);
        }
    }
    frame_set_kernels::Decode<true>(joints, numJoints, userValues, numUserChannels, headerCopy,
                                    frameSetCopy, n, a, t, matches ? &made : nullptr);
}

FrameSetPlans* MakeFrameSetPlansAvx2(const void* blob) {
    const auto* bytes = static_cast<const uint8_t*>(blob);
    const AnimationSet h = AnimationSet::ReadHeader(bytes);
    if (!h.IsPacked()) return nullptr;
    uint32_t groups = 0;
    for (uint32_t k = 0; k < 4; ++k) groups += h.ChannelCount(4 + k) / 8u;
    if (groups == 0) return nullptr;
    constexpr size_t head = (sizeof(FrameSetPlans) + 31) & ~size_t{31};
    void* memory = AlignedAlloc(head + groups * sizeof(LanePlan8), 32);
    if (!memory) return nullptr;
    auto* plans = new (memory) FrameSetPlans{blob, {}, {}};
    auto* lanes = reinterpret_cast<LanePlan8*>(static_cast<uint8_t*>(memory) + head);
    // The words as the decoder reads them: each class's constant word, then one per animated
    // channel.
    const uint8_t* words = bytes + h.PackingSpecsPos();
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t animated = h.ChannelCount(4 + k);
        words += 4;
        plans->animated[k] = static_cast<uint16_t>(animated);
        plans->groups[k] = lanes;
        for (uint32_t g = 0; g < animated / 8u; ++g)
            (new (lanes++) LanePlan8())->Make(LanePlan8::Load(words + 32u * g));
        words += 4u * animated;
    }
    return plans;
}

} // namespace zorvo
