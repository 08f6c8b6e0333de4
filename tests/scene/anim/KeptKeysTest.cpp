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
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/KeptKeys.h>
#include <zorvo/scene/anim/detail/PoseBlend.h>
#include <zorvo/scene/anim/zorvoAnimator.h>
#include <zorvo/scene/FigureImage.h>
#include <zorvo/scene/FigureRecords.h>

#include "support/AnimationBlobEncoder.h"
#include "support/FuzzSeed.h"
#include "support/SkeletonBlobBuilder.h"

namespace {

// Where frame set `set` of a blob starts.
const uint8_t* FrameSetIn(const uint8_t* blob, const zorvo::AnimationSet& h, uint32_t set) {
    zorvo::FrameSetDmaEntry entry;
    std::memcpy(&entry, blob + h.FrameSetDmaArrayPos() + 8u * set, sizeof entry);
    return blob + entry.offset;
}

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

    // The fresh per-channel decoding at a time onto a pose that starts as the pipeline's does:
    // the base pose and user values 0.
    void Reference(const uint8_t* blob, float time, const Joint* basePose, uint32_t joints,
                   uint32_t users, std::vector<Joint>& pose, std::vector<float>& user) {
        const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(blob);
        uint32_t n = 0, a = 0;
        float t = 0.0f;
        const uint8_t* headerCopy = Copy(blob, time, header_, n, a, t);
        // Byte for byte, as the pipeline copies it (Joint's copy leaves the position's fourth
        // float).
        pose.resize(joints);
        std::memcpy(static_cast<void*>(pose.data()), basePose, joints * sizeof(Joint));
        user.assign(users, 0.0f);
        zorvo::DecodeFrameSetWith(zorvo::DecoderBuild::Reference, pose.data(), joints, user.data(),
                                  users, headerCopy, h.numFrameSets >= 2 ? setCopy_ : nullptr, n, a,
                                  t);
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
        set_ = low;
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
    uint32_t set_ = 0;

public:
    // The frame set, its intra frames, a and t that the pipeline finds for a time.
    void Locate(const uint8_t* blob, float time, uint32_t& set, uint32_t& n, uint32_t& a,
                float& t) {
        Copy(blob, time, header_, n, a, t);
        set = set_;
    }

    // The pose at a time through the keys of the held blob (from them alone where they hold, else
    // from the blob's set by its index), compared byte for byte with the fresh per-channel
    // decoding of the blob in place; `held` tells whether the keys alone served it.
    void ExpectHeldExact(const uint8_t* blob, float time, uint32_t joints, uint32_t users,
                         zorvo::KeptKeys& keys, const std::string& label, bool& held) {
        const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(blob);
        uint32_t set = 0, n = 0, a = 0;
        float t = 0.0f;
        Locate(blob, time, set, n, a, t);
        const uint8_t* setBytes = FrameSetIn(blob, h, set);
        std::vector<Joint> want(joints), got(joints);
        std::vector<float> wantUser(users + 1, -1.0f), gotUser(users + 1, -1.0f);
        std::memset(static_cast<void*>(want.data()), 0x5A, joints * sizeof(Joint));
        std::memset(static_cast<void*>(got.data()), 0x5A, joints * sizeof(Joint));
        zorvo::DecodeFrameSetWith(zorvo::DecoderBuild::Reference, want.data(), joints,
                                  wantUser.data(), users, blob, setBytes, n, a, t);
        held = zorvo::DecodeFrameSetKeptHeld(got.data(), joints, gotUser.data(), users, blob, set,
                                             n, a, t, keys);
        if (!held) {
            ASSERT_TRUE(zorvo::DecodeFrameSetKept(got.data(), joints, gotUser.data(), users, blob,
                                                  setBytes, n, a, t, keys, set))
                << label << " time " << time;
        }
        ASSERT_EQ(std::memcmp(got.data(), want.data(), joints * sizeof(Joint)), 0)
            << label << " time " << time << " set " << set << " a " << a;
        ASSERT_EQ(gotUser, wantUser) << label << " time " << time;
    }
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
        zorvoAnimator clone(animator.get());
        clone.Clone(true);
        // An animator of a fixed-encoding blob that it does not hold keeps no keys (they would
        // not interpolate): the keys are made here, one set for each clock.
        zorvo::KeptKeys ownKeys, ownCloneKeys;
        if (!packed) {
            ASSERT_EQ(animator->GetKeptKeys(), nullptr);
            ASSERT_EQ(clone.GetKeptKeys(), nullptr);
            if (!ownKeys.Make(room.bytes, nullptr)) continue; // nothing animated
            ASSERT_TRUE(ownCloneKeys.Make(room.bytes, nullptr));
        }
        zorvo::KeptKeys* keys = packed ? animator->GetKeptKeys() : &ownKeys;
        zorvo::KeptKeys* cloneKeys = packed ? clone.GetKeptKeys() : &ownCloneKeys;
        if (!keys) continue; // nothing animated
        keys->SetInterpolating(true);
        ASSERT_NE(cloneKeys, keys) << "a clone keeps its own keys";
        cloneKeys->SetInterpolating(true);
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
                                                          cloneKeys, label + " clone"));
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

