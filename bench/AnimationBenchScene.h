#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/detail/PoseBlend.h>
#include <zorvo/scene/anim/PoseBuffer.h>
#include <zorvo/scene/FigureImage.h>
#include <zorvo/scene/anim/zorvoAnimator.h>

#include "support/AnimationBlobEncoder.h"

// The animation benchmarks' scene: a tree skeleton, its clips encoded with the tests' blob
// writer, their animators, and the float-key sampler over the same keys.

namespace zorvo::bench {

namespace zt = zorvo::test;

inline constexpr uint32_t kFrames = 61;
inline constexpr float kFps = 30.0f;
inline constexpr uint64_t kWorkSize = 524288;

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

inline Buffer Aligned(size_t size, const void* bytes = nullptr) {
    void* p = nullptr;
    if (posix_memalign(&p, 128, size ? size : 16) != 0) std::abort();
    if (bytes)
        std::memcpy(p, bytes, size);
    else
        std::memset(p, 0, size);
    return Buffer(static_cast<uint8_t*>(p));
}

template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// A tree skeleton: joint j > 0 hangs below (j - 1) / 3; hierarchy quads filled as the writer
// fills them (up to four joints, in ascending index, whose parents are already placed).
inline std::vector<uint8_t> TreeSkeleton(uint32_t joints, std::vector<int>& parents) {
    parents.resize(joints);
    for (uint32_t j = 0; j < joints; ++j) parents[j] = j == 0 ? -1 : int(j - 1) / 3;
    std::vector<std::vector<uint32_t>> quads;
    std::vector<bool> placed(joints, false);
    for (uint32_t done = 0; done < joints;) {
        std::vector<uint32_t> quad;
        for (uint32_t j = 0; j < joints && quad.size() < 4; ++j)
            if (!placed[j] && (parents[j] < 0 || placed[parents[j]])) quad.push_back(j);
        for (uint32_t j : quad) placed[j] = true;
        done += static_cast<uint32_t>(quad.size());
        quads.push_back(quad);
    }
    const size_t base = (64 + 16 * quads.size() + 15) & ~size_t{15};
    std::vector<uint8_t> b((base + 48 * joints + 15) & ~size_t{15}, 0);
    Put<uint32_t>(b, 0, 0x45533032u);
    Put<uint32_t>(b, 4, static_cast<uint32_t>(b.size()));
    Put<uint16_t>(b, 16, static_cast<uint16_t>(joints));
    Put<uint16_t>(b, 20, static_cast<uint16_t>(quads.size()));
    Put<uint32_t>(b, 24, static_cast<uint32_t>(base - 24));
    for (size_t q = 0; q < quads.size(); ++q)
        for (size_t k = 0; k < 4; ++k) {
            const uint32_t j = quads[q][std::min(k, quads[q].size() - 1)];
            Put<uint16_t>(b, 64 + 16 * q + 4 * k, static_cast<uint16_t>(j));
            Put<uint16_t>(b, 64 + 16 * q + 4 * k + 2,
                          parents[j] < 0 ? uint16_t{0xFFFF} : static_cast<uint16_t>(parents[j]));
        }
    for (uint32_t j = 0; j < joints; ++j) {
        const float pose[12] = {0, 0, 0, 1, 0.1f, 0, 0, 1, 1, 1, 1, 1};
        std::memcpy(b.data() + base + 48 * j, pose, sizeof pose);
    }
    return b;
}

// The blob encoding of a scene: by size (bit-packed above 128 joints, where every channel animated
// in the fixed encoding exceeds the per-set budget at the longest set length), or one of the two.
enum class Encoding { BySize, Fixed, Packed };

// Packing words of a bit-packed clip: one per class, keys every second frame (the classic rows);
// for the blended rows, keys every second frame in slot 0 and every third in slot 1, with one
// word per class, two words alternating by joint, or a word drawn per channel (seeded) from every
// packing the validator accepts.
enum class Words { Classic, One, Alternating, Random };

// Every channel of every joint animated, keyed on every second (or third) frame and on the last.
inline zt::AnimationBlobInput AnimationInput(uint32_t joints, uint32_t variant, Encoding encoding,
                                             Words words = Words::Classic) {
    zt::AnimationBlobInput in;
    in.sampleFrequency = kFps;
    in.numFrames = kFrames;
    in.numJoints = static_cast<uint16_t>(joints);
    in.packed = encoding == Encoding::BySize ? joints > 128 : encoding == Encoding::Packed;
    const uint32_t rot = zt::MakePackingSpec(1, 0, 15, 1, 0, 15, 1, 0, 15, 3);
    const uint32_t vec = zt::MakePackingSpec(1, 0, 15, 1, 0, 15, 1, 0, 15);
    const uint32_t scl = zt::MakePackingSpec(0, 4, 12, 0, 4, 12, 0, 4, 12);
    // The second words of the alternating clips.
    const uint32_t rot2 = zt::MakePackingSpec(1, 0, 12, 1, 0, 12, 1, 0, 12, 3);
    const uint32_t vec2 = zt::MakePackingSpec(1, 6, 16, 1, 6, 16, 1, 6, 16);
    const uint32_t scl2 = zt::MakePackingSpec(0, 0, 16, 0, 0, 16, 0, 0, 16);
    in.constSpec[0] = rot;
    in.constSpec[1] = vec;
    in.constSpec[2] = scl;
    in.constSpec[3] = zt::MakePackingSpec(1, 8, 23, 0, 0, 0, 0, 0, 0);
    std::mt19937 rng(33 + variant);
    const uint32_t step = words == Words::Classic ? 2 : 2 + variant % 2;
    for (uint32_t j = 0; j < joints; ++j) {
        const bool second = words == Words::Alternating && j % 2 == 1;
        zt::AnimChannel r{zt::AnimClass::R, static_cast<uint16_t>(j), {}, second ? rot2 : rot};
        zt::AnimChannel t{zt::AnimClass::T, static_cast<uint16_t>(j), {}, second ? vec2 : vec};
        zt::AnimChannel s{zt::AnimClass::S, static_cast<uint16_t>(j), {}, second ? scl2 : scl};
        if (words == Words::Random) {
            r.packingSpec = zt::RandomAcceptedPacking(rng, true);
            t.packingSpec = zt::RandomAcceptedPacking(rng, false);
            s.packingSpec = zt::RandomAcceptedPacking(rng, false);
        }
        for (uint32_t f = 0; f < kFrames;
             f += (f + step < kFrames || f + 1 == kFrames) ? step : 1) {
            const float phase = 0.1f * f + 0.7f * j + variant;
            r.keys.push_back(zt::RotationKey(f, std::sin(j + 1.0f), std::cos(j + 1.0f), 0.3f,
                                             0.6f * std::sin(phase)));
            t.keys.push_back(
                zt::VectorKey(f, 0.3f * std::sin(phase), 0.2f * std::cos(phase), 0.1f));
            s.keys.push_back(zt::VectorKey(f, 1.0f + 0.05f * std::sin(phase), 1.0f, 1.0f));
            if (f + 1 == kFrames) break;
        }
        in.channels.push_back(r);
        in.channels.push_back(t);
        in.channels.push_back(s);
    }
    return in;
}

// The largest set length whose copies stay within the runtime's budget.
inline zt::EncodedAnimation Encode(zt::AnimationBlobInput in) {
    for (uint32_t intra = 128; intra > 0; intra = intra > 8 ? intra / 2 : intra - 1) {
        in.maxIntraFrames = intra;
        zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
        if (zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()) == 0) return enc;
    }
    in.maxIntraFrames = 0;
    return zt::EncodeAnimationBlob(in);
}

