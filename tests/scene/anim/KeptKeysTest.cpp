#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/FrameSetDecoder.h>
#include <zorvo/scene/anim/KeptKeys.h>
#include <zorvo/scene/anim/zorvoAnimator.h>

#include "support/AnimationBlobEncoder.h"

namespace {

namespace zt = zorvo::test;
using zorvo::Joint;
using zorvo::zorvoAnimator;

// Random clips: joints and user channels animated or constant, keys every few frames, set lengths
// from 1 to 64 intra frames, packing words drawn per channel or one a class.
zt::AnimationBlobInput RandomClip(std::mt19937& rng, bool packed, uint16_t joints) {
    zt::AnimationBlobInput in;
    in.packed = packed;
    in.numJoints = joints;
    in.numUserChannels = static_cast<uint16_t>(rng() % 5);
    in.numFrames = 10 + rng() % 80;
    const uint32_t lengths[] = {1, 7, 24, 64};
    in.maxIntraFrames = lengths[rng() % 4];
    const bool perChannel = rng() % 2 == 0;
    uint32_t classWords[4];
    for (uint32_t k = 0; k < 4; ++k) {
        in.constSpec[k] = zt::RandomAcceptedPacking(rng, k == 0);
        classWords[k] = zt::RandomAcceptedPacking(rng, k == 0);
    }
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t count = k == 3 ? in.numUserChannels : in.numJoints;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t word =
                perChannel ? zt::RandomAcceptedPacking(rng, k == 0) : classWords[k];
            zt::AnimChannel ch{static_cast<zt::AnimClass>(k), static_cast<uint16_t>(i), {}, word};
            const bool animated = rng() % 5 != 0;
            const uint32_t step = 1 + rng() % 4;
            for (uint32_t f = 0; f < in.numFrames; ++f) {
                if (f != 0 && f + 1 != in.numFrames && (!animated || rng() % step != 0)) continue;
                ch.keys.push_back(zt::RandomKey(static_cast<zt::AnimClass>(k), f, rng, 1.5f, 2.0f));
                if (!animated) break;
            }
            in.channels.push_back(ch);
        }
    }
    return in;
}

// A blob that the validator accepts, in 16-byte aligned memory of a fixed room (so that another
// blob can take the same address).
struct BlobRoom {
    explicit BlobRoom(size_t room) : size(room) {
        void* p = nullptr;
        if (posix_memalign(&p, 128, room) != 0) std::abort();
        bytes = static_cast<uint8_t*>(p);
    }
    ~BlobRoom() { std::free(bytes); }
    BlobRoom(const BlobRoom&) = delete;
    BlobRoom& operator=(const BlobRoom&) = delete;
    void Put(const std::vector<uint8_t>& blob) {
        ASSERT_LE(blob.size(), size);
        std::memcpy(bytes, blob.data(), blob.size());
    }
    uint8_t* bytes;
    size_t size;
};

std::vector<uint8_t> AcceptedClip(std::mt19937& rng, bool packed, uint16_t joints) {
    for (;;) {
        const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(RandomClip(rng, packed, joints));
        if (zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()) == 0) return enc.bytes;
    }
}

// The header and frame-set copies the pipeline makes for a time, in buffers that keep the
// blob's addresses modulo 128, as its stages do; then the pose through the keys and the fresh
// per-channel decoding, compared byte for byte.
class Poser {
public:
    Poser() : header_(zorvo::AnimDmaBufferSize + 256), fresh_(zorvo::AnimDmaBufferSize + 256) {}