// A blob held as a figure holds its file image: in a block of its own, shared with the
// animators made on it.
zorvo::SharedPayload<zorvo::FigureImage> ImageOf(const std::vector<uint8_t>& blob) {
    void* p = nullptr;
    if (posix_memalign(&p, 128, blob.size()) != 0) std::abort();
    std::memcpy(p, blob.data(), blob.size());
    zorvo::SharedPayload<zorvo::FigureImage> image;
    if (!image.Create(static_cast<uint8_t*>(p), blob.size())) std::abort();
    return image;
}

// A chain skeleton of `joints` joints and `users` user channels, with a base pose of its own.
zt::AlignedBytes ChainSkeleton(uint32_t joints, uint32_t users, std::mt19937& rng) {
    std::vector<int> parents(joints);
    for (uint32_t j = 0; j < joints; ++j) parents[j] = static_cast<int>(j) - 1;
    zt::SkeletonBlobBuilder builder(parents);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (uint32_t j = 0; j < joints; ++j) {
        Joint base;
        base.position = zorvo::Vec<3>(d(rng), d(rng), d(rng));
        builder.BasePose(j, base);
    }
    builder.UserChannels(users);
    return zt::AlignedBytes(builder.Build());
}

// Poses through the pipeline: one leaf per (blob, time, keys), cross-faded pairwise where two
// are given; returns the local joints and user values out.
class PipelinePoser {
public:
    PipelinePoser() : work_(524288 + 128) {}

    void Pose(const zt::AlignedBytes& skeleton, const zorvo::BlendTreeLeaf* leaves,
              uint32_t numLeaves, std::vector<Joint>& joints, std::vector<float>& user) {
        const auto* sk = reinterpret_cast<const zorvo::AnimSkeleton*>(skeleton.data());
        joints.assign(zorvo::AnimSkeleton::NumJoints(sk), Joint());
        std::memset(static_cast<void*>(joints.data()), 0x5A, joints.size() * sizeof(Joint));
        user.assign(zorvo::AnimSkeleton::NumUserChannels(sk) + 1, -1.0f);
        std::vector<float> world(12 * joints.size());
        const zorvo::BlendTreeBranch fade{zorvo::BlendCrossFade,
                                          zorvo::BlendTreeBranch::ChildLeaf + 0,
                                          zorvo::BlendTreeBranch::ChildLeaf + 1,
                                          0,
                                          0.5f,
                                          0};
        void* aligned = work_.data() + (16 - reinterpret_cast<uintptr_t>(work_.data()) % 16) % 16;
        zorvo::ProcessBlendTree(world.data(), nullptr, 0, sk, numLeaves > 1 ? &fade : nullptr,
                                numLeaves > 1 ? 1 : 0, leaves, numLeaves, Joint(), aligned, 524288,
                                user.data(), joints.data());
    }

private:
    std::vector<uint8_t> work_;
};

zorvo::BlendTreeLeaf LeafOf(const uint8_t* blob, float time, zorvo::KeptKeys* keys) {
    return {blob, zorvo::AnimationSet::ReadHeader(blob).sizeHeader, 0, time, keys};
}

// One leaf posed by the pipeline against the fresh per-channel decoding at its time.
void ExpectLeafExact(PipelinePoser& pipeline, Poser& poser, const zt::AlignedBytes& sk,
                     const uint8_t* blob, float time, zorvo::KeptKeys* keys,
                     const std::string& label) {
    const auto* skeleton = reinterpret_cast<const zorvo::AnimSkeleton*>(sk.data());
    std::vector<Joint> got, want;
    std::vector<float> gotUser, wantUser;
    const zorvo::BlendTreeLeaf leaf = LeafOf(blob, time, keys);
    pipeline.Pose(sk, &leaf, 1, got, gotUser);
    poser.Reference(blob, time, zorvo::AnimSkeleton::BasePose(skeleton), got.size(),
                    zorvo::AnimSkeleton::NumUserChannels(skeleton), want, wantUser);
    ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(Joint)), 0)
        << label << " time " << time;
    ASSERT_EQ(std::memcmp(gotUser.data(), wantUser.data(), wantUser.size() * 4), 0)
        << label << " time " << time;
}