// The uncompressed baseline: per channel its key frames and values.
class Baseline {
public:
    explicit Baseline(const zt::AnimationBlobInput& in) : joints_(in.numJoints) {
        channels_.resize(in.channels.size());
        for (size_t c = 0; c < in.channels.size(); ++c) {
            const auto& ch = in.channels[c];
            channels_[c].cls = static_cast<uint32_t>(ch.cls);
            channels_[c].joint = ch.index;
            for (const auto& k : ch.keys) {
                channels_[c].frames.push_back(static_cast<float>(k.frame));
                for (int i = 0; i < 4; ++i) channels_[c].values.push_back(k.value[i]);
            }
        }
    }

    // The keys as the decoder reads them back from the blob (the stored values).
    Baseline(const zt::AnimationBlobInput& in, const std::vector<std::vector<zt::StoredKey>>& keys)
        : joints_(in.numJoints) {
        channels_.resize(in.channels.size());
        for (size_t c = 0; c < in.channels.size(); ++c) {
            channels_[c].cls = static_cast<uint32_t>(in.channels[c].cls);
            channels_[c].joint = in.channels[c].index;
            for (const auto& k : keys[c]) {
                channels_[c].frames.push_back(static_cast<float>(k.frame));
                for (int i = 0; i < 4; ++i) channels_[c].values.push_back(k.value[i]);
            }
        }
    }