    void ExpectExact(const uint8_t* blob, float time, uint32_t joints, uint32_t users,
                     zorvo::KeptKeys* keys, const std::string& label) {
        const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(blob);
        uint32_t n = 0, a = 0;
        float t = 0.0f;
        const uint8_t* headerCopy = Copy(blob, time, header_, n, a, t);
        const uint8_t* setCopy = h.numFrameSets >= 2 ? setCopy_ : nullptr;
        std::vector<Joint> viaKeys(joints), reference(joints);
        std::memset(static_cast<void*>(viaKeys.data()), 0x5A, joints * sizeof(Joint));
        std::memset(static_cast<void*>(reference.data()), 0x5A, joints * sizeof(Joint));
        std::vector<float> userKeys(users + 1, -1.0f), userReference(users + 1, -1.0f);
        zorvo::DecodeFrameSet(viaKeys.data(), joints, userKeys.data(), users, headerCopy, setCopy,
                              n, a, t, keys);
        zorvo::DecodeFrameSetWith(zorvo::DecoderBuild::Reference, reference.data(), joints,
                                  userReference.data(), users, headerCopy, setCopy, n, a, t);
        ASSERT_EQ(std::memcmp(viaKeys.data(), reference.data(), joints * sizeof(Joint)), 0)
            << label << " time " << time << " a " << a << " t " << t;
        ASSERT_EQ(std::memcmp(userKeys.data(), userReference.data(), userKeys.size() * 4), 0)
            << label << " time " << time;
    }

private:
    // Stages 1 and 2 of the pipeline for one leaf.
    const uint8_t* Copy(const uint8_t* blob, float time, std::vector<uint8_t>& buffer, uint32_t& n,
                        uint32_t& a, float& t) {
        const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(blob);
        uint8_t* base = buffer.data() + (128 - reinterpret_cast<uintptr_t>(buffer.data()) % 128);
        uint8_t* copy = base + (reinterpret_cast<uintptr_t>(blob) & 127u);
        std::memcpy(copy, blob, h.sizeHeader);
        setCopy_ = nullptr;
        if (h.numFrameSets < 2) return copy;
        float fx = time * h.sampleFrequency;
        if (!(fx > 0.0f)) fx = 0.0f;
        const uint32_t frame = static_cast<uint32_t>(fx) & 0xFFFFu;
        const uint8_t* info = blob + h.FrameSetInfoArrayPos();
        const auto start = [info](uint32_t j) {
            uint16_t v;
            std::memcpy(&v, info + 4 * j, 2);
            return uint32_t{v};
        };
        uint32_t low = 0, high = h.numFrameSets - 1u;
        while (low + 1 < high) {
            const uint32_t mid = (low + high) / 2;
            (frame < start(mid) ? high : low) = mid;
        }
        uint16_t numIntra;
        std::memcpy(&numIntra, info + 4 * low + 2, 2);
        zorvo::FrameSetDmaEntry entry;
        std::memcpy(&entry, blob + h.FrameSetDmaArrayPos() + 8 * low, sizeof entry);
        uint8_t* dma = copy + h.FrameSetDmaArrayPos();
        const uint8_t* source = blob + entry.offset;
        uint8_t* set =
            dma + ((reinterpret_cast<uintptr_t>(source) - reinterpret_cast<uintptr_t>(dma)) & 127u);
        std::memcpy(set, source, entry.size);
        setCopy_ = set;
        n = numIntra;
        float x = fx - static_cast<float>(start(low));
        if (!(x > 0.0f)) x = 0.0f;
        if (x >= static_cast<float>(numIntra) + 1.0f) {
            a = numIntra;
            t = 1.0f;
        } else {
            a = static_cast<uint32_t>(x);
            t = x - static_cast<float>(a);
        }
        return copy;
    }

    std::vector<uint8_t> header_, fresh_;
    const uint8_t* setCopy_ = nullptr;
};

// A host's clock: steps forward and backward at changing speeds, loops on and off, and jumps.
void DriveClock(std::mt19937& rng, zorvoAnimator& animator) {
    switch (rng() % 8) {
    case 0: animator.SetEvalTime(std::uniform_real_distribution<float>(-0.1f, 3.5f)(rng)); break;
    case 1: animator.SetSpeed(std::uniform_real_distribution<float>(-2.0f, 3.0f)(rng)); break;
    case 2: animator.SetLoop(rng() % 2 == 0); break;
    default: animator.Step(std::array{1.0f / 60.0f, 1.0f / 30.0f, 0.004f}[rng() % 3]); break;
    }
}

