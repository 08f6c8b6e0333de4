// Animation blobs on arbitrary bytes: the validator, and on success the frame-set decoder's
// builds on exact-size copies of what they may read, compared with one another; a seeded run of
// poses through keys kept for the exact-size blob as immutable (held poses, and kept ones named
// by their set's index), in the wide and the baseline kept forms, each compared with the
// reference; then a full evaluation against a chain skeleton whose joint and user-channel counts
// come from the first two bytes, with and without such keys on the leaf.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <zorvo/core/Joint.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationPipeline.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/detail/FrameSetDecoder.h>
#include <zorvo/scene/anim/KeptKeys.h>
#include <zorvo/scene/anim/PoseBuffer.h>
#include <zorvo/scene/anim/detail/RotationLanes.h>

namespace {

using zorvo::AnimationSet;
using zorvo::Joint;

struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t, FreeBytes>;

// A 16-byte aligned heap block of exactly `size` bytes holding a copy of `data`, so that
// AddressSanitizer reports a read one byte past it.
Bytes ExactCopy(const uint8_t* data, size_t size) {
    void* p = nullptr;
    if (posix_memalign(&p, 16, size ? size : 1) != 0) return nullptr;
    if (size) std::memcpy(p, data, size);
    return Bytes(static_cast<uint8_t*>(p));
}

template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

template <class T>
T Get(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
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

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "AnimationBlobFuzz: %s\n", what);
    std::abort();
}

struct Decoder {
    const char* name;
    void (*decode)(Joint*, uint32_t, float*, uint32_t, const uint8_t*, const uint8_t*, uint32_t,
                   uint32_t, float);
};

// The input's plans and kept keys (made from the whole blob, kept across its positions).
zorvo::FrameSetPlans* gPlans = nullptr;
zorvo::KeptKeys gKeys;

template <zorvo::DecoderBuild build>
void Build(Joint* joints, uint32_t numJoints, float* user, uint32_t numUser, const uint8_t* header,
           const uint8_t* set, uint32_t n, uint32_t a, float t) {
    zorvo::DecodeFrameSetWith(build, joints, numJoints, user, numUser, header, set, n, a, t);
}

void WithPlans(Joint* joints, uint32_t numJoints, float* user, uint32_t numUser,
               const uint8_t* header, const uint8_t* set, uint32_t n, uint32_t a, float t) {
    zorvo::DecodeFrameSetWith(zorvo::DecoderBuild::Avx2, joints, numJoints, user, numUser, header,
                              set, n, a, t, gPlans);
}

void WithKeptKeys(Joint* joints, uint32_t numJoints, float* user, uint32_t numUser,
                  const uint8_t* header, const uint8_t* set, uint32_t n, uint32_t a, float t) {
    zorvo::DecodeFrameSet(joints, numJoints, user, numUser, header, set, n, a, t,
                          gKeys.Empty() ? nullptr : &gKeys);
}

// The per-channel reference first, then each batched build that runs here, with the blob's
// plans, and through kept keys.
std::vector<Decoder> Decoders() {
    using zorvo::DecoderBuild;
    std::vector<Decoder> decoders = {{"the reference", Build<DecoderBuild::Reference>},
                                     {"the baseline build", Build<DecoderBuild::Baseline>},
                                     {"DecodeFrameSet through kept keys", WithKeptKeys}};
    if (zorvo::ProcessorHasAvx2()) {
        decoders.push_back({"the AVX2 build", Build<DecoderBuild::Avx2>});
        decoders.push_back({"the AVX2 build with plans", WithPlans});
    }
    return decoders;
}

// Where a leaf is sampled: a searchable set, the intra-frame index a <= n and the fraction t.
struct Position {
    uint32_t set;
    uint32_t a;
    float t;
};

