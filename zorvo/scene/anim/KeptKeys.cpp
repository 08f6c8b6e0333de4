#include <zorvo/scene/anim/KeptKeys.h>

#include <climits>
#include <cstring>
#include <new>

#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/scene/anim/detail/FrameSetKernels.h>

namespace zorvo {

using namespace frame_set_kernels;

namespace {

// Channels of a class are padded to a multiple of this (the rotation kernels' widest lanes).
constexpr uint32_t kPad = 16;

uint32_t Padded(uint32_t count) { return (count + kPad - 1) / kPad * kPad; }

} // namespace

// For each class, the channels' arrays (KeptKeyArrays), padded lanes holding the identity
// rotation; the frame set the keys were decoded from (its offset in an immutable blob, else its
// bytes up to the end of the next set's initial pose), and its length.
struct KeptKeys::State {
    uint8_t header[AnimationSet::HeaderSize]; // the blob's header fields
    uint32_t counts[4];                       // animated channels of each class
    uint32_t numWords;                        // animated packing words (0: fixed encoding)
    const uint32_t* words;                    // class by class
    KeptKeyArrays arrays;
    RotationEnds ends; // the rotations' slerp ends, once `prepared` after a fill
    float* u;          // the rotations' interpolation factors of a pose
    uint8_t* set;      // null for an immutable blob
    // An immutable blob's constant channels, decoded: four floats each, class by class in the
    // order of its index lists (user values one float each); null for another blob.
    const float* constants;
    uint16_t constCounts[4]; // constant channels of each class
    uint32_t setIndex;       // KeptKeys::NoSet: the set is `set`'s bytes
    uint32_t lastSet;        // the last vouched pose's set (NoSet: none)
    uint16_t lastA, lastN;   // and its intra-frame index and the set's intra frames
    uint32_t setCapacity, setBytes, n;
    int32_t lastMax, firstMin; // every channel's keys lie around a where lastMax < a <= firstMin
    bool filled;               // the arrays hold the keys of `set`
    bool lastKept;             // the last pose was interpolated from them
    bool prepared;             // `ends` hold the arrays' rotations
    bool sameFrames;           // translations' and scales' keys lie at the rotations' frames
    uint8_t nearRun;           // vouched poses in a row near the one before (Near), up to 2
};
// The per-owner bytes the README states, besides the frame-set copy.
constexpr size_t kStateBytes = (sizeof(KeptKeys::State) + 63) / 64 * 64;
static_assert(kStateBytes == 640);

// An immutable blob's cover, after its constants: the joints and user channels its channels
// name (one past the largest index of each) and the first joint they do not wholly write, then
// for each joint named the fields its channels write (bit 0 rotation, 1 position, 2 scale), and
// for each user channel named whether one writes it.
struct CoverHead {
    uint32_t joints, users, open;
    uint32_t alike; // the animated rotations', translations' and scales' index lists are one
};

namespace {

// Floats that an immutable blob's decoded constants take.
uint32_t ConstantFloats(const AnimationSet& h) {
    return 4u * (uint32_t{h.numConstRChannels} + h.numConstTChannels + h.numConstSChannels) +
           h.numConstUserChannels;
}

// The constants of a blob (its header part copied as the pipeline copies it), as the decoder
// stores them, to `out` in ConstantFloats' layout. False where memory ran out.
bool DecodeConstants(const uint8_t* blob, const AnimationSet& h, float* out) {
    const uint8_t* tables = blob + AnimationSet::ChannelIndexTablesOffset;
    uint32_t joints = 0, users = 0;
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < h.ChannelCount(k); ++i) {
            const uint32_t index = LoadU16(tables + 2u * (h.IndexListStart(k) + i));
            (k == 3 ? users : joints) = std::max(k == 3 ? users : joints, index + 1);
        }
    // The pose after the copy at a Joint's alignment, whatever the header part's size.
    const size_t copyBytes = (128u + h.sizeHeader + 256u + 15u) & ~size_t{15};
    const size_t poseBytes = sizeof(Joint) * size_t{joints} + 4u * size_t{users};
    auto* scratch = static_cast<uint8_t*>(AlignedAlloc(copyBytes + poseBytes, 128));
    if (!scratch) return false;
    std::memset(scratch, 0, copyBytes + poseBytes);
    uint8_t* header = scratch + (reinterpret_cast<uintptr_t>(blob) & 127u);
    std::memcpy(header, blob, h.sizeHeader);
    auto* pose = reinterpret_cast<Joint*>(scratch + copyBytes);
    auto* user = reinterpret_cast<float*>(pose + joints);
    DecodeFrameSet(pose, joints, user, users, header, nullptr, 0, 0, 0.0f);
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < h.ChannelCount(k); ++i) {
            const uint32_t index = LoadU16(tables + 2u * (h.IndexListStart(k) + i));
            const float* from = k == 0   ? &pose[index].rotation.x
                                : k == 1 ? &pose[index].position.x
                                : k == 2 ? &pose[index].scale.x
                                         : user + index;
            std::memcpy(out, from, k == 3 ? 4u : k == 1 ? 12u : 16u);
            out += k == 3 ? 1 : 4;
        }
    AlignedFree(scratch);
    return true;
}

