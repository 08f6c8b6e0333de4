#pragma once

#include <cstddef>
#include <cstdint>

#include <zorvo/core/Joint.h>
#include <zorvo/Export.h>

namespace zorvo {

struct FrameSetPlans;
struct KeptKeyArrays;
struct RotationEnds;

// The decoding state that what owns an animation's time (an animator) keeps between poses: for
// each animated channel the two keys its interpolation runs between, decoded, and the intra
// frames they lie at, for the frame set they were decoded from. A pose of the same blob bytes and
// frame set whose intra-frame index still lies between a channel's keys only interpolates that
// channel; the others, or all of them when anything differs (another blob, another set, another
// set length), are decoded afresh. The result is always the fresh decoding's, bit for bit.
//
// Keys made for an immutable blob (one whose bytes stay as they are, at that address, while the
// keys live: their owner holds it and no one writes it) name a frame set by its index in that
// blob: a pose of that very blob is matched on the index alone, without reading the set; its
// constants are kept decoded too.
//
// Memory, allocated once by Make: 36 bytes an animated channel (96 for rotations; each class
// padded to 16 channels), 4 bytes a channel's packing word in the packed encoding, and per
// owner 640 bytes; for an immutable blob 16 bytes a constant joint channel and 4 a constant user
// channel, and 16 bytes and a byte a joint and a user channel up to the largest index its
// channels name; for another the blob's largest frame-set copy (at most 16 KiB), against which
// each pose's copy is compared.
// Written only while posing; one owner's poses at a time.
class ZORVO_API KeptKeys {
public:
    KeptKeys() = default;
    ~KeptKeys() { Free(); }
    KeptKeys(const KeptKeys&) = delete;
    KeptKeys& operator=(const KeptKeys&) = delete;

    // Sized for a blob that ValidateAnimationBlob accepted, carrying its decoding plans (null:
    // none); `immutable` where the blob's bytes stay as they are while the keys live. False, and
    // empty, where the blob has no animated channel or memory ran out.
    bool Make(const void* blob, const FrameSetPlans* plans, bool immutable = false);
    void Free();
    bool Empty() const { return state_ == nullptr; }

    // The plans given to Make.
    const FrameSetPlans* Plans() const { return plans_; }
    // The blob given to Make as immutable, else null.
    const void* ImmutableBlob() const { return immutable_; }

    // No frame set's index: the keys' set is known by its bytes.
    static constexpr uint32_t NoSet = 0xFFFFFFFFu;

    // Whether DecodeFrameSet interpolates through the kept keys, else they only bring the plans
    // (the bench's fresh rows): Make turns it on for bit-packed blobs and immutable ones, off for
    // others in the fixed encoding, whose fresh decoding costs about what the interpolation and
    // the set's compare do.
    void SetInterpolating(bool on) { interpolating_ = on; }
    bool Interpolating() const { return interpolating_; }
    // Bytes allocated.
    size_t Bytes() const { return bytes_; }
    // Whether kept poses interpolate with the AVX2 build where the processor has it (the
    // default), else with the baseline's; the two agree bit for bit.
    void SetWide(bool on) { wide_ = on; }
    bool Wide() const { return wide_; }

    // For keys made for an immutable blob, after one of their poses given `base`
    // (DecodeFrameSetKept or DecodeFrameSetKeptHeld true) wrote the pose: its fields that no
    // channel of the blob writes from `base`, its user values that none writes 0. The pose is then
    // the one a decoding over the base pose (user values 0) gives.
    void FillUncovered(Joint* joints, const Joint* base, uint32_t numJoints, float* user,
                       uint32_t numUser) const;