// Animators holding their blobs (a figure's image) hand the pipeline keys that it takes on the
// frame set's offset alone, without copying or comparing the set where they hold; every pose of
// any sequence is still the fresh per-channel decoding: one animator posed for skeletons of two
// sizes, its clone on its own clock, its keys handed with another animator's blob (rebinding),
// two leaves of one tree naming the same keys at other times, and a new animator on a new image
// (likely at the freed one's address).
TEST(KeptKeys, PosesOfAHeldBlobSkipTheSetCopyAndStayExact) {
    std::mt19937 rng(3801);
    PipelinePoser pipeline;
    Poser poser;
    for (int round = 0; round < 16; ++round) {
        const bool packed = round % 4 != 0;
        const uint16_t joints = static_cast<uint16_t>(1 + rng() % 40);
        auto image = ImageOf(AcceptedClip(rng, packed, joints));
        const auto otherImage = ImageOf(AcceptedClip(rng, packed, joints));
        auto animator = std::make_unique<zorvoAnimator>("clip", image->block, image);
        zorvoAnimator other("other", otherImage->block, otherImage);
        zorvo::KeptKeys* keys = animator->GetKeptKeys();
        if (!keys) continue; // nothing animated
        ASSERT_EQ(keys->ImmutableBlob(), image->block);
        keys->SetInterpolating(true);
        auto clone = std::make_unique<zorvoAnimator>(animator.get());
        clone->Clone(true);
        ASSERT_NE(clone->GetKeptKeys(), keys);
        ASSERT_EQ(clone->GetKeptKeys()->ImmutableBlob(), image->block);
        clone->GetKeptKeys()->SetInterpolating(true);
        const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(image->block);
        const uint32_t users = h.numConstUserChannels + h.numAnimUserChannels + 2;
        const zt::AlignedBytes big = ChainSkeleton(joints, users, rng);
        const zt::AlignedBytes small = ChainSkeleton((joints + 1u) / 2u, users / 2, rng);
        const std::string label =
            std::string(packed ? "packed" : "fixed") + " round " + std::to_string(round);

        std::vector<Joint> got, want;
        std::vector<float> gotUser, wantUser;
        // One leaf: the pipeline's pose against the fresh decoding's.
        const auto expectLeaf = [&](const zt::AlignedBytes& sk, const uint8_t* blob, float time,
                                    zorvo::KeptKeys* k, const std::string& what) {
            ExpectLeafExact(pipeline, poser, sk, blob, time, k, label + " " + what);
        };
        for (int pose = 0; pose < 300; ++pose) {
            DriveClock(rng, *animator);
            const uint8_t* blob = image->block;
            switch (rng() % 10) {
            case 0:
                ASSERT_NO_FATAL_FAILURE(
                    expectLeaf(small, blob, animator->GetEvalTime(), keys, "small skeleton"));
                break;
            case 1:
                DriveClock(rng, *clone);
                ASSERT_NO_FATAL_FAILURE(
                    expectLeaf(big, blob, clone->GetEvalTime(), clone->GetKeptKeys(), "clone"));
                break;
            case 2:
                ASSERT_NO_FATAL_FAILURE(
                    expectLeaf(big, otherImage->block, animator->GetEvalTime(), keys, "rebound"));
                break;
            case 3: { // two leaves of one tree on the same keys: a stage's pose between another's
                const float time2 = animator->GetEvalTime() + (rng() % 2 ? 0.02f : 0.9f);
                const zorvo::BlendTreeLeaf kept[2] = {LeafOf(blob, animator->GetEvalTime(), keys),
                                                      LeafOf(blob, time2, keys)};
                const zorvo::BlendTreeLeaf fresh[2] = {
                    LeafOf(blob, animator->GetEvalTime(), nullptr), LeafOf(blob, time2, nullptr)};
                pipeline.Pose(big, kept, 2, got, gotUser);
                pipeline.Pose(big, fresh, 2, want, wantUser);
                ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(Joint)), 0)
                    << label << " two leaves, time " << animator->GetEvalTime() << " and " << time2;
                ASSERT_EQ(gotUser, wantUser) << label << " two leaves";
                break;
            }
            default: break;
            }
            ASSERT_NO_FATAL_FAILURE(
                expectLeaf(big, blob, animator->GetEvalTime(), keys, "forward"));
        }
        // The blob's last holders go, and a new image (of another clip) takes its place.
        const uint8_t* old = image->block;
        clone.reset();
        animator.reset();
        image.Reset();
        const std::vector<uint8_t> next = AcceptedClip(rng, packed, joints);
        image = ImageOf(next);
        animator = std::make_unique<zorvoAnimator>("clip", image->block, image);
        if (!animator->GetKeptKeys()) continue;
        animator->GetKeptKeys()->SetInterpolating(true);
        for (int pose = 0; pose < 40; ++pose) {
            DriveClock(rng, *animator);
            ASSERT_NO_FATAL_FAILURE(expectLeaf(big, image->block, animator->GetEvalTime(),
                                               animator->GetKeptKeys(),
                                               image->block == old ? "same address" : "new"));
        }
    }
}

