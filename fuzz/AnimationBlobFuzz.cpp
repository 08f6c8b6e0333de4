// Animation blobs on arbitrary bytes: the validator, and on success a full evaluation against a
// chain skeleton whose joint and user-channel counts come from the first two bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/PoseBuffer.h>

namespace {

void* AlignedCopy(const uint8_t* data, size_t size) {
    void* p = nullptr;
    if (posix_memalign(&p, 16, size ? size : 1) != 0) return nullptr;
    if (size) std::memcpy(p, data, size);
    return p;
}

template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// A "20SE" blob: joint j's parent is j - 1, one hierarchy quad per joint, identity base pose,
// user-channel flags cycling through 0..3.
std::vector<uint8_t> ChainSkeleton(uint32_t joints, uint32_t users) {
    const size_t quads = 64, base = (quads + 16 * joints + 15) & ~size_t{15};
    const size_t flags = base + 48 * joints;
    std::vector<uint8_t> b((flags + users + 15) & ~size_t{15}, 0);
    Put<uint32_t>(b, 0, 0x45533032u);
    Put<uint32_t>(b, 4, static_cast<uint32_t>(b.size()));
    Put<uint16_t>(b, 16, static_cast<uint16_t>(joints));
    Put<uint16_t>(b, 18, static_cast<uint16_t>(users));
    Put<uint16_t>(b, 20, static_cast<uint16_t>(joints));
    Put<uint32_t>(b, 24, static_cast<uint32_t>(base - 24));
    if (users) Put<uint32_t>(b, 44, static_cast<uint32_t>(flags - 44));
    for (uint32_t j = 0; j < joints; ++j) {
        const uint16_t parent = j == 0 ? 0xFFFF : static_cast<uint16_t>(j - 1);
        for (int k = 0; k < 4; ++k) {
            Put<uint16_t>(b, quads + 16 * j + 4 * k, static_cast<uint16_t>(j));
            Put<uint16_t>(b, quads + 16 * j + 4 * k + 2, parent);
        }
        const float pose[12] = {0, 0, 0, 1, 0.1f * j, 0, 0, 1, 1, 1, 1, 1};
        std::memcpy(b.data() + base + 48 * j, pose, sizeof pose);
    }
    for (uint32_t u = 0; u < users; ++u) b[flags + u] = static_cast<uint8_t>(u & 3u);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t joints = 1 + data[0] % 128;
    const uint32_t users = data[1] % 16;
    data += 2;
    size -= 2;

    // An exact-size heap copy, so a read past the end is caught.
    void* blob = AlignedCopy(data, size);
    if (!blob) return 0;
    zorvo::AnimationBlobSummary summary;
    if (zorvo::ValidateAnimationBlob(blob, size, &summary) != 0) {
        std::free(blob);
        return 0;
    }
    // Stand-alone blobs bind to any figure: evaluate whether or not the skeleton check passes.
    (void)zorvo::CheckAnimationBlobForSkeleton(blob, joints, users,
                                               zorvo::PoseBuffer::WeightAreaBytes(joints, users));

    std::vector<uint8_t> skeletonBytes = ChainSkeleton(joints, users);
    void* skeleton = AlignedCopy(skeletonBytes.data(), skeletonBytes.size());
    const uint64_t workSize =
        zorvo::AnimDmaBuffersSize + 6ull * zorvo::PoseBuffer::Size(joints, users);
    void* work = nullptr;
    if (!skeleton || posix_memalign(&work, 16, workSize) != 0) {
        std::free(skeleton);
        std::free(blob);
        return 0;
    }
    std::vector<float> world(12 * joints), user(users + 1);
    std::vector<zorvo::Joint> local(joints);
    const float d = summary.duration;
    const float times[] = {0.0f, d / 2, d, 1e9f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    const uint16_t headerSize = static_cast<uint16_t>(summary.sizeHeader);
    for (float t : times) {
        zorvo::BlendTreeLeaf leaves[2] = {{blob, headerSize, 0, t, 0},
                                          {blob, headerSize, 0, d - t, 0}};
        zorvo::ProcessBlendTree(
            world.data(), nullptr, 0, static_cast<const zorvo::AnimSkeleton*>(skeleton), nullptr, 0,
            leaves, 1, zorvo::Joint(), work, workSize, user.data(), local.data());
        const zorvo::BlendTreeBranch fade = {0, 0x8000, 0x8001, 0, 0.5f, 0};
        zorvo::ProcessBlendTree(world.data(), nullptr, 0,
                                static_cast<const zorvo::AnimSkeleton*>(skeleton), &fade, 1, leaves,
                                2, zorvo::Joint(), work, workSize, user.data(), nullptr);
    }
    std::free(work);
    std::free(skeleton);
    std::free(blob);
    return 0;
}