    // The kept pose's state, for the decoder.
    struct State;
    State* GetState() const { return state_; }

private:
    State* state_ = nullptr;
    const FrameSetPlans* plans_ = nullptr;
    const void* immutable_ = nullptr;
    size_t bytes_ = 0;
    bool interpolating_ = true;
    bool wide_ = true;
};

// What a kept pose stores: the pose, the kept keys' arrays and counts, the index lists of the
// header copy (animated channels' and constants') and, for an immutable blob, its decoded
// constants; the position at = a - 1 + t; the rotations' factors go to u.
struct KeptPose {
    Joint* joints;
    uint32_t numJoints;
    float* user;
    uint32_t numUser;
    const KeptKeyArrays* arrays;
    const uint32_t* counts;
    const uint8_t* lists[4];
    const float* constants; // null: none kept
    const uint16_t* constCounts;
    const uint8_t* constLists[4];
    float at;
    float* u; // the baseline's
    // Where given, a translation's fourth float is the base pose's (stored with the row); else
    // the pose's stays.
    const Joint* base;
    // With `base`: rotations, translations and scales name the same joints, all in the pose (the
    // AVX2 build then stores each joint's fields together).
    bool fused;
    // With `fused`: the translations' and scales' keys lie at the rotations' frames, so their
    // factors are the rotations'.
    bool sameFactors;
};

// A refill of kept keys of this very set (n intra frames) at intra frame a, in the packed
// encoding with the blob's plans: the arrays of `counts` channels of each class, their packing
// words class by class.
struct KeptStep {
    const KeptKeyArrays* arrays;
    const uint32_t* counts;
    const uint32_t* words;
    const FrameSetPlans* plans;
    const uint8_t* headerCopy;
    const uint8_t* frameSetCopy;
    uint32_t n, a;
};

// The kept pose's interpolation and stores by build (KeptKeys.cpp the baseline, KeptKeysAvx2.cpp
// the AVX2 one, taken only where ProcessorHasAvx2()), which agree bit for bit: the keys' bounds
// after a fill; the constants; the rotations, slerped from their prepared ends by their factors;
// translations, scales and user values; where the build has it, the step-on refill.
struct KeptPoseBuild {
    // The largest `last` and smallest `first` over the arrays' counts[k] channels of each class.
    void (*bound)(const KeptKeyArrays& a, const uint32_t* counts, int32_t& lastMax,
                  int32_t& firstMin);
    void (*constants)(const KeptPose& p);
    void (*rotations)(const KeptPose& p, const RotationEnds& ends);
    void (*linear)(const KeptPose& p);
    // Each channel whose time passed its first key steps on by one key (its next end becomes its
    // prev end, the key after it its next end, decoded), the others stay: only that key is read,
    // found from the channel's bits after its first key and its value from nextAt, without
    // searching the set. False where some channel passed two keys or more, or its key after the
    // first lies farther than the build's window reaches (the arrays are then partly stepped), or
    // the set's stream lies too close to its end; null in a build without it.
    bool (*stepOn)(const KeptStep& s);
};
extern const KeptPoseBuild kKeptPoseBaseline;
extern const KeptPoseBuild kKeptPoseAvx2;

// DecodeFrameSet through kept keys: false, with nothing written, where the keys do not serve
// this pose (they were made for a blob whose header or packing words differ from the header
// copy's, no frame set is given, or t lies outside 0 to 1); the caller then decodes afresh. Stale
// keys are refilled where playback goes on from the last pose (decoding only the ends they do not
// hold already: those of channels whose keys stayed or stepped on by one, and past a border of a
// held blob's sets the next set's initial values), and the pose interpolated from them; after a
// jump (seeks, scrubbing) the pose is decoded afresh with the plans and the keys stay as they
// are. `setIndex`, other than NoSet, vouches that the copies come from keys.ImmutableBlob(),
// whose whole header part the header copy holds, and the frame set from that index in it: the
// keys are then matched on the index instead of the copies' bytes, and playback is told by the
// last pose's set and intra frame (the pose lies within two frames of it, or in a set next to
// it); else by whether the last pose took the keys. Keys made for an immutable blob serve no
// other pose. `basePose`, given with keys of an immutable blob, gives each joint that a
// translation channel writes its position's fourth float (the pose then needs FillUncovered
// alone); else that float stays as it is.
bool DecodeFrameSetKept(Joint* joints, uint32_t numJoints, float* userValues,
                        uint32_t numUserChannels, const uint8_t* headerCopy,
                        const uint8_t* frameSetCopy, uint32_t n, uint32_t a, float t,
                        KeptKeys& keys, uint32_t setIndex = KeptKeys::NoSet,
                        const Joint* basePose = nullptr);

// A pose of keys.ImmutableBlob() (the same vouching as DecodeFrameSetKept's `setIndex`) where
// the keys hold for the frame set at `setIndex`, its n and a, and t in 0 to 1: decoded from the
// header copy and the keys alone, without the frame set. False, with nothing written, otherwise;
// the caller then calls DecodeFrameSetKept with the set.
bool DecodeFrameSetKeptHeld(Joint* joints, uint32_t numJoints, float* userValues,
                            uint32_t numUserChannels, const uint8_t* headerCopy, uint32_t setIndex,
                            uint32_t n, uint32_t a, float t, KeptKeys& keys,
                            const Joint* basePose = nullptr);

// Whether the keys were made for a blob with the header copy's header fields and packing words
// (so that their plans fit it).
bool KeptKeysFit(const KeptKeys& keys, const uint8_t* headerCopy);

} // namespace zorvo
