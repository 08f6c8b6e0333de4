/*
 * Turns one frame set of an animation blob into joints and user-channel values, and picks the code
 * path that does it. DecodeFrameSet first tries the keys kept from an earlier pose and otherwise
 * goes through DecodeFrameSetWith, which chooses between the AVX2 build and the template Decode.
 * Decoding plans are made once per blob, held by the KeptKeys and passed down on each full decode.
 * The small functions at the top expose single kernel steps.
 */
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>

#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/scene/anim/detail/FrameSetKernels.h>
#include <zorvo/scene/anim/KeptKeys.h>

namespace zorvo {

using namespace frame_set_kernels;

// A channel may start up to 7 bits into its first byte, so 128 frames need at most 7 + 128 = 135
// bits, which the window holds.
KeyPair FindKeyPair(const uint8_t* stream, uint64_t bitOffset, uint32_t n, uint32_t a) {
    // Bits of the channel, most significant first, in a 136-bit window from the byte that holds
    // the first bit.
    if (n == 0) return {0, 0, -1, 0};
    return FindKeyPairWide(stream, bitOffset, n, a);
}

float DecodePackedComponent(uint32_t field, uint32_t s, uint32_t e, uint32_t m) {
    return PackedComponent(field, s, e, m);
}

Quat DecodeSmallest3(const uint8_t* code) {
    float q[4];
    Smallest3(code, q);
    return Quat(q[0], q[1], q[2], q[3]);
}

Quat SlerpRuntime(Quat p, const Quat& q, float u) {
    float dot = p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w;
    if (dot < 0.0f) {
        // q and -q are the same rotation; flipping p takes the shorter arc and leaves q's sign as
        // the caller gave it.
        p = Quat(-p.x, -p.y, -p.z, -p.w);
        dot = -dot;
    }
    // The ends need no trigonometry: the formula gives p (after the negation) at 0 and q at 1.
    if (u == 1.0f) return q;
    if (u == 0.0f) return p;
    float w0, w1;
    // Below 0.999 sinTheta is at least about 0.045, so the division is well conditioned. Above it
    // the weights are linear and the result is not renormalized: at dot 0.999 and u 0.5 its length
    // is about 0.99975.
    if (dot < 0.999f) {
        // sin(theta) = sqrt(1 - dot^2) and sin((1 - u) theta) = sin(theta) cos(u theta) -
        // cos(theta) sin(u theta): one acos and one sincos.
        const float theta = std::acos(dot);
        const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - dot * dot));
        float sinU, cosU;
        sincosf(u * theta, &sinU, &cosU);
        const float inv = 1.0f / sinTheta;
        w0 = (sinTheta * cosU - dot * sinU) * inv;
        w1 = sinU * inv;
    } else {
        w0 = 1.0f - u;
        w1 = u;
    }
    return Quat(p.x * w0 + q.x * w1, p.y * w0 + q.y * w1, p.z * w0 + q.z * w1, p.w * w0 + q.w * w1);
}

// Null means no plans apply (no AVX2, or fixed encoding); decoding then runs without them.
FrameSetPlans* MakeFrameSetPlans(const void* blob) {
    if (!ProcessorHasAvx2()) return nullptr;
    if (!AnimationSet::ReadHeader(static_cast<const uint8_t*>(blob)).IsPacked()) return nullptr;
    return MakeFrameSetPlansAvx2(blob);
}

void FreeFrameSetPlans(FrameSetPlans* plans) { AlignedFree(plans); }

void DecodeFrameSet(Joint* joints, uint32_t numJoints, float* userValues, uint32_t numUserChannels,
                    const uint8_t* headerCopy, const uint8_t* frameSetCopy, uint32_t n, uint32_t a,
                    float t, KeptKeys* keys) {
    if (keys && keys->Interpolating() &&
        DecodeFrameSetKept(joints, numJoints, userValues, numUserChannels, headerCopy, frameSetCopy,
                           n, a, t, *keys))
        return;
    // Reached also when the kept path returns false. Plans describe one blob's layout, so keys
    // that don't fit this header contribute none.
    const FrameSetPlans* plans = keys && KeptKeysFit(*keys, headerCopy) ? keys->Plans() : nullptr;
    DecodeFrameSetWith(DecoderBuild::Auto, joints, numJoints, userValues, numUserChannels,
                       headerCopy, frameSetCopy, n, a, t, plans);
}

void DecodeFrameSetWith(DecoderBuild build, Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
                        const FrameSetPlans* plans, const KeptKeyArrays* sink) {
    // Reference ignores both plans and sink; the Decode<true> fallback fills the sink but takes no
    // plans.
    if (build == DecoderBuild::Reference)
        Decode<false>(joints, numJoints, userValues, numUserChannels, headerCopy, frameSetCopy, n,
                      a, t);
    else if (build != DecoderBuild::Baseline && ProcessorHasAvx2())
        DecodeFrameSetAvx2(joints, numJoints, userValues, numUserChannels, headerCopy, frameSetCopy,
                           n, a, t, plans, sink);
    else
        Decode<true>(joints, numJoints, userValues, numUserChannels, headerCopy, frameSetCopy, n, a,
                     t, nullptr, sink);
}

} // namespace zorvo