// Playback after seeks in a row takes the kept keys again: they are refilled once the poses go
// on near each other, and hold at the last pose.
TEST(KeptKeys, PlaybackAfterSeeksInARowIsKeptAgain) {
    std::mt19937 rng(12);
    PipelinePoser pipeline;
    Poser poser;
    int played = 0;
    for (int round = 0; round < 40 && played < 8; ++round) {
        const uint16_t joints = static_cast<uint16_t>(4 + rng() % 20);
        const auto image = ImageOf(AcceptedClip(rng, round % 2 == 0, joints));
        const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(image->block);
        if (h.numFrameSets < 4) continue;
        zorvoAnimator animator("clip", image->block, image);
        zorvo::KeptKeys* keys = animator.GetKeptKeys();
        if (!keys) continue;
        const zt::AlignedBytes skeleton = ChainSkeleton(joints, 0, rng);
        std::vector<Joint> pose;
        std::vector<float> user;
        const float end = animator.GetEndTime();
        const auto poseAt = [&] {
            const zorvo::BlendTreeLeaf leaf = LeafOf(image->block, animator.GetEvalTime(), keys);
            pipeline.Pose(skeleton, &leaf, 1, pose, user);
        };
        for (float at : {0.05f, 0.8f, 0.4f}) { // seeks in a row, the first filling the keys
            animator.SetEvalTime(at * end);
            poseAt();
        }
        animator.SetLoop(false);
        for (int step = 0; step < 6; ++step) {
            animator.Step(1.0f / 60.0f);
            poseAt();
        }
        uint32_t set = 0, n = 0, a = 0;
        float t = 0.0f;
        poser.Locate(image->block, animator.GetEvalTime(), set, n, a, t);
        std::vector<Joint> again(joints);
        EXPECT_TRUE(zorvo::DecodeFrameSetKeptHeld(again.data(), joints, nullptr, 0, image->block,
                                                  set, n, a, t, *keys))
            << "round " << round << " time " << animator.GetEvalTime();
        ++played;
    }
    EXPECT_EQ(played, 8);
}

// The kept pose's AVX2 build and its baseline each give the fresh per-channel decoding, on
// channel counts around the eight-lane groups and poses of fewer joints and user values than
// the blob animates (channels past them skipped): keys of a held blob (kept constants) posed
// through DecodeFrameSetKeptHeld, forward at 1/60 s with jumps.
TEST(KeptKeys, WideAndBaselineKeptPosesAreTheFreshDecoding) {
    std::mt19937 rng(3802);
    Poser poser;
    int kept = 0;
    for (uint16_t joints : {7, 8, 9, 15, 16, 17, 24, 33}) {
        for (bool packed : {false, true}) {
            const auto image = ImageOf(AcceptedClip(rng, packed, joints));
            const uint8_t* blob = image->block;
            const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(blob);
            zorvo::KeptKeys keys[2];
            if (!keys[0].Make(blob, nullptr, true)) continue; // nothing animated
            ASSERT_TRUE(keys[1].Make(blob, nullptr, true));
            keys[1].SetWide(false);
            const uint32_t users = h.numConstUserChannels + h.numAnimUserChannels;
            const std::string label =
                std::string(packed ? "packed" : "fixed") + " joints " + std::to_string(joints);
            float time = 0.0f;
            for (int pose = 0; pose < 200; ++pose) {
                time = rng() % 40 == 0 ? std::uniform_real_distribution<float>(0.0f, 3.0f)(rng)
                                       : time + 1.0f / 60.0f;
                const uint32_t posed[3][2] = {
                    {joints, users + 1}, {joints - joints / 3u, users / 2}, {1, 0}};
                const uint32_t nj = posed[pose % 3][0], nu = posed[pose % 3][1];
                for (zorvo::KeptKeys& k : keys) {
                    const std::string build = label + (k.Wide() ? " wide" : " baseline") +
                                              " joints posed " + std::to_string(nj);
                    bool held = false;
                    ASSERT_NO_FATAL_FAILURE(
                        poser.ExpectHeldExact(blob, time, nj, nu, k, build, held));
                    kept += held;
                }
            }
        }
    }
    EXPECT_GT(kept, 200);
}