// The set, index and fraction the evaluation takes for `time`: the frame's low 16 bits searched
// among the searchable sets' start frames, clamped to the set's end.
Position RuntimePosition(const AnimationSet& h, const uint8_t* blob, float time) {
    float fx = time * h.sampleFrequency;
    if (!(fx > 0.0f)) fx = 0.0f;
    const uint32_t frame = fx >= 2147483647.0f ? 0x7FFFFFFFu : static_cast<uint32_t>(fx);
    const uint8_t* info = blob + h.FrameSetInfoArrayPos();
    uint32_t low = 0, high = h.numFrameSets - 1u;
    while (low + 1 < high) {
        const uint32_t mid = (low + high) / 2;
        if ((frame & 0xFFFFu) < Get<uint16_t>(info + 4u * mid))
            high = mid;
        else
            low = mid;
    }
    const uint32_t n = Get<uint16_t>(info + 4u * low + 2);
    float x = fx - static_cast<float>(Get<uint16_t>(info + 4u * low));
    if (!(x > 0.0f)) x = 0.0f;
    if (x >= static_cast<float>(n) + 1.0f) return {low, n, 1.0f};
    const uint32_t a = static_cast<uint32_t>(x);
    return {low, a, x - static_cast<float>(a)};
}

// Bytes of a frame set that the decoder may read: its own sections, then the next set's size
// header and initial pose, which start at the next 16-byte boundary after its IntraU data.
uint64_t FrameSetReadSize(const uint8_t* set, uint32_t n, uint32_t numAnimated) {
    const auto sizes = Get<zorvo::FrameSetSizes>(set);
    uint64_t own = sizeof sizes + (uint64_t{n} * numAnimated + 7) / 8;
    for (uint32_t k = 0; k < 4; ++k) own += uint64_t{sizes.initial[k]} + sizes.intra[k];
    const uint64_t next = (own + 15) & ~uint64_t{15};
    const auto nextSizes = Get<zorvo::FrameSetSizes>(set + next);
    return next + sizeof nextSizes + nextSizes.initial[0] + nextSizes.initial[1] +
           nextSizes.initial[2] + nextSizes.initial[3];
}

// Whether two poses hold the same 32-bit words, NaN against NaN counting as equal; `at`
// receives the first word that differs.
bool SameWords(const void* a, const void* b, size_t words, size_t& at) {
    const auto* pa = static_cast<const uint8_t*>(a);
    const auto* pb = static_cast<const uint8_t*>(b);
    for (at = 0; at < words; ++at) {
        const uint32_t wa = Get<uint32_t>(pa + 4 * at), wb = Get<uint32_t>(pb + 4 * at);
        if (wa == wb) continue;
        if (std::isnan(Get<float>(pa + 4 * at)) && std::isnan(Get<float>(pb + 4 * at))) continue;
        return false;
    }
    return true;
}

// Aborts, naming the first word that differs, unless `got` is `want` word for word.
void CheckPose(const char* who, const char* against, const char* where, const Joint* got,
               const Joint* want, uint32_t joints, const float* gotUser, const float* wantUser,
               uint32_t users) {
    size_t at = 0;
    const char* what = nullptr;
    const void* g = nullptr;
    const void* w = nullptr;
    if (!SameWords(got, want, joints * sizeof(Joint) / 4, at)) {
        what = "joint word";
        g = got;
        w = want;
    } else if (!SameWords(gotUser, wantUser, users, at)) {
        what = "user value";
        g = gotUser;
        w = wantUser;
    } else {
        return;
    }
    std::fprintf(stderr, "AnimationBlobFuzz: %s differs from %s at %s: %s %zu is %08x, not %08x\n",
                 who, against, where, what, at,
                 Get<uint32_t>(static_cast<const uint8_t*>(g) + 4 * at),
                 Get<uint32_t>(static_cast<const uint8_t*>(w) + 4 * at));
    std::abort();
}

// The intra frames of searchable set `set`.
uint32_t IntraFrames(const uint8_t* blob, const AnimationSet& h, uint32_t set) {
    return Get<uint16_t>(blob + h.FrameSetInfoArrayPos() + 4ull * set + 2);
}

// An exact-size copy of searchable set `set` up to where the decoder's reads stop.
Bytes FrameSetCopy(const uint8_t* blob, const AnimationSet& h, uint32_t set) {
    const auto entry = Get<zorvo::FrameSetDmaEntry>(blob + h.FrameSetDmaArrayPos() + 8ull * set);
    const uint8_t* bytes = blob + entry.offset;
    const uint64_t readSize =
        FrameSetReadSize(bytes, IntraFrames(blob, h, set), h.NumAnimatedChannels());
    if (readSize > entry.size) Fail("a frame set's reads pass its copy size");
    return ExactCopy(bytes, readSize);
}