// Every pose through an animator's kept keys equals the fresh per-channel decoding at its time,
// whatever the host does between poses: steps forward and backward, speed changes, loops, jumps;
// one animator posed for several figures (skeletons of other sizes); clones posed in between;
// the keys handed with another blob (rebinding); and a blob replaced by another at the same
// address.
TEST(KeptKeys, EveryPoseOfAnySequenceIsTheFreshDecoding) {
    std::mt19937 rng(38);
    for (int round = 0; round < 24; ++round) {
        const bool packed = round % 3 != 0;
        const uint16_t joints = static_cast<uint16_t>(1 + rng() % 40);
        const std::vector<uint8_t> first = AcceptedClip(rng, packed, joints);
        const std::vector<uint8_t> second = AcceptedClip(rng, packed, joints);
        BlobRoom room(std::max(first.size(), second.size()));
        BlobRoom other(second.size());
        room.Put(first);
        other.Put(second);
        auto animator = std::make_unique<zorvoAnimator>("clip", room.bytes);
        ASSERT_TRUE(animator->IsInitializeSuccess());
        zorvo::KeptKeys* keys = animator->GetKeptKeys();
        if (!keys) continue; // nothing animated
        keys->SetInterpolating(true);
        zorvoAnimator clone(animator.get());
        clone.Clone(true);
        ASSERT_NE(clone.GetKeptKeys(), keys) << "a clone keeps its own keys";
        clone.GetKeptKeys()->SetInterpolating(true);
        const uint32_t users = zorvo::AnimationSet::ReadHeader(room.bytes).numConstUserChannels +
                               zorvo::AnimationSet::ReadHeader(room.bytes).numAnimUserChannels + 2;
        Poser poser;
        const std::string label =
            std::string(packed ? "packed" : "fixed") + " round " + std::to_string(round);
        for (int pose = 0; pose < 300; ++pose) {
            DriveClock(rng, *animator);
            const uint8_t* blob = room.bytes;
            switch (rng() % 10) {
            case 0: // a second figure of a smaller skeleton poses the same animator
                ASSERT_NO_FATAL_FAILURE(poser.ExpectExact(blob, animator->GetEvalTime(),
                                                          (joints + 1u) / 2u, users / 2, keys,
                                                          label + " shared"));
                break;
            case 1: // the clone, on its own clock
                DriveClock(rng, clone);
                ASSERT_NO_FATAL_FAILURE(poser.ExpectExact(blob, clone.GetEvalTime(), joints, users,
                                                          clone.GetKeptKeys(), label + " clone"));
                break;
            case 2: // the keys handed with another blob
                ASSERT_NO_FATAL_FAILURE(poser.ExpectExact(other.bytes, animator->GetEvalTime(),
                                                          joints, users, keys, label + " rebound"));
                break;
            default: break;
            }
            ASSERT_NO_FATAL_FAILURE(
                poser.ExpectExact(blob, animator->GetEvalTime(), joints, users, keys, label));
        }
        // Another blob at the same address, posed with the keys made for the first, then the
        // first back.
        room.Put(second);
        for (int pose = 0; pose < 40; ++pose) {
            DriveClock(rng, *animator);
            ASSERT_NO_FATAL_FAILURE(poser.ExpectExact(room.bytes, animator->GetEvalTime(), joints,
                                                      users, keys, label + " replaced"));
        }
        room.Put(first);
        for (int pose = 0; pose < 40; ++pose) {
            DriveClock(rng, *animator);
            ASSERT_NO_FATAL_FAILURE(poser.ExpectExact(room.bytes, animator->GetEvalTime(), joints,
                                                      users, keys, label + " restored"));
        }
    }
}

// The keys are made once, sized from the blob: none without animated channels.
TEST(KeptKeys, MadeOnceForAnimatedBlobsOnly) {
    const auto animated = zt::EncodeAnimationBlob(zt::SampleAnimationInput(true));
    BlobRoom room(animated.bytes.size());
    room.Put(animated.bytes);
    zorvo::KeptKeys keys;
    ASSERT_TRUE(keys.Make(room.bytes, nullptr));
    const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(room.bytes);
    EXPECT_GE(keys.Bytes(), 52u * h.NumAnimatedChannels());
    zt::AnimationBlobInput still = zt::SampleAnimationInput(false);
    for (auto& ch : still.channels) ch.keys.resize(1);
    const auto constant = zt::EncodeAnimationBlob(still);
    BlobRoom stillRoom(constant.bytes.size());
    stillRoom.Put(constant.bytes);
    EXPECT_FALSE(keys.Make(stillRoom.bytes, nullptr));
    EXPECT_TRUE(keys.Empty());
    zorvoAnimator animator("still", stillRoom.bytes);
    EXPECT_EQ(animator.GetKeptKeys(), nullptr);
}

} // namespace
