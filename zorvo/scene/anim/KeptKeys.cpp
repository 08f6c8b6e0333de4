#include <zorvo/scene/anim/KeptKeys.h>

#include <climits>
#include <cstring>
#include <new>
#include <unordered_map>

#include <zorvo/platform/zorvoPlatformMemory.h>
#include <zorvo/scene/anim/FrameSetKernels.h>

namespace zorvo {

using namespace frame_set_kernels;

namespace {

// One animated channel's kept keys: the intra frames they lie at (last key before a, first key
// from a, as FindKeyPair gives them; last > first marks keys not decoded), where the channel's
// values start in the set (its first intra key, its initial value: bits in the packed encoding,
// bytes in the fixed one) and both ends decoded (a rotation's kept components and omitted slot).
struct KeptChannel {
    int32_t last, first;
    uint32_t intraAt, initialAt;
    uint32_t omitted[2];
    uint32_t plan; // packed encoding: the channel's word's plan
    float prev[3], next[3];
};
static_assert(sizeof(KeptChannel) == 52);

// A packing word's value bits.
uint32_t ValueBits(uint32_t word) { return PackingSpec{word}.TotalBits(); }

} // namespace

struct KeptKeys::State {
    uint8_t header[AnimationSet::HeaderSize]; // the blob's header fields
    uint32_t counts[4];                       // animated channels of each class
    uint32_t numWords;                        // animated packing words (0: fixed encoding)
    const uint32_t* words;                    // class by class
    const ValuePlan* plans;                   // the distinct words' plans
    KeptChannel* channels[4];
    // The frame set the keys were decoded from: its bytes up to the end of the next set's
    // initial pose, and its length.
    uint8_t* set;
    uint32_t setCapacity, setBytes, n;
    bool filled;
};

bool KeptKeys::Make(const void* blob, const FrameSetPlans* plans) {
    Free();
    const auto* bytes = static_cast<const uint8_t*>(blob);
    const AnimationSet h = AnimationSet::ReadHeader(bytes);
    const uint32_t total = h.NumAnimatedChannels();
    if (total == 0 || h.numFrameSets < 2) return false;
    uint32_t setCapacity = 0;
    for (uint32_t j = 0; j + 1 < h.numFrameSets; ++j) {
        FrameSetDmaEntry entry;
        std::memcpy(&entry, bytes + h.FrameSetDmaArrayPos() + 8u * j, sizeof entry);
        setCapacity = std::max<uint32_t>(setCapacity, entry.size);
    }
    const uint32_t numWords = h.IsPacked() ? total : 0;
    const size_t head = (sizeof(State) + 63) & ~size_t{63};
    const size_t channelBytes = size_t{total} * sizeof(KeptChannel);
    // One plan a distinct word.
    std::unordered_map<uint32_t, uint32_t> distinct;
    if (numWords) {
        const uint8_t* specs = bytes + h.PackingSpecsPos();
        uint32_t at = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            for (uint32_t i = 0; i < h.ChannelCount(4 + k); ++i)
                distinct.emplace(LoadU32(specs + 4u * (at + 1 + i)),
                                 static_cast<uint32_t>(distinct.size()));
            at += 1u + h.ChannelCount(4 + k);
        }
    }
    const size_t planBytes = (distinct.size() * sizeof(ValuePlan) + 63) & ~size_t{63};
    const size_t size = head + planBytes + channelBytes + 4u * size_t{numWords} + setCapacity;
    void* memory = AlignedAlloc(size, 64);
    if (!memory) return false;
    auto* s = new (memory) State{};
    std::memcpy(s->header, bytes, sizeof s->header);
    auto* plansMade = reinterpret_cast<ValuePlan*>(static_cast<uint8_t*>(memory) + head);
    for (const auto& [word, index] : distinct) new (plansMade + index) ValuePlan(word);
    s->plans = plansMade;
    auto* channels =
        reinterpret_cast<KeptChannel*>(static_cast<uint8_t*>(memory) + head + planBytes);
    auto* words = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(channels) + channelBytes);
    s->numWords = numWords;
    s->words = words;
    s->set = reinterpret_cast<uint8_t*>(words + numWords);
    s->setCapacity = setCapacity;
    // Each class's packing words (after its constant word) and where its channels' initial values
    // start.
    const uint8_t* specs = bytes + (numWords ? h.PackingSpecsPos() : 0);
    uint32_t specAt = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t count = h.ChannelCount(4 + k);
        s->counts[k] = count;
        s->channels[k] = channels;
        uint32_t at = 0;
        for (uint32_t i = 0; i < count; ++i) {
            KeptChannel& ch = channels[i];
            ch = KeptChannel{INT32_MAX, -1, 0, at, {3, 3}, 0, {}, {}};
            if (numWords) {
                std::memcpy(words + i, specs + 4u * (specAt + 1 + i), 4);
                ch.plan = distinct[words[i]];
                at += ValueBits(words[i]);
            } else {
                at += FixedValueBytes[k];
            }
        }
        specAt += 1 + count;
        channels += count;
        words += numWords ? count : 0;
    }
    state_ = s;
    plans_ = plans;
    bytes_ = size;
    return true;
}

