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
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t) {
    frame_set_kernels::Decode<true>(joints, numJoints, userValues, numUserChannels, headerCopy,
                                    frameSetCopy, n, a, t);
}

namespace {

void DecodePlanned(Joint* joints, uint32_t numJoints, float* userValues, uint32_t numUserChannels,
                   const uint8_t* headerCopy, const uint8_t* frameSetCopy, uint32_t n, uint32_t a,
                   float t, const FrameSetPlans* plans, const KeptKeyArrays* sink) {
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

} // namespace

void DecodeFrameSetAvx2(Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
                        const FrameSetPlans* plans) {
    DecodePlanned(joints, numJoints, userValues, numUserChannels, headerCopy, frameSetCopy, n, a, t,
                  plans, nullptr);
}

void DecodeFrameSetFillingAvx2(Joint* joints, uint32_t numJoints, float* userValues,
                               uint32_t numUserChannels, const uint8_t* headerCopy,
                               const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
                               const FrameSetPlans* plans, const KeptKeyArrays& sink) {
    DecodePlanned(joints, numJoints, userValues, numUserChannels, headerCopy, frameSetCopy, n, a, t,
                  plans, &sink);
}

FrameSetPlans* MakeFrameSetPlansAvx2(const void* blob) {
    const auto* bytes = static_cast<const uint8_t*>(blob);
    const AnimationSet h = AnimationSet::ReadHeader(bytes);
    if (!h.IsPacked()) return nullptr;
    // The words as the decoder reads them: each class's constant word, then one per animated
    // channel.
    const uint8_t* specs = bytes + h.PackingSpecsPos();
    const auto groupWords = [specs, &h](uint32_t k, uint32_t g) {
        uint32_t at = 1;
        for (uint32_t j = 0; j < k; ++j) at += 1u + h.ChannelCount(4 + j);
        return specs + 4u * at + 32u * g;
    };
    // Groups, and groups of eight words not seen before.
    uint32_t groups = 0, distinct = 0;
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t g = 0; g < h.ChannelCount(4 + k) / 8u; ++g, ++groups) {
            bool seen = false;
            for (uint32_t k2 = 0; k2 <= k && !seen; ++k2)
                for (uint32_t g2 = 0; g2 < (k2 == k ? g : h.ChannelCount(4 + k2) / 8u) && !seen;
                     ++g2)
                    seen = std::memcmp(groupWords(k, g), groupWords(k2, g2), 32) == 0;
            distinct += seen ? 0 : 1;
        }
    if (groups == 0) return nullptr;
    constexpr size_t head = (sizeof(FrameSetPlans) + 31) & ~size_t{31};
    const size_t pointers = (groups * sizeof(LanePlan8*) + 31) & ~size_t{31};
    void* memory = AlignedAlloc(head + pointers + distinct * sizeof(LanePlan8), 32);
    if (!memory) return nullptr;
    auto* plans = new (memory) FrameSetPlans{blob, {}, {}};
    auto* table = reinterpret_cast<const LanePlan8**>(static_cast<uint8_t*>(memory) + head);
    auto* lanes = reinterpret_cast<LanePlan8*>(static_cast<uint8_t*>(memory) + head + pointers);
    uint32_t made = 0, at = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t animated = h.ChannelCount(4 + k);
        plans->animated[k] = static_cast<uint16_t>(animated);
        plans->groups[k] = table + at;
        for (uint32_t g = 0; g < animated / 8u; ++g, ++at) {
            const uint8_t* words = groupWords(k, g);
            const LanePlan8* plan = nullptr;
            for (uint32_t i = 0; i < made && !plan; ++i)
                if (std::memcmp(&lanes[i].words, words, 32) == 0) plan = lanes + i;
            if (!plan) {
                LanePlan8* fresh = new (lanes + made++) LanePlan8();
                fresh->Make(LanePlan8::Load(words));
                plan = fresh;
            }
            table[at] = plan;
        }
    }
    return plans;
}

} // namespace zorvo