// The joints and user channels a blob's index lists name (CoverHead).
void CoverExtent(const uint8_t* blob, const AnimationSet& h, CoverHead& head) {
    const uint8_t* tables = blob + AnimationSet::ChannelIndexTablesOffset;
    head = CoverHead{};
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t i = 0; i < h.ChannelCount(k); ++i) {
            const uint32_t index = LoadU16(tables + 2u * (h.IndexListStart(k) + i));
            uint32_t& extent = k % 4 == 3 ? head.users : head.joints;
            extent = std::max(extent, index + 1);
        }
}

// The cover of a blob of CoverExtent's extents, its head first, to `out`.
void MakeCover(const uint8_t* blob, const AnimationSet& h, const CoverHead& extent, uint8_t* out) {
    const uint8_t* tables = blob + AnimationSet::ChannelIndexTablesOffset;
    uint8_t* fields = out + sizeof(CoverHead);
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t i = 0; i < h.ChannelCount(k); ++i) {
            const uint32_t index = LoadU16(tables + 2u * (h.IndexListStart(k) + i));
            if (k % 4 == 3)
                fields[extent.joints + index] = 1;
            else
                fields[index] |= static_cast<uint8_t>(1u << (k % 4));
        }
    CoverHead head = extent;
    while (head.open < head.joints && fields[head.open] == 7u) ++head.open;
    const uint32_t count = h.ChannelCount(4);
    const auto alike = [&](uint32_t k) {
        return h.ChannelCount(k) == count &&
               std::memcmp(tables + 2u * h.IndexListStart(4), tables + 2u * h.IndexListStart(k),
                           2u * count) == 0;
    };
    head.alike = alike(5) && alike(6);
    std::memcpy(out, &head, sizeof head);
}

// Lays out the state's arrays from `cursor` on (KeptKeys::State) and copies the blob's packing
// words; returns where the next array starts.
uint32_t* PlaceArrays(KeptKeys::State& s, const AnimationSet& h, const uint8_t* bytes,
                      const uint32_t* padded, uint32_t numWords, uint32_t* cursor) {
    const auto take = [&cursor](uint32_t count) {
        uint32_t* at = cursor;
        cursor += count;
        return at;
    };
    KeptKeyArrays& a = s.arrays;
    for (uint32_t k = 0; k < 4; ++k) {
        s.counts[k] = h.ChannelCount(4 + k);
        s.constCounts[k] = h.ChannelCount(k);
        a.last[k] = reinterpret_cast<int32_t*>(take(padded[k]));
        a.first[k] = reinterpret_cast<int32_t*>(take(padded[k]));
        a.nextAt[k] = reinterpret_cast<int32_t*>(take(padded[k]));
        for (uint32_t c = 0; c < 3; ++c) {
            a.prev[k][c] = reinterpret_cast<float*>(take(padded[k]));
            a.next[k][c] = reinterpret_cast<float*>(take(padded[k]));
        }
    }
    a.omittedPrev = take(padded[0]);
    a.omittedNext = take(padded[0]);
    s.u = reinterpret_cast<float*>(take(padded[0]));
    RotationEnds& e = s.ends;
    for (float** f : {&e.a[0], &e.a[1], &e.a[2], &e.a[3], &e.q[0], &e.q[1], &e.q[2], &e.q[3],
                      &e.dot, &e.theta, &e.sinTheta, &e.inv})
        *f = reinterpret_cast<float*>(take(padded[0]));
    for (uint32_t i = 0; i < padded[0]; ++i)
        a.omittedPrev[i] = a.omittedNext[i] = 3; // (0, 0, 0, 1)
    uint32_t* words = take(numWords);
    s.numWords = numWords;
    s.words = words;
    // Each class's words follow its constant word.
    const uint8_t* specs = bytes + (numWords ? h.PackingSpecsPos() : 0);
    for (uint32_t k = 0; k < 4 && numWords; ++k) {
        specs += 4;
        std::memcpy(words, specs, 4u * s.counts[k]);
        specs += 4u * s.counts[k];
        words += s.counts[k];
    }
    return cursor;
}

} // namespace

