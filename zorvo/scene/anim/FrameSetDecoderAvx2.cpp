// Compiled with AVX2, BMI and BMI2 and POPCNT enabled; called only where the processor has them.
// Nothing here may be shared with other files through the linker (the decoder's pieces have
// internal linkage).
#include <zorvo/scene/anim/FrameSetDecoder.h>

#include <cstring>
#include <new>

#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/scene/anim/FrameSetKernels.h>

namespace zorvo {

using frame_set_kernels::LanePlan8;

void DecodeFrameSetAvx2(Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
                        const FrameSetPlans* plans, const KeptKeyArrays* sink) {
    frame_set_kernels::BlobPlans8 made{};
    bool matches = plans != nullptr;
    if (matches) {
        const AnimationSet h = AnimationSet::ReadHeader(headerCopy);
        for (uint32_t k = 0; k < 4; ++k) {
            matches = matches && plans->animated[k] == h.ChannelCount(4 + k);
            made.group[k] = static_cast<const LanePlan8* const*>(plans->groups[k]);
        }
    }
    frame_set_kernels::Decode<true>(joints, numJoints, userValues, numUserChannels, headerCopy,
                                    frameSetCopy, n, a, t, matches ? &made : nullptr, sink);
}

FrameSetPlans* MakeFrameSetPlansAvx2(const void* blob, const uint32_t* planOf, uint32_t groups,
                                     uint32_t distinct) {
    const auto* bytes = static_cast<const uint8_t*>(blob);
    const AnimationSet h = AnimationSet::ReadHeader(bytes);
    const uint8_t* specs = bytes + h.PackingSpecsPos();
    constexpr size_t head = (sizeof(FrameSetPlans) + 31) & ~size_t{31};
    const size_t pointers = (size_t{groups} * sizeof(LanePlan8*) + 31) & ~size_t{31};
    void* memory = AlignedAlloc(head + pointers + size_t{distinct} * sizeof(LanePlan8), 32);
    if (!memory) return nullptr;
    auto* plans = new (memory) FrameSetPlans{blob, {}, {}};
    auto* table = reinterpret_cast<const LanePlan8**>(static_cast<uint8_t*>(memory) + head);
    auto* lanes = reinterpret_cast<LanePlan8*>(static_cast<uint8_t*>(memory) + head + pointers);
    // A plan of no words (exponent fields of 15 bits) until its first group makes it.
    for (uint32_t p = 0; p < distinct; ++p) new (lanes + p) LanePlan8();
    uint32_t at = 0, word = 1; // the words of class k follow its constant word
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t animated = h.ChannelCount(4 + k);
        plans->animated[k] = static_cast<uint16_t>(animated);
        plans->groups[k] = table + at;
        for (uint32_t g = 0; g < animated / 8u; ++g, ++at) {
            LanePlan8& plan = lanes[planOf[at]];
            const __m256i w = LanePlan8::Load(specs + 4u * (word + 8u * g));
            if (!plan.Covers(w)) plan.Make(w);
            table[at] = &plan;
        }
        word += 1u + animated;
    }
    return plans;
}

} // namespace zorvo