void KeptKeys::Free() {
    AlignedFree(state_);
    state_ = nullptr;
    plans_ = nullptr;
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

// The keys of channel i of class k as FindKeyPair finds them at a, decoded.
template <uint32_t k>
struct Refresher {
    const KeySearch& keys;
    const uint8_t* initial;
    const uint8_t* intra;
    const uint8_t* nextInitial;
    const uint8_t* setEnd;
    const ValuePlan* plans; // the words' plans, null in the fixed encoding
    uint64_t firstBit;      // the class's first bit in the stream

    void operator()(uint32_t i, KeptChannel& ch) {
        const KeyPair kp = keys.Find(firstBit + uint64_t{i} * keys.n());
        ch.last = kp.lastBefore;
        ch.first = static_cast<int32_t>(kp.firstFrom);
        const bool first = kp.keyBefore == 0, last = kp.keyBefore == kp.numKeys;
        if (plans) {
            const ValuePlan* plan = plans + ch.plan;
            const uint64_t stride = plan->general.total;
            plan->DecodeKept<k>(first ? initial : intra,
                                first ? ch.initialAt : ch.intraAt + (kp.keyBefore - 1) * stride,
                                setEnd, ch.prev);
            plan->DecodeKept<k>(last ? nextInitial : intra,
                                last ? ch.initialAt : ch.intraAt + kp.keyBefore * stride, setEnd,
                                ch.next);
            ch.omitted[0] = ch.omitted[1] = plan->general.omitted;
            return;
        }
        constexpr uint32_t stride = FixedValueBytes[k];
        const uint8_t* from =
            first ? initial + ch.initialAt : intra + ch.intraAt + size_t{kp.keyBefore - 1} * stride;
        const uint8_t* to =
            last ? nextInitial + ch.initialAt : intra + ch.intraAt + size_t{kp.keyBefore} * stride;
        if constexpr (k == 0) {
            ch.omitted[0] = Smallest3Kept(from, ch.prev);
            ch.omitted[1] = Smallest3Kept(to, ch.next);
        } else {
            constexpr uint32_t components = k == 3 ? 1 : 3;
            for (uint32_t c = 0; c < components; ++c) {
                ch.prev[c] = LoadF32(from + 4 * c);
                ch.next[c] = LoadF32(to + 4 * c);
            }
        }
    }
};

// Class k's animated channels: keys the intra-frame index has left decoded afresh, then every
// channel interpolated and stored as the fresh decoding does it.
template <uint32_t k>
void DecodeKeptClass(KeptKeys::State& s, const DecodeContext& c, const AnimationSet& h,
                     uint64_t firstBit) {
    const uint32_t count = s.counts[k];
    if (count == 0) return;
    KeptChannel* channels = s.channels[k];
    Refresher<k> refresh{*c.keys,         c.set->initial[k],
                         c.set->intra[k], c.next->initial[k],
                         c.setEnd,        s.numWords ? s.plans : nullptr,
                         firstBit};
    const uint8_t* list = c.tables + 2u * h.IndexListStart(4 + k);
    const int32_t a = static_cast<int32_t>(c.a);
    const float at = static_cast<float>(c.a) - 1.0f + c.t;
    for (uint32_t i = 0; i < count; ++i) {
        KeptChannel& ch = channels[i];
        if (!(ch.last < a && a <= ch.first)) refresh(i, ch);
        const KeyPair kp{0, 0, ch.last, static_cast<uint32_t>(ch.first)};
        const float u = Factor(kp, at);
        const uint32_t index = LoadU16(list + 2u * i);
        if constexpr (k == 0)
            c.rotations->Add(ch.prev, ch.omitted[0], ch.next, ch.omitted[1], u, index);
        else
            Finish<k>(c, ch.prev, ch.next, u, index);
    }
    if constexpr (k == 0) c.rotations->Flush();
}

// A frame set not seen before: where each channel's keys start, and every key stale.
void Refill(KeptKeys::State& s, const KeySearch& keys, const uint8_t* frameSetCopy,
            uint32_t setBytes, uint32_t n) {
    std::memcpy(s.set, frameSetCopy, setBytes);
    s.setBytes = setBytes;
    s.n = n;
    s.filled = true;
    uint64_t bit = 0;
    const uint32_t* words = s.numWords ? s.words : nullptr;
    for (uint32_t k = 0; k < 4; ++k) {
        uint64_t at = 0;
        for (uint32_t i = 0; i < s.counts[k]; ++i, bit += n) {
            KeptChannel& ch = s.channels[k][i];
            ch.last = INT32_MAX;
            ch.first = -1;
            ch.intraAt = static_cast<uint32_t>(at);
            const uint32_t stride = words ? ValueBits(words[i]) : FixedValueBytes[k];
            at += uint64_t{keys.Find(bit).numKeys} * stride;
        }
        words += words ? s.counts[k] : 0;
    }
}

} // namespace