    void Sample(float time, Joint* out) const {
        const float x = std::max(0.0f, time * kFps);
        for (const Channel& ch : channels_) {
            const auto it = std::upper_bound(ch.frames.begin(), ch.frames.end(), x);
            size_t hi = static_cast<size_t>(it - ch.frames.begin());
            size_t lo = hi ? hi - 1 : 0;
            if (hi >= ch.frames.size()) hi = lo;
            const float span = ch.frames[hi] - ch.frames[lo];
            const float u = span > 0 ? (x - ch.frames[lo]) / span : 0.0f;
            const float* p = &ch.values[4 * lo];
            const float* q = &ch.values[4 * hi];
            Joint& j = out[ch.joint];
            if (ch.cls == 0) {
                j.rotation = zorvo::SlerpRuntime(zorvo::Quat(p[0], p[1], p[2], p[3]),
                                                 zorvo::Quat(q[0], q[1], q[2], q[3]), u);
            } else if (ch.cls == 1) {
                j.position.x = p[0] + (q[0] - p[0]) * u;
                j.position.y = p[1] + (q[1] - p[1]) * u;
                j.position.z = p[2] + (q[2] - p[2]) * u;
            } else {
                j.scale = zorvo::Vec<4>(p[0] + (q[0] - p[0]) * u, p[1] + (q[1] - p[1]) * u,
                                        p[2] + (q[2] - p[2]) * u, 1.0f);
            }
        }
    }

private:
    struct Channel {
        uint32_t cls = 0, joint = 0;
        std::vector<float> frames, values;
    };
    uint32_t joints_;
    std::vector<Channel> channels_;
};

// The leaf of an animator's clip at its time: every engine pose of the benchmarks takes its leaves
// from here.
inline zorvo::BlendTreeLeaf AnimatorLeaf(zorvo::zorvoAnimator& a) {
    const zorvo::AnimationSet* set = a.GetAnimationSet();
    return {set, set->sizeHeader, 0, a.GetEvalTime(), a.GetKeptKeys()};
}

// One skeleton with up to seven animations (slots 0 to 6), their animators and a work buffer.
struct Scene {
    Scene(uint32_t joints, Encoding enc, uint32_t slots, Words w)
        : numJoints(joints), encoding(enc), numSlots(slots), words(w) {
        std::vector<int> parents;
        const std::vector<uint8_t> sk = TreeSkeleton(joints, parents);
        skeleton = Aligned(sk.size(), sk.data());
        for (uint32_t v = 0; v < slots; ++v) {
            inputs.push_back(AnimationInput(joints, v, enc, w));
            const zt::EncodedAnimation enc = Encode(inputs.back());
            stored.push_back(enc.stored);
            // Held as a figure holds the blobs of its file image: the animator trusts them.
            zorvo::SharedPayload<zorvo::FigureImage> image;
            if (!image.Create(Aligned(enc.bytes.size(), enc.bytes.data()).release(),
                              enc.bytes.size()))
                std::abort();
            images.push_back(image);
            blobs.push_back(image->block);
            sizes.push_back(enc.bytes.size());
            animators.push_back(
                std::make_unique<zorvo::zorvoAnimator>("bench", image->block, image));
        }
        work = Aligned(kWorkSize);
        world.resize(12 * size_t{joints});
    }