// Forward playback refills the kept keys partly from the ends they hold: within a set (channels
// whose keys stay, step on by one key, or by more at long steps) and, for a held blob, across set
// borders (sets of 1 to 64 intra frames). Every pose, refilled or kept, is the fresh per-channel
// decoding: keys of a held blob (DecodeFrameSetKeptHeld, else DecodeFrameSetKept with the set)
// and of a handed one, with and without plans, on channel counts around the eight-lane groups.
TEST(KeptKeys, RefillsDuringPlaybackAreTheFreshDecoding) {
    std::mt19937 rng(3803);
    Poser poser;
    int refilled = 0;
    for (int round = 0; round < 24; ++round) {
        const uint16_t joints = std::array<uint16_t, 6>{7, 8, 9, 16, 17, 33}[round % 6];
        const auto image = ImageOf(AcceptedClip(rng, true, joints));
        const uint8_t* blob = image->block;
        const zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(blob);
        zorvo::FrameSetPlans* plans = round % 2 ? zorvo::MakeFrameSetPlans(blob) : nullptr;
        zorvo::KeptKeys held, handed;
        if (!held.Make(blob, plans, true)) { // nothing animated
            zorvo::FreeFrameSetPlans(plans);
            continue;
        }
        ASSERT_TRUE(handed.Make(blob, plans));
        zorvo::FrameSetInfo last;
        std::memcpy(&last, blob + h.FrameSetInfoArrayPos() + 4u * (h.numFrameSets - 1u),
                    sizeof last);
        const float end = static_cast<float>(last.startFrame) / h.sampleFrequency;
        const float step = std::array{1.0f / 60.0f, 1.0f / 30.0f, 0.004f, 0.07f}[round % 4];
        const uint32_t users = h.numConstUserChannels + h.numAnimUserChannels;
        const std::string label = "joints " + std::to_string(joints) + " round " +
                                  std::to_string(round) + (plans ? " plans" : "");
        for (float time = 0.0f; time <= end + step; time += step) {
            bool kept = false;
            ASSERT_NO_FATAL_FAILURE(
                poser.ExpectHeldExact(blob, time, joints, users, held, label + " held", kept));
            refilled += !kept;
            ASSERT_NO_FATAL_FAILURE(
                poser.ExpectExact(blob, time, joints, users, &handed, label + " handed"));
        }
        zorvo::FreeFrameSetPlans(plans);
    }
    EXPECT_GT(refilled, 200);
}

// A clip of `joints` joints and eight user channels, bit-packed, `frames` long in sets of up to
// `intra` intra frames, whose channels are keyed at frames of their own: channel i of a class every
// every[i % 4] frames from frame i % 3 on, and at the first and last frames (the user channels
// there alone where the joints are fewer than eight), with a packing word of its own where
// `perChannel`, else one a class.
zt::AnimationBlobInput SteppingClip(uint16_t joints, uint32_t intra, const uint32_t* every,
                                    bool perChannel, std::mt19937& rng, uint32_t frames = 90) {
    zt::AnimationBlobInput in;
    in.packed = true;
    in.numJoints = joints;
    in.numUserChannels = 8;
    in.numFrames = frames;
    in.maxIntraFrames = intra;
    for (uint32_t k = 0; k < 4; ++k) in.constSpec[k] = zt::RandomAcceptedPacking(rng, k == 0);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t classWord = zt::RandomAcceptedPacking(rng, k == 0);
        const bool keyed = k != 3 || joints >= 8;
        for (uint32_t i = 0; i < (k == 3 ? in.numUserChannels : joints); ++i) {
            const uint32_t word = perChannel ? zt::RandomAcceptedPacking(rng, k == 0) : classWord;
            const auto cls = static_cast<zt::AnimClass>(k);
            zt::AnimChannel ch{cls, static_cast<uint16_t>(i), {}, word};
            for (uint32_t f = 0; f < in.numFrames; ++f)
                if (f == 0 || f + 1 == in.numFrames || (keyed && (f + i % 3) % every[i % 4] == 0))
                    ch.keys.push_back(zt::RandomKey(cls, f, rng, 1.5f, 2.0f));
            in.channels.push_back(ch);
        }
    }
    return in;
}

