// Compiled with AVX2, BMI and BMI2 and POPCNT enabled; called only where the processor has them.
// Nothing here may be shared with other files through the linker (the decoder's pieces have
// internal linkage).
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>

#include <cstring>
#include <new>

#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/scene/anim/detail/FrameSetKernels.h>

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

FrameSetPlans* MakeFrameSetPlansAvx2(const void* blob) {
    const auto* bytes = static_cast<const uint8_t*>(blob);
    const AnimationSet h = AnimationSet::ReadHeader(bytes);
    const uint8_t* specs = bytes + h.PackingSpecsPos();
    // fn(words, run) for each group's eight words, classes in order, and whether they differ from
    // the group's before: a run of groups of the same words shares one plan.
    const auto eachGroup = [&h, specs](auto&& fn) {
        const uint8_t* last = nullptr;
        uint32_t word = 1; // the words of class k follow its constant word
        for (uint32_t k = 0; k < 4; ++k) {
            for (uint32_t g = 0; g < h.ChannelCount(4 + k) / 8u; ++g) {
                const uint8_t* w = specs + 4u * (word + 8u * g);
                fn(w, !last || std::memcmp(w, last, 32) != 0);
                last = w;
            }
            word += 1u + h.ChannelCount(4 + k);
        }
    };
    uint32_t groups = 0, runs = 0;
    eachGroup([&](const uint8_t*, bool run) {
        ++groups;
        runs += run;
    });
    if (groups == 0) return nullptr;
    constexpr size_t head = (sizeof(FrameSetPlans) + 31) & ~size_t{31};
    const size_t pointers = (size_t{groups} * sizeof(LanePlan8*) + 31) & ~size_t{31};
    void* memory = AlignedAlloc(head + pointers + size_t{runs} * sizeof(LanePlan8), 32);
    if (!memory) return nullptr;
    auto* plans = new (memory) FrameSetPlans{blob, {}, {}};
    auto* table = reinterpret_cast<const LanePlan8**>(static_cast<uint8_t*>(memory) + head);
    auto* lanes = reinterpret_cast<LanePlan8*>(static_cast<uint8_t*>(memory) + head + pointers);
    uint32_t at = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        plans->animated[k] = static_cast<uint16_t>(h.ChannelCount(4 + k));
        plans->groups[k] = table + at;
        at += h.ChannelCount(4 + k) / 8u;
    }
    at = 0;
    LanePlan8* plan = nullptr;
    eachGroup([&](const uint8_t* w, bool run) {
        if (run) {
            plan = plan ? plan + 1 : lanes;
            new (plan) LanePlan8();
            plan->Make(LanePlan8::Load(w));
        }
        table[at++] = plan;
    });
    return plans;
}

} // namespace zorvo