    const zorvo::AnimSkeleton* Skeleton() const {
        return reinterpret_cast<const zorvo::AnimSkeleton*>(skeleton.get());
    }
    const uint16_t* Hierarchy() const { return zorvo::AnimSkeleton::Hierarchy(skeleton.get()); }
    uint32_t NumEntries() const { return 4u * zorvo::AnimSkeleton::NumQuads(skeleton.get()); }

    // Steps the animators of the mask's slots (or, with `times`, sets slot k's time to times[k])
    // and evaluates the mask's template with the animators' kept keys.
    void Pose(uint32_t mask, float dt, const float* times = nullptr) {
        const zorvo::BlendTreeTemplate& t = zorvo::BlendTreeTemplates[mask];
        zorvo::BlendTreeLeaf leaves[7];
        uint32_t n = 0;
        for (uint32_t slot = 0; slot < 7; ++slot) {
            if (slot && !(mask & (1u << (slot - 1)))) continue;
            zorvo::zorvoAnimator& a = *animators[slot];
            if (times)
                a.SetEvalTime(times[slot]);
            else
                a.Step(dt);
            leaves[n++] = AnimatorLeaf(a);
        }
        zorvo::BlendTreeBranch branches[6];
        std::copy(t.branches, t.branches + t.numBranches, branches);
        for (int w = 0; w < 3; ++w)
            if (t.weightBranch[w] >= 0) branches[t.weightBranch[w]].weight = 0.5f;
        zorvo::ProcessBlendTree(world.data(), nullptr, 0, Skeleton(), branches, t.numBranches,
                                leaves, n, Joint(), work.get(), kWorkSize, nullptr, nullptr);
    }

    // Steps the animators of slots 0 and 1 and evaluates their cross-fade at weight 0.5.
    void PoseBlended(float dt) {
        zorvo::BlendTreeLeaf leaves[2];
        for (uint32_t slot = 0; slot < 2; ++slot) {
            zorvo::zorvoAnimator& a = *animators[slot];
            a.Step(dt);
            leaves[slot] = AnimatorLeaf(a);
        }
        const zorvo::BlendTreeBranch branch{zorvo::BlendCrossFade,
                                            zorvo::BlendTreeBranch::ChildLeaf + 0,
                                            zorvo::BlendTreeBranch::ChildLeaf + 1,
                                            0,
                                            0.5f,
                                            0};
        zorvo::ProcessBlendTree(world.data(), nullptr, 0, Skeleton(), &branch, 1, leaves, 2,
                                Joint(), work.get(), kWorkSize, nullptr, nullptr);
    }

    // Whether every blob passes the validator (the fixed encoding may not fit the budget).
    bool Valid() const {
        for (size_t i = 0; i < blobs.size(); ++i)
            if (zorvo::ValidateAnimationBlob(blobs[i], sizes[i]) != 0) return false;
        return true;
    }

    uint32_t numJoints;
    Encoding encoding;
    uint32_t numSlots;
    Words words;
    Buffer skeleton;
    std::vector<size_t> sizes;
    std::vector<zt::AnimationBlobInput> inputs;
    std::vector<std::vector<std::vector<zt::StoredKey>>> stored;
    std::vector<zorvo::SharedPayload<zorvo::FigureImage>> images;
    std::vector<const uint8_t*> blobs; // the images' blocks
    std::vector<std::unique_ptr<zorvo::zorvoAnimator>> animators;
    Buffer work;
    std::vector<float> world;
};

inline Scene& SceneFor(uint32_t joints, Encoding encoding = Encoding::BySize, uint32_t slots = 7,
                       Words words = Words::Classic) {
    static std::vector<std::unique_ptr<Scene>> scenes;
    for (auto& s : scenes)
        if (s->numJoints == joints && s->encoding == encoding && s->numSlots == slots &&
            s->words == words)
            return *s;
    scenes.push_back(std::make_unique<Scene>(joints, encoding, slots, words));
    return *scenes.back();
}

} // namespace zorvo::bench