// Refills during playback where channels step on by one key (each its own keys), by two or more
// (decoded afresh), back to a time before their keys (also afresh), across set borders, in short
// sets (the step-on reads each channel's bits whole) and long ones, to keys farther than the
// step-on's windows reach, in eight-lane groups alone and in the channels past them alone
// (which take the step-on where some class has a group), and in classes of more groups than the
// step-on searches at once: every pose is the fresh per-channel decoding, by keys of a held blob
// and of a handed one.
TEST(KeptKeys, ChannelsSteppingOnAreTheFreshDecoding) {
    struct Case {
        const char* name;
        uint32_t intra;
        uint32_t every[4];
        float step;      // seconds a pose; negative backward
        bool manyGroups; // also 17 groups of eight a class
    };
    const Case cases[] = {
        {"one key on, keys alike", 24, {2, 2, 2, 2}, 1.0f / 60.0f, false},
        {"one key on, keys apart", 24, {1, 2, 3, 5}, 1.0f / 60.0f, false},
        {"two keys on", 24, {1, 1, 2, 3}, 0.07f, false},
        {"backward", 24, {1, 2, 3, 5}, -1.0f / 60.0f, false},
        {"short sets", 7, {1, 2, 3, 4}, 1.0f / 60.0f, false},
        {"many groups in short sets", 3, {1, 2, 3, 4}, 1.0f / 60.0f, true},
        {"long sets", 40, {1, 2, 3, 5}, 1.0f / 60.0f, false},
        {"keys far apart in long sets", 64, {1, 30, 2, 61}, 1.0f / 60.0f, false},
    };
    std::mt19937 rng(4807);
    Poser poser;
    for (const Case& c : cases)
        for (const uint16_t joints : {8, 16, 3, 7, 136}) {
            if (joints > 16 && !c.manyGroups) continue;
            const auto enc = zt::EncodeAnimationBlob(
                SteppingClip(joints, c.intra, c.every, joints < 8 || joints >= 16, rng));
            ASSERT_EQ(zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()), 0);
            if (joints > 16) { // a shorter clip, as the harness's input: joints - 1, users, blob
                std::mt19937 seedRng(136);
                const auto seed = zt::EncodeAnimationBlob(
                    SteppingClip(joints, c.intra, c.every, true, seedRng, 12));
                std::string bytes{char(joints - 1), char(8)};
                bytes.append(reinterpret_cast<const char*>(seed.bytes.data()), seed.bytes.size());
                zt::WriteFuzzSeed("AnimationBlob", "kept_many_groups", bytes);
            }
            const auto image = ImageOf(enc.bytes);
            const uint8_t* blob = image->block;
            zorvo::FrameSetPlans* plans = zorvo::MakeFrameSetPlans(blob);
            zorvo::KeptKeys held, handed;
            ASSERT_TRUE(held.Make(blob, plans, true));
            ASSERT_TRUE(handed.Make(blob, plans));
            const std::string label = std::string(c.name) + " joints " + std::to_string(joints);
            const float end = 89.0f / 30.0f;
            for (int i = 0; i * std::fabs(c.step) <= end; ++i) {
                const float time = c.step > 0 ? i * c.step : end + i * c.step;
                bool kept = false;
                ASSERT_NO_FATAL_FAILURE(
                    poser.ExpectHeldExact(blob, time, joints, 8, held, label + " held", kept));
                ASSERT_NO_FATAL_FAILURE(
                    poser.ExpectExact(blob, time, joints, 8, &handed, label + " handed"));
            }
            zorvo::FreeFrameSetPlans(plans);
        }
}

// Keys trust only the blob that their animator holds: not one the host handed in.
TEST(KeptKeys, ImmutableOnlyForBlobsTheAnimatorHolds) {
    std::mt19937 rng(5);
    const std::vector<uint8_t> clip = AcceptedClip(rng, true, 8);
    const auto image = ImageOf(clip);
    BlobRoom room(clip.size());
    room.Put(clip);
    zorvoAnimator held("held", image->block, image);
    zorvoAnimator handed("handed", room.bytes);
    ASSERT_NE(held.GetKeptKeys(), nullptr);
    ASSERT_NE(handed.GetKeptKeys(), nullptr);
    EXPECT_EQ(held.GetKeptKeys()->ImmutableBlob(), image->block);
    EXPECT_EQ(handed.GetKeptKeys()->ImmutableBlob(), nullptr);
    // Not lying in the image it holds: the host's.
    zorvoAnimator outside("outside", room.bytes, image);
    EXPECT_EQ(outside.GetKeptKeys()->ImmutableBlob(), nullptr);
    // Keys of a held blob keep no copy of a set.
    EXPECT_LT(held.GetKeptKeys()->Bytes(), handed.GetKeptKeys()->Bytes());
}

// The validator asks no alignment of the header part's size: keys for an immutable blob whose
// header part ends two bytes past a multiple of four decode its constants into a pose at a
// Joint's alignment (the ASan/UBSan build reports a misaligned one), and its held poses are the
// fresh decoding's.
TEST(KeptKeys, ImmutableKeysOfAHeaderPartOfAnySize) {
    std::mt19937 rng(3803);
    Poser poser;
    int held = 0;
    for (bool packed : {false, true}) {
        std::vector<uint8_t> bytes;
        zorvo::AnimationSet h{};
        // A clip with constant and animated channels whose header part, two bytes shorter or
        // longer, still validates.
        for (int tries = 0; bytes.empty(); ++tries) {
            ASSERT_LT(tries, 50) << (packed ? "packed" : "fixed");
            std::vector<uint8_t> clip = AcceptedClip(rng, packed, 9);
            h = zorvo::AnimationSet::ReadHeader(clip.data());
            const uint32_t constants =
                h.numConstRChannels + h.numConstTChannels + h.numConstSChannels;
            if (constants == 0 || h.NumAnimatedChannels() == 0) continue;
            for (int delta : {-2, 2, -6, 6, -10, 10, -14, 14}) {
                const auto size = static_cast<uint16_t>(h.sizeHeader + delta);
                std::memcpy(clip.data() + 12, &size, sizeof size);
                if (zorvo::ValidateAnimationBlob(clip.data(), clip.size()) == 0) {
                    bytes = clip;
                    break;
                }
            }
        }
        const auto image = ImageOf(bytes);
        const uint8_t* blob = image->block;
        h = zorvo::AnimationSet::ReadHeader(blob);
        ASSERT_EQ(h.sizeHeader % 4u, 2u);
        zorvo::KeptKeys keys;
        ASSERT_TRUE(keys.Make(blob, nullptr, true));
        const uint32_t joints = 9, users = h.numConstUserChannels + h.numAnimUserChannels;
        for (int pose = 0; pose < 40; ++pose) {
            const float time = static_cast<float>(pose) / 60.0f;
            bool kept = false;
            ASSERT_NO_FATAL_FAILURE(poser.ExpectHeldExact(blob, time, joints, users, keys,
                                                          packed ? "packed" : "fixed", kept));
            held += kept;
        }
    }
    EXPECT_GT(held, 0);
}

