// The animation compiler on decoded inputs: a refusal leaves the stream unchanged; a compiled
// blob passes the runtime's validator and samples cleanly at and beyond its ends.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AnimationCompilerFuzzInput.h"
#include <zorvo/authoring/detail/AnimationCompiler.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/PoseBuffer.h>
#include <zorvo/scene/anim/SkeletonValidator.h>

namespace {

// Compiles one decoded animation and checks the result in stages, aborting the process when a
// check fails. The finished stream is copied to its own allocation, validated, and matched against
// the skeleton's joint and user channel counts. If there are joints, a skeleton blob is then built
// by hand and the animation is sampled against it. Validation comes first because it fills the
// summary that supplies the duration and header size for sampling.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Rounds up to a multiple of 16: 64 stays 64, 65 becomes 80.
size_t Align16(size_t x) { return (x + 15) & ~size_t(15); }

// A "20SE" blob whose joints are all roots: enough for sampling local joints.
std::vector<uint8_t> SkeletonBlob(const zorvo::Skeleton& s) {
    const uint32_t joints = s.numJoints, users = s.numUserChannels;
    const uint32_t quads = (joints + 3) / 4;
    // With 5 joints and 2 user channels: quads 2, pose 96, parents 336, flags 346, hashes 352,
    // total 400.
    const size_t pose = Align16(64 + 16 * size_t(quads));
    const size_t parents = Align16(pose + 48 * size_t(joints));
    const size_t flags = parents + 2 * size_t(joints);
    const size_t hashes = Align16(flags + users);
    const size_t total = Align16(hashes + 4 * size_t(joints) + 8 * size_t(users));
    std::vector<uint8_t> b(total, 0);
    Put32(b, 0, 0x45533032u);
    Put32(b, 4, uint32_t(total));
    Put32(b, 12, uint32_t(total - hashes));
    Put16(b, 16, uint16_t(joints));
    Put16(b, 18, uint16_t(users));
    Put16(b, 20, uint16_t(quads));
    // Offsets are relative to the field that holds them, so each subtracts its own position: a
    // pose at 96 is stored here as 72.
    Put32(b, 24, uint32_t(pose - 24));
    Put32(b, 28, uint32_t(parents - 28));
    Put32(b, 32, uint32_t(hashes - 32));
    Put32(b, 36, uint32_t(hashes + 4 * joints - 36));
    Put32(b, 40, uint32_t(hashes + 4 * joints + 4 * users - 40));
    Put32(b, 44, uint32_t(flags - 44));
    for (uint32_t q = 0; q < quads; ++q)
        for (uint32_t k = 0; k < 4; ++k) {
            // The last quad is padded by repeating the last joint: with 5 joints the second quad
            // holds 4, 4, 4, 4.
            const uint32_t j = std::min(q * 4 + k, joints - 1);
            Put16(b, 64 + 16 * q + 4 * k, uint16_t(j));
            Put16(b, 64 + 16 * q + 4 * k + 2, 0xFFFF);
        }
    for (uint32_t j = 0; j < joints; ++j) {
        const zorvo::Joint& joint = s.basePose[j];
        // The fourth position and scale floats are fixed at 1, so a decoded scale w never reaches
        // the skeleton.
        const float f[12] = {joint.rotation.x, joint.rotation.y, joint.rotation.z, joint.rotation.w,
                             joint.position.x, joint.position.y, joint.position.z, 1.0f,
                             joint.scale.x,    joint.scale.y,    joint.scale.z,    1.0f};
        std::memcpy(&b[pose + 48 * j], f, sizeof f);
        Put16(b, parents + 2 * j, 0xFFFF);
    }
    return b;
}

} // namespace

// Inclusive: 1024 frames keep the decoded reduction flag, 1025 clear it.
constexpr uint32_t kReductionFrameBudget = 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zorvo;
    fuzzinput::CompilerInput in = fuzzinput::Decode(data, size);
    // Key reduction is quadratic in a run of reducible keys (45 s for a 65535-frame clip under
    // the fuzzer's instrumentation; its cost is the compiler benchmark's business): long clips
    // are compiled without it, so one input stays within the run's timeout.
    if (in.animation.frameCount > kReductionFrameBudget) in.reduceKeys = false;
    zorvoMemostream stream;
    const bool ok = CompileAnimation(stream, in.animation, in.skeleton, in.config, in.reduceKeys,
                                     in.reductionTolerance);
    if (!ok) {
        // The stream was new, so unchanged means both its size and its write position are zero.
        if (stream.Size() != 0 || stream.current != 0) std::abort();
        return 0;
    }
    const size_t blobSize = stream.Size();
    if (blobSize == 0 || blobSize % 16 != 0) std::abort();
    // An exact-size, 16-byte-aligned copy: reads past the end are caught.
    uint8_t* blob = static_cast<uint8_t*>(std::aligned_alloc(16, blobSize));
    if (!blob) return 0;
    std::memcpy(blob, stream.Data(), blobSize);
    const uint32_t joints = in.skeleton.numJoints, users = in.skeleton.numUserChannels;
    AnimationBlobSummary summary;
    if (ValidateAnimationBlob(blob, blobSize, &summary) != 0) std::abort();
    // The counts come from the skeleton, not the animation, which can decode with one joint
    // animation too many or a different number of user channels.
    if (CheckAnimationBlobForSkeleton(blob, joints, users,
                                      PoseBuffer::WeightAreaBytes(joints, users)) != 0)
        std::abort();

    if (joints > 0) {
        const std::vector<uint8_t> skeletonBytes = SkeletonBlob(in.skeleton);
        uint8_t* skeleton = static_cast<uint8_t*>(std::aligned_alloc(16, skeletonBytes.size()));
        std::memcpy(skeleton, skeletonBytes.data(), skeletonBytes.size());
        if (ValidateSkeletonBlob(skeleton, skeletonBytes.size()) != ErrNone) std::abort();
        const uint64_t workSize = AnimDmaBuffersSize + 6ull * PoseBuffer::Size(joints, users);
        // Only the allocation is rounded up, as aligned_alloc wants a multiple of the alignment;
        // the sampler is still told the exact workSize.
        uint8_t* work = static_cast<uint8_t*>(std::aligned_alloc(16, (workSize + 15) & ~15ull));
        std::vector<float> world(12 * size_t(joints));
        std::vector<Joint> local(joints);
        // The extra element keeps data() pointing at real storage when there are no user channels.
        std::vector<float> userValues(users + 1);
        const float d = summary.duration;
        // Start, middle, end, far past the end, before the start, and not a number.
        for (float t : {0.0f, d * 0.5f, d, 1e9f, -1.0f, std::nanf("")}) {
            BlendTreeLeaf leaf{};
            leaf.animation = blob;
            leaf.headerSize = uint16_t(summary.sizeHeader);
            leaf.evalTime = t;
            AnimScratchContext context{};
            // The outputs are not compared with anything; this step fails only if sampling itself
            // crashes or trips a check.
            ProcessBlendTree(world.data(), &context, 0,
                             reinterpret_cast<const AnimSkeleton*>(skeleton), nullptr, 0, &leaf, 1,
                             Joint(), work, workSize, userValues.data(), local.data());
        }
        std::free(work);
        std::free(skeleton);
    }
    std::free(blob);
    return 0;
}