// A pose of exactly `joints` joints and `users` user values, every one starting from the same
// bytes.
struct Pose {
    std::vector<Joint> joints;
    std::unique_ptr<float[]> user;
    Pose(uint32_t numJoints, uint32_t numUsers) : joints(numJoints), user(new float[numUsers]) {
        std::memset(static_cast<void*>(joints.data()), 0x5A, numJoints * sizeof(Joint));
        for (Joint& joint : joints) joint = Joint();
        for (uint32_t u = 0; u < numUsers; ++u) user[u] = -1.0f;
    }
};

// Kept keys' arrays of exactly a blob's animated channels, each word starting as 0x5A bytes.
struct Sink {
    std::vector<int32_t> keys[4][2];  // last, first
    std::vector<float> ends[4][2][3]; // prev, next by component
    std::vector<uint32_t> omitted[2];
    std::vector<int32_t> nextAt[4]; // compared in the packed encoding, the one that places them
    bool packed;
    zorvo::KeptKeyArrays arrays{};
    explicit Sink(const AnimationSet& h) : packed(h.IsPacked()) {
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t count = h.ChannelCount(4 + k);
            nextAt[k].assign(count, 0x5A5A5A5A);
            arrays.nextAt[k] = nextAt[k].data();
            for (uint32_t e = 0; e < 2; ++e) {
                keys[k][e].assign(count, 0x5A5A5A5A);
                for (uint32_t c = 0; c < 3; ++c) ends[k][e][c].assign(count, 0x1.b4b4b4p+53f);
            }
            arrays.last[k] = keys[k][0].data();
            arrays.first[k] = keys[k][1].data();
            for (uint32_t c = 0; c < 3; ++c) {
                arrays.prev[k][c] = ends[k][0][c].data();
                arrays.next[k][c] = ends[k][1][c].data();
            }
        }
        for (auto& o : omitted) o.assign(h.ChannelCount(4), 0x5A5A5A5A);
        arrays.omittedPrev = omitted[0].data();
        arrays.omittedNext = omitted[1].data();
    }
    // Whether the other's words are these, NaN against NaN counting as equal.
    bool Same(const Sink& o) const {
        size_t at = 0;
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t e = 0; e < 2; ++e) {
                if (keys[k][e] != o.keys[k][e]) return false;
                for (uint32_t c = 0; c < 3; ++c)
                    if (!SameWords(ends[k][e][c].data(), o.ends[k][e][c].data(),
                                   ends[k][e][c].size(), at))
                        return false;
            }
        for (uint32_t k = 0; k < 4 && packed; ++k)
            if (nextAt[k] != o.nextAt[k]) return false;
        return omitted[0] == o.omitted[0] && omitted[1] == o.omitted[1];
    }
};

// The keys each build that fills kept keys (the baseline, AVX2 without and with the plans) puts
// in their arrays at `position` are the same, and so are its poses and the reference's.
void CompareSinks(const AnimationSet& h, const uint8_t* headerCopy, const uint8_t* frameSet,
                  uint32_t n, const Position& position, uint32_t joints, uint32_t users,
                  const Joint* reference, const float* referenceUser) {
    using zorvo::DecoderBuild;
    struct Filling {
        const char* name;
        DecoderBuild build;
        const zorvo::FrameSetPlans* plans;
    };
    const Filling fillings[] = {
        {"the baseline build's kept keys", DecoderBuild::Baseline, nullptr},
        {"the AVX2 build's kept keys", DecoderBuild::Avx2, nullptr},
        {"the AVX2 build's kept keys with plans", DecoderBuild::Avx2, gPlans}};
    std::unique_ptr<Sink> first;
    for (const Filling& f : fillings) {
        if (f.build == DecoderBuild::Avx2 && !zorvo::ProcessorHasAvx2()) break;
        auto sink = std::make_unique<Sink>(h);
        Pose pose(joints, users);
        zorvo::DecodeFrameSetWith(f.build, pose.joints.data(), joints, pose.user.get(), users,
                                  headerCopy, frameSet, n, position.a, position.t, f.plans,
                                  &sink->arrays);
        char where[96];
        std::snprintf(where, sizeof where, "set %u, a %u of %u, t %a", position.set, position.a, n,
                      position.t);
        CheckPose(f.name, "the reference", where, pose.joints.data(), reference, joints,
                  pose.user.get(), referenceUser, users);
        if (!first) {
            first = std::move(sink);
        } else if (!first->Same(*sink)) {
            std::fprintf(stderr, "AnimationBlobFuzz: %s differ from %s at %s\n", f.name,
                         fillings[0].name, where);
            std::abort();
        }
    }
}