// A held blob naming only some joints, fields and user values: its kept poses write the fields
// its channels name, and the rest come from the base pose (each joint's position w too) or are
// 0, as in a fresh decoding over the base pose; the ring slot first holds a pose of a clip that
// names every field, so that anything left unfilled shows.
TEST(KeptKeys, PartialChannelSetsTakeTheRestFromTheBasePose) {
    std::mt19937 rng(3806);
    PipelinePoser pipeline;
    Poser poser;
    int clips = 0;
    for (int round = 0; round < 40 && clips < 12; ++round) {
        const bool packed = round % 3 != 0;
        const uint16_t joints = static_cast<uint16_t>(2 + rng() % 30);
        zt::AnimationBlobInput in = RandomClip(rng, packed, joints);
        const uint32_t keep = 40 + rng() % 50; // per cent of the channels
        std::erase_if(in.channels, [&](const zt::AnimChannel&) { return rng() % 100 >= keep; });
        const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
        if (zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()) != 0) continue;
        const auto image = ImageOf(enc.bytes);
        const auto fullImage = ImageOf(AcceptedClip(rng, packed, joints));
        zorvoAnimator animator("clip", image->block, image);
        zorvoAnimator full("full", fullImage->block, fullImage);
        zorvo::KeptKeys* keys = animator.GetKeptKeys();
        if (!keys || !full.GetKeptKeys()) continue; // nothing animated
        keys->SetInterpolating(true);
        full.GetKeptKeys()->SetInterpolating(true);
        ++clips;
        // More joints and user values than the clips name, and base positions' fourth floats of
        // their own; the full clip dirties the slot posing another skeleton.
        zt::AlignedBytes sk = ChainSkeleton(joints + 3u, in.numUserChannels + 3u, rng);
        zt::AlignedBytes other = ChainSkeleton(joints + 3u, in.numUserChannels + 3u, rng);
        for (zt::AlignedBytes* skeleton : {&sk, &other}) {
            auto* base = const_cast<Joint*>(zorvo::AnimSkeleton::BasePose(
                reinterpret_cast<const zorvo::AnimSkeleton*>(skeleton->data())));
            for (uint32_t j = 0; j < joints + 3u; ++j)
                base[j].position.w = (skeleton == &sk ? 0.25f : -0.5f) * (j + 1);
        }
        const std::string label = std::string(packed ? "packed" : "fixed") + " round " +
                                  std::to_string(round) + " keeping " + std::to_string(keep);
        std::vector<Joint> got;
        std::vector<float> gotUser;
        for (int pose = 0; pose < 60; ++pose) {
            DriveClock(rng, animator);
            full.Step(1.0f / 60.0f);
            const zorvo::BlendTreeLeaf dirty =
                LeafOf(fullImage->block, full.GetEvalTime(), full.GetKeptKeys());
            pipeline.Pose(other, &dirty, 1, got, gotUser);
            ASSERT_NO_FATAL_FAILURE(ExpectLeafExact(pipeline, poser, sk, image->block,
                                                    animator.GetEvalTime(), keys, label));
        }
    }
    EXPECT_GE(clips, 8);
}