bool KeptKeys::Make(const void* blob, const FrameSetPlans* plans, bool immutable) {
    Free();
    const auto* bytes = static_cast<const uint8_t*>(blob);
    const AnimationSet h = AnimationSet::ReadHeader(bytes);
    const uint32_t total = h.NumAnimatedChannels();
    if (total == 0 || h.numFrameSets < 2) return false;
    // An immutable blob's sets are known by their offsets: no copy to compare with.
    uint32_t setCapacity = 0;
    for (uint32_t j = 0; j + 1 < h.numFrameSets && !immutable; ++j) {
        FrameSetDmaEntry entry;
        std::memcpy(&entry, bytes + h.FrameSetDmaArrayPos() + 8u * j, sizeof entry);
        setCapacity = std::max<uint32_t>(setCapacity, entry.size);
    }
    uint32_t padded[4], lanes = 0;
    for (uint32_t k = 0; k < 4; ++k) lanes += padded[k] = Padded(h.ChannelCount(4 + k));
    const uint32_t numWords = h.IsPacked() ? total : 0;
    // Per lane: last, first, the next end's place, three components of each end; per rotation
    // lane: two omitted slots, the factor and the slerp's ends (twelve floats).
    const size_t head = kStateBytes;
    const uint32_t constFloats = immutable ? ConstantFloats(h) : 0;
    CoverHead cover{};
    if (immutable) CoverExtent(bytes, h, cover);
    const size_t coverBytes = immutable ? sizeof cover + cover.joints + cover.users : 0;
    const size_t size = head +
                        4u * (9u * size_t{lanes} + 15u * padded[0] + numWords + constFloats) +
                        setCapacity + coverBytes;
    void* memory = AlignedAlloc(size, 64);
    if (!memory) return false;
    std::memset(memory, 0, size);
    auto* s = new (memory) State{};
    std::memcpy(s->header, bytes, sizeof s->header);
    uint32_t* cursor =
        PlaceArrays(*s, h, bytes, padded, numWords,
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory) + head));
    if (immutable) {
        auto* constants = reinterpret_cast<float*>(cursor);
        cursor += constFloats;
        if (!DecodeConstants(bytes, h, constants)) {
            AlignedFree(memory);
            return false;
        }
        s->constants = constants;
        MakeCover(bytes, h, cover, reinterpret_cast<uint8_t*>(cursor));
    }
    s->set = immutable ? nullptr : reinterpret_cast<uint8_t*>(cursor);
    s->setIndex = NoSet;
    s->lastSet = NoSet;
    s->setCapacity = setCapacity;
    state_ = s;
    plans_ = plans;
    immutable_ = immutable ? blob : nullptr;
    // The fixed encoding's fresh decoding costs about what interpolating kept keys does together
    // with the set's copy and compare (bench BM_PoseKeptVsFresh): it interpolates only where
    // neither is needed, for an immutable blob.
    interpolating_ = numWords != 0 || immutable;
    bytes_ = size;
    return true;
}