// Decodes `position` with every build, from a header copy that ends at the frame-set DMA array
// and a frame-set copy that ends with the next set's initial pose, each in a block of its own
// size, into poses of exactly the skeleton's size, and aborts when a build differs from the
// per-channel reference.
void CompareBuilds(const uint8_t* blob, const AnimationSet& h, const uint8_t* headerCopy,
                   const Position& position, uint32_t joints, uint32_t users) {
    Bytes frameSet;
    uint32_t n = 0;
    if (h.numFrameSets >= 2) {
        n = IntraFrames(blob, h, position.set);
        frameSet = FrameSetCopy(blob, h, position.set);
        if (!frameSet) return;
    }

    // The same bytes in every start pose, the fourth position float too.
    std::vector<Joint> start(joints);
    std::memset(static_cast<void*>(start.data()), 0x5A, joints * sizeof(Joint));
    for (Joint& joint : start) joint = Joint();
    const std::vector<float> startUser(users, -1.0f);

    static const std::vector<Decoder> decoders = Decoders();
    std::vector<Joint> reference;
    std::vector<float> referenceUser;
    for (const Decoder& decoder : decoders) {
        std::vector<Joint> pose(joints);
        std::memcpy(static_cast<void*>(pose.data()), start.data(), joints * sizeof(Joint));
        // Exactly the user values, none past them.
        std::unique_ptr<float[]> user(new float[users]);
        if (users) std::memcpy(user.get(), startUser.data(), users * sizeof(float));
        decoder.decode(pose.data(), joints, user.get(), users, headerCopy, frameSet.get(), n,
                       position.a, position.t);
        if (&decoder == &decoders.front()) {
            reference = std::move(pose);
            referenceUser.assign(user.get(), user.get() + users);
            continue;
        }
        char where[96];
        std::snprintf(where, sizeof where, "set %u, a %u of %u, t %a", position.set, position.a, n,
                      position.t);
        CheckPose(decoder.name, decoders.front().name, where, pose.data(), reference.data(), joints,
                  user.get(), referenceUser.data(), users);
    }
    if (frameSet)
        CompareSinks(h, headerCopy, frameSet.get(), n, position, joints, users, reference.data(),
                     referenceUser.data());
}