// Rotations, translations and scales animated on the same joints (a subset, so that others take
// the base pose): kept poses store each joint's fields together where all lie in the pose, else
// field by field; both are the fresh decoding, forward and after seeks, for skeletons that hold
// every joint named and for smaller ones, with the classes' keys at the same frames or not.
TEST(KeptKeys, AlikeChannelsOfAJointAreTheFreshDecoding) {
    std::mt19937 rng(3807);
    PipelinePoser pipeline;
    Poser poser;
    int clips = 0;
    for (int round = 0; round < 30 && clips < 10; ++round) {
        const bool packed = round % 3 != 0;
        const uint16_t joints = static_cast<uint16_t>(9 + rng() % 40);
        zt::AnimationBlobInput in = RandomClip(rng, packed, joints);
        std::vector<bool> named(joints);
        for (uint32_t j = 0; j < joints; ++j) named[j] = rng() % 4 != 0;
        in.channels.clear();
        // Every other clip keys each class at steps of its own (their factors then differ).
        uint32_t steps[3];
        for (uint32_t k = 0; k < 3; ++k)
            steps[k] = k != 0 && round % 2 == 0 ? steps[0] : 1 + rng() % 3;
        for (uint32_t j = 0; j < joints; ++j)
            for (uint32_t k = 0; k < 3 && named[j]; ++k) {
                const uint32_t step = steps[k];
                zt::AnimChannel ch{static_cast<zt::AnimClass>(k),
                                   static_cast<uint16_t>(j),
                                   {},
                                   zt::RandomAcceptedPacking(rng, k == 0)};
                for (uint32_t f = 0; f < in.numFrames; f += f + step < in.numFrames ? step : 1)
                    ch.keys.push_back(
                        zt::RandomKey(static_cast<zt::AnimClass>(k), f, rng, 1.5f, 2.0f));
                in.channels.push_back(ch);
            }
        const zt::EncodedAnimation enc = zt::EncodeAnimationBlob(in);
        if (zorvo::ValidateAnimationBlob(enc.bytes.data(), enc.bytes.size()) != 0) continue;
        const auto image = ImageOf(enc.bytes);
        zorvoAnimator animator("clip", image->block, image);
        zorvo::KeptKeys* keys = animator.GetKeptKeys();
        if (!keys) continue;
        keys->SetInterpolating(true);
        ++clips;
        const zt::AlignedBytes big = ChainSkeleton(joints + 2u, in.numUserChannels + 1u, rng);
        const zt::AlignedBytes small = ChainSkeleton(joints - 4u, in.numUserChannels + 1u, rng);
        const std::string label =
            std::string(packed ? "packed" : "fixed") + " round " + std::to_string(round);
        for (int pose = 0; pose < 80; ++pose) {
            DriveClock(rng, animator);
            const bool fits = pose % 5 != 0;
            ASSERT_NO_FATAL_FAILURE(ExpectLeafExact(pipeline, poser, fits ? big : small,
                                                    image->block, animator.GetEvalTime(), keys,
                                                    label + (fits ? " fits" : " smaller")));
        }
    }
    EXPECT_GE(clips, 6);
}

// A held blob is read in place: its last searchable set, ending right where the blob (in an
// exact-size allocation) ends, is posed by seeks and by forward playback past its end; every
// read stays inside the blob (the ASan build reports one past it) and every pose is the fresh
// decoding of the pipeline's copies.
TEST(KeptKeys, HeldBlobEndingAtItsLastSetIsReadInsideIt) {
    std::mt19937 rng(3805);
    PipelinePoser pipeline;
    Poser poser;
    int clips = 0;
    for (int round = 0; round < 40 && clips < 12; ++round) {
        const bool packed = round % 3 != 0;
        const uint16_t joints = static_cast<uint16_t>(1 + rng() % 24);
        std::vector<uint8_t> bytes = AcceptedClip(rng, packed, joints);
        zorvo::AnimationSet h = zorvo::AnimationSet::ReadHeader(bytes.data());
        if (h.numFrameSets < 2) continue;
        const uint32_t last = h.numFrameSets - 2u; // the last set a time can pick
        zorvo::FrameSetDmaEntry entry;
        std::memcpy(&entry, bytes.data() + h.FrameSetDmaArrayPos() + 8u * last, sizeof entry);
        const size_t end = size_t{entry.offset} + entry.size;
        ASSERT_LE(end, bytes.size());
        bytes.resize(end);
        if (zorvo::ValidateAnimationBlob(bytes.data(), bytes.size()) != 0) continue;
        const auto image = ImageOf(bytes);
        const uint8_t* blob = image->block;
        zorvoAnimator animator("clip", blob, image);
        zorvo::KeptKeys* keys = animator.GetKeptKeys();
        if (!keys) continue; // nothing animated
        ASSERT_EQ(keys->ImmutableBlob(), blob);
        keys->SetInterpolating(true);
        ++clips;
        uint16_t info[2];
        std::memcpy(info, blob + h.FrameSetInfoArrayPos() + 4u * last, sizeof info);
        const float from = static_cast<float>(info[0]) / h.sampleFrequency;
        const float to = static_cast<float>(info[0] + info[1] + 2u) / h.sampleFrequency;
        const uint32_t users = h.numConstUserChannels + h.numAnimUserChannels;
        const zt::AlignedBytes sk = ChainSkeleton(joints, users + 1, rng);
        const std::string label = std::string(packed ? "packed" : "fixed") + " round " +
                                  std::to_string(round) + " size " + std::to_string(end);
        const auto expectPose = [&](float time, const char* what) {
            ExpectLeafExact(pipeline, poser, sk, blob, time, keys, label + " " + what);
        };
        std::uniform_real_distribution<float> within(from, to);
        for (int pose = 0; pose < 30; ++pose)
            ASSERT_NO_FATAL_FAILURE(expectPose(within(rng), "seek"));
        for (float time = from; time <= to; time += 1.0f / 60.0f)
            ASSERT_NO_FATAL_FAILURE(expectPose(time, "forward"));
    }
    EXPECT_GE(clips, 4);
}

} // namespace