namespace {

// An immutable blob's cover (CoverHead), after its constants.
const uint8_t* CoverOf(const KeptKeys::State& s) {
    return reinterpret_cast<const uint8_t*>(
        s.constants + 4u * (uint32_t{s.constCounts[0]} + s.constCounts[1] + s.constCounts[2]) +
        s.constCounts[3]);
}

} // namespace

void KeptKeys::FillUncovered(Joint* joints, const Joint* base, uint32_t numJoints, float* user,
                             uint32_t numUser) const {
    CoverHead head;
    std::memcpy(&head, CoverOf(*state_), sizeof head);
    const uint8_t* fields = CoverOf(*state_) + sizeof head;
    for (uint32_t j = head.open; j < numJoints; ++j) {
        const uint32_t written = j < head.joints ? fields[j] : 0u;
        // Whole fields, their fourth floats too, as the base pose's copy would.
        Joint& to = joints[j];
        const Joint& from = base[j];
        if (!(written & 1u)) std::memcpy(&to.rotation.x, &from.rotation.x, 16);
        if (!(written & 2u)) std::memcpy(&to.position.x, &from.position.x, 16);
        if (!(written & 4u)) std::memcpy(&to.scale.x, &from.scale.x, 16);
    }
    for (uint32_t i = 0; i < numUser; ++i)
        if (i >= head.users || !fields[head.joints + i]) user[i] = 0.0f;
}

void KeptKeys::Free() {
    AlignedFree(state_);
    state_ = nullptr;
    plans_ = nullptr;
    immutable_ = nullptr;
    bytes_ = 0;
}

bool KeptKeysFit(const KeptKeys& keys, const uint8_t* headerCopy) {
    const KeptKeys::State* s = keys.GetState();
    if (!s || std::memcmp(s->header, headerCopy, sizeof s->header) != 0) return false;
    if (s->numWords == 0) return true;
    // The words of each class follow its constant word.
    const AnimationSet h = AnimationSet::ReadHeader(headerCopy);
    const uint8_t* specs = headerCopy + h.PackingSpecsPos();
    const uint32_t* words = s->words;
    for (uint32_t k = 0; k < 4; ++k) {
        specs += 4;
        if (std::memcmp(words, specs, 4u * s->counts[k]) != 0) return false;
        specs += 4u * s->counts[k];
        words += s->counts[k];
    }
    return true;
}

namespace {

void BaselineBound(const KeptKeyArrays& a, const uint32_t* counts, int32_t& lastMax,
                   int32_t& firstMin) {
    lastMax = INT32_MIN;
    firstMin = INT32_MAX;
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < counts[k]; ++i) {
            lastMax = std::max(lastMax, a.last[k][i]);
            firstMin = std::min(firstMin, a.first[k][i]);
        }
}

// The interpolation factors of class k's channels at position at = a - 1 + t, with Factor's
// operations, four lanes at a time (the arrays are padded).
void KeptFactors(const KeptKeyArrays& a, uint32_t k, uint32_t from, uint32_t count, float at,
                 float* u) {
    for (uint32_t i = 0; i < count; i += 4) {
        const __m128i last =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.last[k] + from + i));
        const __m128i first =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.first[k] + from + i));
        _mm_storeu_ps(u + i, FactorLanes(at, last, first));
    }
}

// Four lanes of x, y, z and w rows to four channels' rows.
void Transpose(__m128* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }

// A row of class k to channel `index` as StoreField stores it; a translation with the base
// pose's fourth float where the kept pose has one (KeptPose::base), in one store.
template <uint32_t k>
void StoreKept(const KeptPose& p, uint32_t index, __m128 row) {
    if constexpr (kClass[k].position) {
        if (p.base && index < p.numJoints) {
            const __m128 base = _mm_loadu_ps(&p.base[index].position.x);
            _mm_storeu_ps(&p.joints[index].position.x,
                          _mm_shuffle_ps(row, _mm_unpackhi_ps(row, base), _MM_SHUFFLE(3, 0, 1, 0)));
            return;
        }
    }
    StoreField<k>(p.joints, p.numJoints, p.user, p.numUser, index, row);
}