// The input's own random sequence (SplitMix64 from a hash of its bytes), so a finding replays.
struct Sequence {
    uint64_t state;
    uint32_t Next() {
        uint64_t z = state += 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

uint64_t Hash(const uint8_t* data, size_t size) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

// Poses that each kept form (the AVX2 one where the processor has it, then the baseline) makes
// from keys kept for the exact-size blob as immutable.
constexpr uint32_t kKeptPoses = 40;

// Calls that the kept keys must refuse, writing nothing and keeping their state: immutable keys
// without a set index, a frame set or t in 0 to 1, a held pose without an index or at t outside
// 0 to 1, and keys made for the blob as another (gKeys) named by an index or given a header copy
// whose header fields or a packing word differ.
void CheckRefusals(const uint8_t* blob, const AnimationSet& h, const uint8_t* headerCopy,
                   const uint8_t* frameSet, uint32_t set, uint32_t n, uint32_t a, float t,
                   zorvo::KeptKeys& keys, uint32_t joints, uint32_t users) {
    using zorvo::KeptKeys;
    Pose untouched(joints, users);
    Joint* j = untouched.joints.data();
    float* u = untouched.user.get();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    bool taken =
        zorvo::DecodeFrameSetKept(j, joints, u, users, headerCopy, frameSet, n, a, t, keys,
                                  KeptKeys::NoSet) ||
        zorvo::DecodeFrameSetKept(j, joints, u, users, headerCopy, frameSet, n, a, nan, keys,
                                  set) ||
        zorvo::DecodeFrameSetKept(j, joints, u, users, headerCopy, nullptr, n, a, t, keys, set) ||
        zorvo::DecodeFrameSetKeptHeld(j, joints, u, users, blob, KeptKeys::NoSet, n, a, t, keys) ||
        zorvo::DecodeFrameSetKeptHeld(j, joints, u, users, blob, set, n, a, -0.25f, keys) ||
        zorvo::DecodeFrameSetKeptHeld(j, joints, u, users, blob, set, n, a, 1.5f, keys);
    if (!gKeys.Empty()) {
        taken = taken ||
                zorvo::DecodeFrameSetKept(j, joints, u, users, headerCopy, frameSet, n, a, t, gKeys,
                                          set) ||
                zorvo::DecodeFrameSetKeptHeld(j, joints, u, users, blob, set, n, a, t, gKeys);
        // Another blob's header copy: a header field, then an animated channel's packing word.
        const Bytes other = ExactCopy(headerCopy, h.FrameSetDmaArrayPos());
        if (!other) return;
        other.get()[AnimationSet::HeaderSize - 1] ^= 1;
        taken = taken || zorvo::DecodeFrameSetKept(j, joints, u, users, other.get(), frameSet, n, a,
                                                   t, gKeys);
        other.get()[AnimationSet::HeaderSize - 1] ^= 1;
        uint64_t word = h.PackingSpecsPos();
        uint32_t k = 0;
        for (; k < 4 && h.ChannelCount(4 + k) == 0; ++k) word += 4u + 4u * h.ChannelCount(k + 4);
        if (h.IsPacked() && k < 4) {
            other.get()[word + 4] ^= 1;
            taken = taken || zorvo::DecodeFrameSetKept(j, joints, u, users, other.get(), frameSet,
                                                       n, a, t, gKeys);
        }
    }
    if (taken) Fail("kept keys took a pose they do not serve");
    const Pose start(joints, users);
    CheckPose("a refused kept pose", "its start", "a refusal", j, start.joints.data(), joints, u,
              start.user.get(), users);
}

// A run of poses as playback makes them (steps forward and backward of a quarter frame up to two
// frames, across the sets' borders, the same pose again), seeks to any set and place, and a
// second, smaller skeleton now and then, through the keys as the evaluation takes them: the pose
// from the keys alone (DecodeFrameSetKeptHeld on the blob itself), else from exact-size copies
// of the header part and the set, named by its index (DecodeFrameSetKept). Each pose is the
// reference's, word for word.
void CompareKeptSequence(const uint8_t* blob, const AnimationSet& h, const uint8_t* headerCopy,
                         uint32_t joints, uint32_t users, uint64_t seed) {
    if (h.numFrameSets < 2) return;
    const uint32_t searchable = h.numFrameSets - 1u;
    for (const bool wide : {true, false}) {
        zorvo::KeptKeys keys;
        if (!keys.Make(blob, gPlans, true)) return;
        if (keys.ImmutableBlob() != blob || !keys.Interpolating())
            Fail("keys made for an immutable blob do not name it or do not interpolate");
        keys.SetWide(wide);
        const char* form = wide ? "a kept pose (wide)" : "a kept pose (baseline)";
        Sequence random{seed};
        uint32_t set = 0, numJoints = joints, numUsers = users;
        float x = 0.0f; // intra frames into the set: a + t
        for (uint32_t k = 0; k < kKeptPoses; ++k) {
            uint32_t n = IntraFrames(blob, h, set);
            const uint32_t move = random.Below(16);
            if (move < 9) {
                x += 0.25f * static_cast<float>(1 + random.Below(8));
                for (; x >= static_cast<float>(n) + 1.0f && set + 1 < searchable;
                     n = IntraFrames(blob, h, ++set))
                    x -= static_cast<float>(n) + 1.0f;
            } else if (move < 12) {
                x -= 0.25f * static_cast<float>(1 + random.Below(8));
                while (x < 0.0f && set > 0) {
                    n = IntraFrames(blob, h, --set);
                    x += static_cast<float>(n) + 1.0f;
                }
            } else if (move < 14) {
                set = random.Below(searchable);
                n = IntraFrames(blob, h, set);
                x = static_cast<float>(n + 1) * static_cast<float>(random.Below(65537)) / 65536.0f;
            } else if (move == 14) {
                const bool full = numJoints == joints && numUsers == users;
                numJoints = full ? 1 + joints / 3 : joints;
                numUsers = full ? users / 2 : users;
            }
            x = std::min(std::max(x, 0.0f), static_cast<float>(n) + 1.0f);
            uint32_t a = static_cast<uint32_t>(x);
            float t = x - static_cast<float>(a);
            if (a > n) {
                a = n;
                t = 1.0f;
            }

            const Bytes frameSet = FrameSetCopy(blob, h, set);
            if (!frameSet) return;
            Pose reference(numJoints, numUsers), kept(numJoints, numUsers);
            zorvo::DecodeFrameSetWith(zorvo::DecoderBuild::Reference, reference.joints.data(),
                                      numJoints, reference.user.get(), numUsers, headerCopy,
                                      frameSet.get(), n, a, t);
            // Now and then straight through DecodeFrameSetKept, keys held or not.
            const bool held =
                random.Below(4) != 0 &&
                zorvo::DecodeFrameSetKeptHeld(kept.joints.data(), numJoints, kept.user.get(),
                                              numUsers, blob, set, n, a, t, keys);
            if (!held &&
                !zorvo::DecodeFrameSetKept(kept.joints.data(), numJoints, kept.user.get(), numUsers,
                                           headerCopy, frameSet.get(), n, a, t, keys, set))
                Fail("kept keys refused a pose of their immutable blob");
            if (random.Below(8) == 0)
                CheckRefusals(blob, h, headerCopy, frameSet.get(), set, n, a, t, keys, numJoints,
                              numUsers);
            char where[128];
            std::snprintf(where, sizeof where, "pose %u: set %u, a %u of %u, t %a, %u joints", k,
                          set, a, n, t, numJoints);
            CheckPose(form, "the reference", where, kept.joints.data(), reference.joints.data(),
                      numJoints, kept.user.get(), reference.user.get(), numUsers);
        }
    }
}

// The kept sequence, then every build at the times the evaluation below samples and at the ends
// and a few points inside some of the searchable sets.
void CompareBuilds(const uint8_t* blob, const zorvo::AnimationBlobSummary& summary, uint32_t joints,
                   uint32_t users, uint64_t seed) {
    const AnimationSet h = AnimationSet::ReadHeader(blob);
    // The decoder reads the header copy only in front of the DMA array, which the frame-set copy
    // overwrites.
    const Bytes header = ExactCopy(blob, h.FrameSetDmaArrayPos());
    if (!header) return;
    CompareKeptSequence(blob, h, header.get(), joints, users, seed);
    if (h.numFrameSets < 2) {
        CompareBuilds(blob, h, header.get(), {0, 0, 0.0f}, joints, users);
        return;
    }
    std::vector<Position> positions;
    const float d = summary.duration;
    for (float time : {0.0f, d / 3, d / 2, d, 1e9f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        positions.push_back(RuntimePosition(h, blob, time));
    const uint32_t searchable = h.numFrameSets - 1u;
    const uint32_t picks = searchable < 8 ? searchable : 8;
    for (uint32_t k = 0; k < picks; ++k) {
        const uint32_t set = picks == 1 ? 0 : k * (searchable - 1) / (picks - 1);
        const uint32_t n = IntraFrames(blob, h, set);
        // A caller's t outside 0 to 1 too, which takes the general slerp.
        for (const Position p :
             {Position{set, 0, 0.0f}, Position{set, n / 3, 0.25f}, Position{set, n / 2, 0.9f},
              Position{set, n, 0.5f}, Position{set, n, 1.0f}, Position{set, n / 2, 1.5f},
              Position{set, n / 3, -0.75f}})
            positions.push_back(p);
    }
    for (const Position& p : positions) CompareBuilds(blob, h, header.get(), p, joints, users);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t seed = Hash(data, size);
    const uint32_t joints = 1 + data[0] % 128;
    const uint32_t users = data[1] % 16;
    data += 2;
    size -= 2;

    // An exact-size heap copy, so a read past the end is caught.
    const Bytes blobCopy = ExactCopy(data, size);
    if (!blobCopy) return 0;
    const uint8_t* blob = blobCopy.get();
    zorvo::AnimationBlobSummary summary;
    if (zorvo::ValidateAnimationBlob(blob, size, &summary) != 0) return 0;
    // Stand-alone blobs bind to any figure: decode and evaluate whether or not the skeleton check
    // passes.
    (void)zorvo::CheckAnimationBlobForSkeleton(blob, joints, users,
                                               zorvo::PoseBuffer::WeightAreaBytes(joints, users));
    gPlans = zorvo::MakeFrameSetPlans(blob);
    gKeys.Make(blob, gPlans);
    gKeys.SetInterpolating(true);
    CompareBuilds(blob, summary, joints, users, seed);

    const std::vector<uint8_t> skeletonBytes = ChainSkeleton(joints, users);
    const Bytes skeleton = ExactCopy(skeletonBytes.data(), skeletonBytes.size());
    const uint64_t workSize =
        zorvo::AnimDmaBuffersSize + 6ull * zorvo::PoseBuffer::Size(joints, users);
    void* workBlock = nullptr;
    if (!skeleton || posix_memalign(&workBlock, 16, workSize) != 0) return 0;
    const Bytes work(static_cast<uint8_t*>(workBlock));
    std::vector<float> world(12 * joints), user(users + 1);
    std::vector<Joint> local(joints);
    const float d = summary.duration;
    const float times[] = {0.0f, d / 2, d, 1e9f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    const uint16_t headerSize = static_cast<uint16_t>(summary.sizeHeader);
    const auto* animSkeleton = reinterpret_cast<const zorvo::AnimSkeleton*>(skeleton.get());
    for (float t : times) {
        zorvo::BlendTreeLeaf leaves[2] = {
            {blob, headerSize, 0, t, gKeys.Empty() ? nullptr : &gKeys},
            {blob, headerSize, 0, d - t, nullptr}};
        zorvo::ProcessBlendTree(world.data(), nullptr, 0, animSkeleton, nullptr, 0, leaves, 1,
                                Joint(), work.get(), workSize, user.data(), local.data());
        const zorvo::BlendTreeBranch fade = {0, 0x8000, 0x8001, 0, 0.5f, 0};
        zorvo::ProcessBlendTree(world.data(), nullptr, 0, animSkeleton, &fade, 1, leaves, 2,
                                Joint(), work.get(), workSize, user.data(), nullptr);
    }

    // A leaf whose keys name the blob as immutable (read in place, copied only where the keys do
    // not hold) poses as one without keys: playback from a third of the clip by half frames, then
    // the times above.
    zorvo::KeptKeys held;
    if (held.Make(blob, gPlans, true)) {
        const AnimationSet h = AnimationSet::ReadHeader(blob);
        const float frame = h.sampleFrequency > 0.0f ? 1.0f / h.sampleFrequency : 0.0f;
        std::vector<float> heldWorld(12 * joints), heldUser(users + 1);
        std::vector<Joint> heldLocal(joints);
        for (uint32_t k = 0; k < 8 + std::size(times); ++k) {
            const float t = k < 8 ? d / 3 + 0.5f * frame * static_cast<float>(k) : times[k - 8];
            zorvo::BlendTreeLeaf leaf = {blob, headerSize, 0, t, nullptr};
            zorvo::ProcessBlendTree(world.data(), nullptr, 0, animSkeleton, nullptr, 0, &leaf, 1,
                                    Joint(), work.get(), workSize, user.data(), local.data());
            leaf.keys = &held;
            zorvo::ProcessBlendTree(heldWorld.data(), nullptr, 0, animSkeleton, nullptr, 0, &leaf,
                                    1, Joint(), work.get(), workSize, heldUser.data(),
                                    heldLocal.data());
            char where[64];
            std::snprintf(where, sizeof where, "time %a", t);
            CheckPose("a leaf with immutable keys", "one without", where, heldLocal.data(),
                      local.data(), joints, heldUser.data(), user.data(), users);
            size_t at = 0;
            if (!SameWords(heldWorld.data(), world.data(), world.size(), at))
                Fail("a leaf with immutable keys has other world matrices than one without");
        }
    }
    gKeys.Free();
    zorvo::FreeFrameSetPlans(gPlans);
    gPlans = nullptr;
    return 0;
}