bool DecodeFrameSetKept(Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
                        KeptKeys& keys) {
    KeptKeys::State* s = keys.GetState();
    if (!s || !frameSetCopy || !(t >= 0.0f && t <= 1.0f) || !KeptKeysFit(keys, headerCopy))
        return false;
    const AnimationSet h = AnimationSet::ReadHeader(headerCopy);
    FrameSetView set, next;
    const uint8_t* setEnd = ViewFrameSets(h, frameSetCopy, n, set, next);
    const uint64_t setBytes = static_cast<uint64_t>(setEnd - frameSetCopy);
    if (setBytes > s->setCapacity) return false;

    // The constants as always.
    DecodeFrameSet(joints, numJoints, userValues, numUserChannels, headerCopy, nullptr, n, a, t);

    const KeySearch search(set.stream, n, a);
    if (!s->filled || s->n != n || s->setBytes != setBytes ||
        std::memcmp(s->set, frameSetCopy, setBytes) != 0)
        Refill(*s, search, frameSetCopy, static_cast<uint32_t>(setBytes), n);

    RotationBatch rotations(joints, numJoints, h.IsPacked());
    const DecodeContext c{joints,
                          numJoints,
                          userValues,
                          numUserChannels,
                          headerCopy + AnimationSet::ChannelIndexTablesOffset,
                          nullptr,
                          &set,
                          &next,
                          &search,
                          &rotations,
                          nullptr,
                          setEnd,
                          n,
                          a,
                          t,
                          true,
                          nullptr};
    const uint64_t first[4] = {0, uint64_t{s->counts[0]} * n,
                               uint64_t{s->counts[0] + s->counts[1]} * n,
                               uint64_t{s->counts[0] + s->counts[1] + s->counts[2]} * n};
    DecodeKeptClass<0>(*s, c, h, first[0]);
    DecodeKeptClass<1>(*s, c, h, first[1]);
    DecodeKeptClass<2>(*s, c, h, first[2]);
    DecodeKeptClass<3>(*s, c, h, first[3]);
    return true;
}

} // namespace zorvo