// The rotations slerped a chunk of lanes at a time into rows of x, y, z and w, then stored.
void BaselineRotations(const KeptPose& p, const RotationEnds& ends) {
    const uint32_t count = p.counts[0];
    KeptFactors(*p.arrays, 0, 0, count, p.at, p.u);
    constexpr uint32_t kChunk = 64;
    alignas(32) float out[4][kChunk];
    float* const rows[4] = {out[0], out[1], out[2], out[3]};
    for (uint32_t from = 0; from < count; from += kChunk) {
        const uint32_t lanes = std::min(kChunk, Padded(count - from));
        RotationEnds chunk = ends;
        for (float** f :
             {&chunk.a[0], &chunk.a[1], &chunk.a[2], &chunk.a[3], &chunk.q[0], &chunk.q[1],
              &chunk.q[2], &chunk.q[3], &chunk.dot, &chunk.theta, &chunk.sinTheta, &chunk.inv})
            *f += from;
        SlerpRotations(chunk, p.u + from, lanes, rows);
        for (uint32_t l = 0; l < lanes && from + l < count; l += 4) {
            __m128 r[4];
            for (uint32_t e = 0; e < 4; ++e) r[e] = CanonicalNaN(_mm_load_ps(rows[e] + l));
            Transpose(r);
            for (uint32_t m = 0; m < 4 && from + l + m < count; ++m)
                StoreField<0>(p.joints, p.numJoints, nullptr, 0,
                              LoadU16(p.lists[0] + 2u * (from + l + m)), r[m]);
        }
    }
}

// Translations, scales and user values from their kept ends, with Finish's operations, four
// channels at a time.
template <uint32_t k>
void InterpolateKept(const KeptPose& p) {
    const KeptKeyArrays& a = *p.arrays;
    const uint32_t count = p.counts[k];
    alignas(16) float u[kPad];
    for (uint32_t from = 0; from < count; from += kPad) {
        KeptFactors(a, k, from, std::min(kPad, count - from), p.at, u);
        const uint32_t end = std::min(kPad, count - from);
        for (uint32_t i = 0; i < end; i += 4) {
            const uint32_t at4 = from + i;
            const __m128 f = _mm_load_ps(u + i);
            __m128 r[4];
            for (uint32_t e = 0; e < 3; ++e) {
                const __m128 prev = _mm_loadu_ps(a.prev[k][e] + at4);
                const __m128 next = _mm_loadu_ps(a.next[k][e] + at4);
                r[e] = CanonicalNaN(_mm_add_ps(prev, _mm_mul_ps(_mm_sub_ps(next, prev), f)));
            }
            const uint32_t lanes = std::min(4u, count - at4);
            // User values are the x row's lanes; the others the transposed rows.
            alignas(16) float x[4];
            _mm_store_ps(x, r[0]);
            r[3] = _mm_set1_ps(1.0f);
            Transpose(r);
            for (uint32_t m = 0; m < lanes; ++m)
                StoreKept<k>(p, LoadU16(p.lists[k] + 2u * (at4 + m)),
                             kClass[k].user ? _mm_set_ss(x[m]) : r[m]);
        }
    }
}

void BaselineLinear(const KeptPose& p) {
    InterpolateKept<1>(p);
    InterpolateKept<2>(p);
    InterpolateKept<3>(p);
}

// An immutable blob's kept constants to the pose, as their decoding stores them.
template <uint32_t k>
void StoreKeptConstants(const KeptPose& p, const float*& from) {
    for (uint32_t i = 0; i < p.constCounts[k]; ++i) {
        const __m128 row = k == 3 ? _mm_load_ss(from) : _mm_loadu_ps(from);
        StoreKept<k>(p, LoadU16(p.constLists[k] + 2u * i), row);
        from += k == 3 ? 1 : 4;
    }
}

void BaselineConstants(const KeptPose& p) {
    const float* from = p.constants;
    StoreKeptConstants<0>(p, from);
    StoreKeptConstants<1>(p, from);
    StoreKeptConstants<2>(p, from);
    StoreKeptConstants<3>(p, from);
}

// The rotations from their kept ends, with the fresh decoding's kernels and the build's stores:
// the first pose after a fill works out the parts that depend on the ends alone (costing about
// what slerping them whole does), which every pose then slerps by its factors.
void InterpolateKeptRotations(KeptKeys::State& s, const KeptPose& p, const KeptPoseBuild& build,
                              bool packed) {
    const KeptKeyArrays& a = s.arrays;
    const uint32_t count = s.counts[0];
    if (!s.prepared) {
        const RotationLanes in{{a.prev[0][0], a.prev[0][1], a.prev[0][2]},
                               {a.next[0][0], a.next[0][1], a.next[0][2]},
                               a.omittedPrev,
                               a.omittedNext,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               false,
                               packed};
        PrepareRotations(in, Padded(count), s.ends);
        s.prepared = true;
    }
    build.rotations(p, s.ends);
}

// The base pose's fourth position floats to the joints an immutable blob's translations write
// (the decoder keeps the pose's).
void CopyPositionW(const KeptKeys::State& s, Joint* joints, uint32_t numJoints,
                   const Joint* basePose) {
    CoverHead head;
    std::memcpy(&head, CoverOf(s), sizeof head);
    const uint8_t* fields = CoverOf(s) + sizeof head;
    for (uint32_t j = 0; j < numJoints && j < head.joints; ++j)
        if (fields[j] & 2u) joints[j].position.w = basePose[j].position.w;
}

// Whether a pose at intra frame a of set `set` (of n intra frames) lies near the last vouched
// one, as playback steps: within two intra frames of it in its set, or across the border of
// the sets, each side within two intra frames of it.
bool Near(const KeptKeys::State& s, uint32_t set, uint32_t n, uint32_t a) {
    if (s.lastSet == KeptKeys::NoSet) return false;
    const uint32_t last = s.lastA;
    if (set == s.lastSet) return a + 2u >= last && a <= last + 2u;
    if (set == s.lastSet + 1u) return a <= 2u && last + 2u >= s.lastN;
    return set + 1u == s.lastSet && last <= 2u && a + 2u >= n;
}

// Records a vouched pose: its place, and the poses in a row near the one before.
void Record(KeptKeys::State& s, uint32_t set, uint32_t n, uint32_t a) {
    s.nearRun = Near(s, set, n, a) ? static_cast<uint8_t>(std::min(s.nearRun + 1, 2)) : 0;
    s.lastSet = set;
    s.lastA = static_cast<uint16_t>(a);
    s.lastN = static_cast<uint16_t>(n);
}

// Whether every channel's kept keys lie around a in a set of n intra frames.
bool Holds(const KeptKeys::State& s, uint32_t n, uint32_t a) {
    return s.filled && s.n == n && s.lastMax < static_cast<int32_t>(a) &&
           static_cast<int32_t>(a) <= s.firstMin;
}

// Whether the translations' and scales' keys lie at the rotations' frames, channel by channel.
bool SameFrames(const KeptKeys::State& s) {
    const KeptKeyArrays& a = s.arrays;
    const size_t bytes = 4u * size_t{s.counts[0]};
    for (uint32_t k = 1; k < 3; ++k)
        if (s.counts[k] != s.counts[0] || std::memcmp(a.last[k], a.last[0], bytes) != 0 ||
            std::memcmp(a.first[k], a.first[0], bytes) != 0)
            return false;
    return true;
}

const KeptPoseBuild& BuildFor(bool wide) {
    return wide && ProcessorHasAvx2() ? kKeptPoseAvx2 : kKeptPoseBaseline;
}

// A kept pose of the keys at a + t.
KeptPose PoseOf(const KeptKeys::State& s, Joint* joints, uint32_t numJoints, float* userValues,
                uint32_t numUserChannels, const uint8_t* headerCopy, uint32_t a, float t) {
    // The header fields are the keys' (KeptKeysFit, or the immutable blob's): so are the index
    // lists' places (AnimationSet::IndexListStart), constants' first.
    const uint8_t* l[8];
    l[0] = headerCopy + AnimationSet::ChannelIndexTablesOffset;
    for (uint32_t k = 0; k < 7; ++k)
        l[k + 1] = l[k] + 2u * AnimationSet::PaddedListLength(k, k < 4 ? s.constCounts[k]
                                                                       : s.counts[k - 4]);
    return KeptPose{joints,
                    numJoints,
                    userValues,
                    numUserChannels,
                    &s.arrays,
                    s.counts,
                    {l[4], l[5], l[6], l[7]},
                    s.constants,
                    s.constCounts,
                    {l[0], l[1], l[2], l[3]},
                    static_cast<float>(a) - 1.0f + t,
                    s.u,
                    nullptr,
                    false,
                    false};
}

// The pose from the constants (kept for an immutable blob, else decoded from the header copy)
// and every animated channel's kept ends.
void DecodeFromKept(KeptKeys::State& s, bool wide, Joint* joints, uint32_t numJoints,
                    float* userValues, uint32_t numUserChannels, const uint8_t* headerCopy,
                    uint32_t n, uint32_t a, float t, const Joint* basePose) {
    s.lastKept = true;
    const KeptPoseBuild& build = BuildFor(wide);
    KeptPose p = PoseOf(s, joints, numJoints, userValues, numUserChannels, headerCopy, a, t);
    // Constants decoded afresh keep the pose's fourth floats: so do the animated channels then.
    p.base = s.constants ? basePose : nullptr;
    if (p.base) {
        CoverHead head;
        std::memcpy(&head, CoverOf(s), sizeof head);
        p.fused = head.alike && head.joints <= numJoints;
        p.sameFactors = p.fused && s.sameFrames;
    }
    if (s.constants)
        build.constants(p);
    else
        DecodeFrameSet(joints, numJoints, userValues, numUserChannels, headerCopy, nullptr, n, a,
                       t);
    InterpolateKeptRotations(s, p, build, s.numWords != 0);
    build.linear(p);
}

// A refill of this very set's keys by the build's step-on (KeptPoseBuild::stepOn), where the
// encoding is packed and the plans are the blob's. False where it does not serve; the arrays then
// hold keys of no set (sameSet off).
bool StepOn(KeptKeys::State& s, const KeptKeys& keys, const uint8_t* headerCopy,
            const uint8_t* frameSetCopy, uint32_t n, uint32_t a) {
    const FrameSetPlans* plans = keys.Plans();
    const KeptPoseBuild& build = BuildFor(keys.Wide());
    if (!s.arrays.sameSet || !build.stepOn || s.numWords == 0 || !plans || a > n) return false;
    for (uint32_t k = 0; k < 4; ++k)
        if (plans->animated[k] != s.counts[k]) return false;
    if (build.stepOn(KeptStep{&s.arrays, s.counts, s.words, plans, headerCopy, frameSetCopy, n, a}))
        return true;
    s.arrays.sameSet = false;
    return false;
}

} // namespace

const KeptPoseBuild kKeptPoseBaseline{BaselineBound, BaselineConstants, BaselineRotations,
                                      BaselineLinear, nullptr};

bool DecodeFrameSetKept(Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
                        KeptKeys& keys, uint32_t setIndex, const Joint* basePose) {
    KeptKeys::State* s = keys.GetState();
    if (!s || !s->constants) basePose = nullptr;
    // Keys of an immutable blob serve only poses vouched to come from it; others only poses
    // whose header and packing words are the keys' blob's.
    const bool vouched = setIndex != KeptKeys::NoSet;
    if (!s || !frameSetCopy || !(t >= 0.0f && t <= 1.0f) ||
        vouched != (keys.ImmutableBlob() != nullptr) ||
        (!vouched && !KeptKeysFit(keys, headerCopy)))
        return false;
    uint64_t setBytes = 0;
    if (!vouched) {
        const AnimationSet h = AnimationSet::ReadHeader(headerCopy);
        FrameSetView set, next;
        const uint8_t* setEnd = ViewFrameSets(h, frameSetCopy, n, set, next);
        setBytes = static_cast<uint64_t>(setEnd - frameSetCopy);
        if (setBytes > s->setCapacity) return false;
    }

    // Whether the kept keys come from this very set: the same index in the immutable blob, else
    // the same bytes.
    const auto sameSet = [&] {
        return s->filled && s->n == n && s->setIndex == setIndex &&
               (vouched ||
                (s->setBytes == setBytes && std::memcmp(s->set, frameSetCopy, setBytes) == 0));
    };
    // They serve where they hold at a.
    const bool hold = Holds(*s, n, a) && sameSet();
    if (hold) {
        if (vouched) Record(*s, setIndex, n, a);
        DecodeFromKept(*s, keys.Wide(), joints, numJoints, userValues, numUserChannels, headerCopy,
                       n, a, t, basePose);
        return true;
    }
    // Keys passed or another set: decoded afresh, the keys refilled where playback goes on (a
    // jump, as seeks and scrubbing make, would refill them for nothing): vouched, where this pose
    // lies near the last one, which took the keys or was near the one before; else where the
    // last pose took the keys.
    bool refill = !s->filled || (!vouched && s->lastKept);
    if (vouched) {
        const bool continues = s->lastKept || s->nearRun != 0;
        Record(*s, setIndex, n, a);
        refill = refill || (s->nearRun != 0 && continues);
    }
    s->lastKept = false;
    if (!refill) {
        DecodeFrameSetWith(DecoderBuild::Auto, joints, numJoints, userValues, numUserChannels,
                           headerCopy, frameSetCopy, n, a, t, keys.Plans());
        if (basePose) CopyPositionW(*s, joints, numJoints, basePose);
        return true;
    }
    // Within the set the keys came from (or past the border of the set before), the ends the
    // arrays hold are taken from them.
    s->arrays.sameSet = sameSet();
    s->arrays.setBefore =
        vouched && s->filled && s->setIndex != KeptKeys::NoSet && s->setIndex + 1u == setIndex;
    s->arrays.keptN = static_cast<uint16_t>(s->n);
    if (!vouched && !s->arrays.sameSet) {
        std::memcpy(s->set, frameSetCopy, setBytes);
        s->setBytes = static_cast<uint32_t>(setBytes);
    }
    s->setIndex = setIndex;
    s->n = n;
    // The channels step on where they can, else the decoding fills the arrays alone; the pose is
    // then the kept one's, whose slerp ends the next poses take.
    if (!StepOn(*s, keys, headerCopy, frameSetCopy, n, a)) {
        s->arrays.noConstants = s->arrays.keysOnly = true;
        DecodeFrameSetWith(DecoderBuild::Auto, joints, numJoints, userValues, numUserChannels,
                           headerCopy, frameSetCopy, n, a, t, keys.Plans(), &s->arrays);
    }
    s->arrays.sameSet = s->arrays.setBefore = s->arrays.noConstants = s->arrays.keysOnly = false;
    // The bounds of the intra-frame indices that every channel's keys lie around.
    BuildFor(keys.Wide()).bound(s->arrays, s->counts, s->lastMax, s->firstMin);
    s->sameFrames = SameFrames(*s);
    s->filled = true;
    s->prepared = false;
    DecodeFromKept(*s, keys.Wide(), joints, numJoints, userValues, numUserChannels, headerCopy, n,
                   a, t, basePose);
    s->lastKept = false;
    return true;
}

bool DecodeFrameSetKeptHeld(Joint* joints, uint32_t numJoints, float* userValues,
                            uint32_t numUserChannels, const uint8_t* headerCopy, uint32_t setIndex,
                            uint32_t n, uint32_t a, float t, KeptKeys& keys,
                            const Joint* basePose) {
    KeptKeys::State* s = keys.GetState();
    if (!s || !keys.ImmutableBlob() || setIndex == KeptKeys::NoSet || !(t >= 0.0f && t <= 1.0f) ||
        s->setIndex != setIndex || !Holds(*s, n, a))
        return false;
    Record(*s, setIndex, n, a);
    DecodeFromKept(*s, keys.Wide(), joints, numJoints, userValues, numUserChannels, headerCopy, n,
                   a, t, basePose);
    return true;
}

} // namespace zorvo
