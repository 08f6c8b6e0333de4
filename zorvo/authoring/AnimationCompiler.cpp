/*
 * Turns a keyframed animation into the blob the runtime plays, or refuses it with one logged
 * reason. CompileAnimation checks configuration, counts, timing and keys first, then works on
 * copies: it normalises rotations, puts keys on the frame grid, reduces them, searches bit layouts
 * and cuts the frames into sets. The later steps depend on that order, since frame sets need keys
 * on frames and layouts must cover the values the sets store. The stream is touched last, and a
 * refusal after writing restores it to its earlier state.
 */
#include <zorvo/authoring/detail/AnimationCompiler.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <zorvo/authoring/detail/AnimChannelClass.h>
#include <zorvo/authoring/detail/ChannelEncoding.h>
#include <zorvo/authoring/detail/FrameSetBuilder.h>
#include <zorvo/authoring/detail/KeyReduction.h>
#include <zorvo/authoring/detail/KeySampler.h>
#include <zorvo/core/zorvoLog.h>
#include <zorvo/scene/anim/AnimationBlobValidator.h>
#include <zorvo/scene/anim/AnimationSet.h>
#include <zorvo/scene/anim/PoseBuffer.h>

namespace zorvo {

namespace {

// Also handed to CheckAnimationKeys as its prefix, so that key errors read like the other
// refusals.
const char* const kRefusal = "Error: cannot compile animation: ";

constexpr uint32_t kMaxJoints = 0x4000; // the skeleton blob's joint limit (exclusive)
// Frame and user channel counts are stored in 16-bit fields of the blob.
constexpr uint32_t kMaxU16 = 0xFFFF;
// Guides how BuildFrameSets cuts the frames. The runtime's own limits are checked separately on
// the finished blob.
constexpr uint32_t kFrameSetBudget = 0x4000;

// Tests all four components even for translations and user values, because the unused ones take
// part in tolerance tests as well.
bool Finite4(const Vec<4>& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// Normalising gives finite, non-zero components.
bool Normalisable(float x, float y, float z, float w) {
    // The squared length decides, not the components: 1e20 squares to infinity and 1e-30 to zero,
    // so both are refused although they are finite and non-zero themselves.
    const float lengthSqr = x * x + y * y + z * z + w * w;
    return lengthSqr > 0.0f && std::isfinite(lengthSqr);
}

// Needs input that passed Normalisable; a zero length would divide by zero.
void Normalise(float& x, float& y, float& z, float& w) {
    const float inv = 1.0f / std::sqrt(x * x + y * y + z * z + w * w);
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
}

// Stops at the first bad key and logs it. Times are tested for finiteness before they are
// compared, and the comparison is strict, so two keys at the same time are refused. An empty list
// passes.
bool CheckKeyList(const std::vector<AnimationKey>& keys, bool rotation, const char* prefix,
                  const char* owner, uint32_t index, const char* kind) {
    for (size_t k = 0; k < keys.size(); ++k) {
        const AnimationKey& key = keys[k];
        const char* reason = nullptr;
        if (!std::isfinite(key.time))
            reason = "time is not finite";
        else if (!Finite4(key.value))
            reason = "value is not finite";
        else if (k > 0 && !(key.time > keys[k - 1].time))
            reason = "time is not after the previous key's";
        else if (rotation && !Normalisable(key.value.x, key.value.y, key.value.z, key.value.w))
            reason = "rotation cannot be normalised (length 0 or out of range)";
        if (reason) {
            zorvo_printf("%s%s %u %s key %u: %s\n", prefix, owner, index, kind, unsigned(k),
                         reason);
            return false;
        }
    }
    return true;
}

// Returns false in every case, so that a caller can refuse with a single return statement. Text
// beyond the 512-byte buffer is cut off.
template <class... Args>
bool Refuse(const char* format, Args... args) {
    char line[512];
    std::snprintf(line, sizeof line, format, args...);
    zorvo_printf("%s%s\n", kRefusal, line);
    return false;
}

// Prints the text as an argument and not as a format, so a percent sign in it is harmless.
bool RefuseText(const char* text) {
    zorvo_printf("%s%s\n", kRefusal, text);
    return false;
}

// True when the keys fall on distinct, ascending frames within 0 .. frames - 1, each less than
// half a period away. With a period of 0.1, keys at 0.06 and 0.11 both round to frame 1, so the
// list fails. frames must be at least 1, or frames - 1 wraps around.
bool OnFrameGrid(const std::vector<AnimationKey>& keys, uint32_t frames, float period) {
    const float half = period * 0.5f;
    int64_t previous = -1;
    for (const AnimationKey& key : keys) {
        const double nearest = std::floor(double(key.time) / double(period) + 0.5);
        // The range is tested while the value is still a double, because converting a huge time to
        // an integer first would be undefined.
        if (!(nearest >= 0.0) || nearest > double(frames - 1)) return false;
        const int64_t f = int64_t(nearest);
        // A key exactly halfway between two frames rounds up but is half a period away, so it
        // counts as off the grid.
        if (!(std::fabs(key.time - float(f) * period) < half)) return false;
        if (f <= previous) return false;
        previous = f;
    }
    return true;
}

// Keys that the frame-set cursors cannot reach are replaced by samples at every frame; with a
// single frame, an animated channel becomes one key holding its value at time 0.
void PlaceKeysOnFrames(std::vector<AnimationKey>& keys, uint32_t frames, float period, bool slerp,
                       const char* owner, uint32_t index, const char* kind) {
    // Lists with no key or one key stay as they are; a constant's key time does not matter to the
    // frame sets.
    if (keys.size() < 2) return;
    if (frames == 1) {
        AnimationKey key;
        key.time = 0.0f;
        key.value = SampleSortedKeys(keys, 0.0f, period, slerp, true);
        keys.assign(1, key);
        return;
    }
    if (OnFrameGrid(keys, frames, period)) return;
    std::vector<AnimationKey> sampled(frames);
    // One key per frame replaces the list, so motion between two frames is lost: 3 keys over 100
    // frames become 100 keys. Later reduction can thin them out again.
    for (uint32_t f = 0; f < frames; ++f) {
        sampled[f].time = float(f) * period;
        sampled[f].value = SampleSortedKeys(keys, sampled[f].time, period, slerp, true);
    }
    keys.swap(sampled);
    zorvo_printf("Warning: %s %u %s keys lie off the frame grid; resampled at every frame\n", owner,
                 index, kind);
}

// The constants of a class share one layout, so the strictest of their tolerances has to hold for
// all: 0.01 and 0.001 give 0.001. Channels with no key or several keys do not count, and without
// any constant the result is the largest float.
float SmallestConstantTolerance(const std::vector<float>& tolerances, const Animation& animation,
                                int kind) {
    float smallest = 3.4028235e38f;
    const size_t n = ChannelCount(animation, kind);
    for (size_t i = 0; i < n && i < tolerances.size(); ++i)
        if (ChannelKeys(animation, kind, i).size() == 1 && tolerances[i] < smallest)
            smallest = tolerances[i];
    return smallest;
}

// Calls fn(k, i) for every channel, the joints' R, T and S in joint order and then the user
// channels, until it returns false; false then.
template <class Fn>
bool EveryChannelInOrder(const Animation& animation, Fn fn) {
    for (size_t j = 0; j < animation.jointAnimations.size(); ++j)
        for (int k = 0; k < kNumJointClasses; ++k)
            if (!fn(k, j)) return false;
    for (size_t u = 0; u < animation.userChannelAnimations.size(); ++u)
        if (!fn(int(ClassU), u)) return false;
    return true;
}

// Checks the initial values of every frame set against the layout of their channel and searches a
// new layout where they do not fit. Sets widened but never clears it, so the caller resets it
// before each pass. False means that no layout was found.
bool WidenSpecsForInitialPoses(const Animation& searched, const Animation& work,
                               const std::vector<AnimFrameSet>& sets,
                               const std::vector<float> tolerances[4], AnimChannelSpecs& specs,
                               bool& widened) {
    for (int kind = 0; kind < kNumChannelClasses; ++kind) {
        const AnimChannelClass& cls = kChannelClasses[kind];
        for (size_t i = 0; i < ChannelCount(work, kind); ++i) {
            const std::vector<AnimationKey>& kept = ChannelKeys(work, kind, i);
            // Constant channels and channels without keys store no initial values in the frame
            // sets.
            if (kept.size() < 2) continue;
            std::vector<AnimationKey> initials;
            for (const AnimFrameSet& set : sets) {
                AnimationKey key;
                key.time = float(set.startFrame) * work.framePeriod;
                key.value = InitialValue(set, kind, i);
                // Components the channel does not use are copied from its first kept key. The fit
                // test looks at all four, so a stray value there could force a wider layout for
                // nothing.
                if (cls.user)
                    key.value =
                        Vec<4>(key.value.x, kept[0].value.y, kept[0].value.z, kept[0].value.w);
                else if (!cls.rotation)
                    key.value.w = kept[0].value.w;
                initials.push_back(key);
            }
            AnimPackingLayout& packing = specs.channel[kind][i];
            if (SpecFits(initials, packing, tolerances[kind][i], cls.rotation)) continue;
            // The search covers the keys from before reduction plus the initial values, so the new
            // layout still serves everything the old one was chosen for. The initial values go at
            // the end, which leaves this list out of time order.
            std::vector<AnimationKey> keys = ChannelKeys(searched, kind, i);
            keys.insert(keys.end(), initials.begin(), initials.end());
            // Starts again from the full-precision layout instead of the one that failed.
            AnimPackingLayout wider = AnimPackingLayout::Start(cls.user);
            if (!SearchPackingSpec(keys, wider, tolerances[kind][i], cls.rotation)) return false;
            packing = wider;
            widened = true;
        }
    }
    return true;
}

} // namespace

// Stops at the first faulty channel, going through the joints before the user channels. The prefix
// is put in front of the logged line, so other tools can use the check with their own wording.
bool CheckAnimationKeys(const Animation& animation, const char* prefix) {
    return EveryChannelInOrder(animation, [&](int k, size_t i) {
        const AnimChannelClass& cls = kChannelClasses[k];
        return CheckKeyList(ChannelKeys(animation, k, i), cls.rotation, prefix, cls.owner,
                            uint32_t(i), cls.keyNoun);
    });
}

// Everything up to the write works without touching the stream, and the caller's animation and
// skeleton stay unchanged. reductionTolerance matters even when reduceKeys is false, since the
// bind-pose and constant-channel steps use it regardless.
bool CompileAnimation(zorvoMemostream& stream, const Animation& animation, const Skeleton& skeleton,
                      const AnimCompressionConfig& config, bool reduceKeys,
                      float reductionTolerance, AnimCustomDataCallback customDataCallback,
                      void* customDataContext) {
    // Configuration.
    bool fixed = true, packed = true;
    for (int k = 0; k < kNumChannelClasses; ++k) {
        const bool rotation = kChannelClasses[k].rotation;
        const uint32_t type = config.*kChannelClasses[k].compressionType;
        if (rotation && type == COMPRESSION_TYPE_NONE) {
            zorvo_printf("COMPRESSION_TYPE_NONE is not a valid compression mode for rotation "
                         "channels\n");
            return false;
        }
        if (!rotation && type == COMPRESSION_TYPE_SMALLEST_3) {
            zorvo_printf("COMPRESSION_TYPE_SMALLEST_3 is not a valid compression mode for "
                         "non-rotation channels\n");
            return false;
        }
        // Both flags start true and survive only if all four classes agree. Bit-packed rotations
        // with raw translations clear both, and the mix is refused below.
        fixed &= type == (rotation ? COMPRESSION_TYPE_SMALLEST_3 : COMPRESSION_TYPE_NONE);
        packed &= type == COMPRESSION_TYPE_BITPACKED;
    }
    if (!fixed && !packed)
        return Refuse("compression types R %u, T %u, S %u, U %u: a blob is read either with "
                      "smallest-3 rotations and raw translations, scales and user values, or "
                      "bit-packed in all four",
                      config.compressionTypeR, config.compressionTypeT, config.compressionTypeS,
                      config.compressionTypeUser);

    // Counts against the skeleton.
    const size_t joints = animation.jointAnimations.size();
    const size_t users = animation.userChannelAnimations.size();
    if (joints != skeleton.numJoints) {
        zorvo_printf("\n");
        return Refuse("%zu joint animations for a skeleton of %u joints", joints,
                      skeleton.numJoints);
    }
    // The joint loops below index basePose by joint number, so its length must match before they
    // run.
    if (skeleton.basePose.size() != skeleton.numJoints)
        return Refuse("the skeleton's base pose has %zu entries for %u joints",
                      skeleton.basePose.size(), skeleton.numJoints);
    if (skeleton.numJoints >= kMaxJoints)
        return Refuse("%u joints, the skeleton blob holds at most %u", skeleton.numJoints,
                      kMaxJoints - 1);
    // Fewer user channel animations than the skeleton has channels are accepted; more are not.
    if (users > skeleton.numUserChannels)
        return Refuse("%zu user channel animations for a skeleton of %u user channels", users,
                      skeleton.numUserChannels);
    if (users > kMaxU16) return Refuse("%zu user channel animations, at most %u", users, kMaxU16);

    // Timing.
    const float period = animation.framePeriod;
    // The header stores 1 / period, so a positive but tiny period such as 1e-39, whose inverse
    // overflows a float, is refused as well.
    if (!(std::isfinite(period) && period > 0.0f && std::isfinite(1.0f / period)))
        return Refuse("frame period %g is not a finite positive value with a finite inverse",
                      double(period));
    // A count of at least 1 is also what OnFrameGrid relies on when it computes frames - 1.
    if (animation.frameCount < 1 || animation.frameCount > kMaxU16)
        return Refuse("frame count %u is outside 1 .. %u", animation.frameCount, kMaxU16);
    // Equal start and end times are allowed and give duration 0. The negated test also catches
    // NaN.
    const float duration = animation.endTime - animation.startTime;
    if (!(std::isfinite(duration) && duration >= 0.0f))
        return Refuse("duration %g (end time %g - start time %g) is not finite and >= 0",
                      double(duration), double(animation.endTime), double(animation.startTime));

    // Keys and base pose.
    for (uint32_t j = 0; j < skeleton.numJoints; ++j) {
        const Quat& q = skeleton.basePose[j].rotation;
        if (!Normalisable(q.x, q.y, q.z, q.w))
            return Refuse("joint %u base-pose rotation cannot be normalised (length 0 or out of "
                          "range)",
                          j);
    }
    // Must come before the copies are normalised, because a zero-length rotation would turn into
    // NaN there.
    if (!CheckAnimationKeys(animation, kRefusal)) return false;

    // Per-channel tolerance lists of the packing layout searches.
    std::vector<float> tolerances[kNumChannelClasses];
    for (int kind = 0; kind < kNumChannelClasses; ++kind) {
        const AnimChannelClass& cls = kChannelClasses[kind];
        const std::vector<float>& list = config.*cls.tolerances;
        // The class-wide tolerance is the default for each channel. A per-channel list replaces it
        // as a whole and must have exactly one entry per channel: two entries for three joints are
        // refused.
        tolerances[kind].assign(ChannelCount(animation, kind), config.*cls.tolerance);
        if (list.empty()) continue;
        if (list.size() != tolerances[kind].size()) {
            zorvo_printf("\n");
            return Refuse("the %s tolerance list has %zu entries for %zu channels", cls.name,
                          list.size(), tolerances[kind].size());
        }
        tolerances[kind] = list;
    }

    // Work on copies: normalised rotations, keys on the frame grid.
    std::vector<Joint> basePose = skeleton.basePose;
    // The bind-pose comparison further down needs unit rotations on both sides, and the skeleton
    // itself is const.
    for (Joint& joint : basePose) {
        Quat& q = joint.rotation;
        Normalise(q.x, q.y, q.z, q.w);
    }
    // Rotations are normalised before the resampling that follows, since that step interpolates
    // between them.
    Animation work = animation;
    for (JointAnimation& joint : work.jointAnimations)
        for (AnimationKey& key : joint.rotationKeys)
            Normalise(key.value.x, key.value.y, key.value.z, key.value.w);
    EveryChannelInOrder(work, [&](int k, size_t i) {
        const AnimChannelClass& cls = kChannelClasses[k];
        PlaceKeysOnFrames(ChannelKeys(work, k, i), work.frameCount, period, cls.rotation, cls.owner,
                          uint32_t(i), cls.keyNoun);
        return true;
    });

    // Reduction.
    CheckRotationFlips(work, reductionTolerance);
    RemoveBindPoseChannels(work, basePose, reductionTolerance);
    // Runs whether or not keys are reduced. User channels are left out, so they keep their keys in
    // this step.
    for (int k = 0; k < kNumJointClasses; ++k)
        for (size_t j = 0; j < joints; ++j)
            CollapseConstantChannel(ChannelKeys(work, k, j), kChannelClasses[k].metric,
                                    reductionTolerance);
    // With fixed compression these layouts are never searched, and the blob writer does not read
    // them either.
    AnimChannelSpecs specs;
    for (int k = 0; packed && k < kNumChannelClasses; ++k) {
        const AnimChannelClass& cls = kChannelClasses[k];
        if (!cls.searchChannelSpecs(work, tolerances[k], specs.channel[k])) return false;
    }
    Animation searched; // the keys the channel specs were searched over
    // The snapshot has to be taken before reduction, because WidenSpecsForInitialPoses searches
    // over the unreduced keys. Without bit packing it is not needed and the copy is saved.
    if (packed) searched = work;
    if (reduceKeys) ReduceAnimationKeys(work, reductionTolerance);
    // Comes after reduction, because reduction can change which channels hold a single key: a
    // joint of negligible weight loses its keys there and must no longer tighten the shared
    // layout.
    for (int k = 0; packed && k < kNumChannelClasses; ++k) {
        const AnimChannelClass& cls = kChannelClasses[k];
        const float tolerance = SmallestConstantTolerance(tolerances[k], work, k);
        if (!cls.searchConstantSpec(work, tolerance, specs.constant[k])) return false;
    }

    std::vector<AnimFrameSet> sets;
    if (!BuildFrameSets(sets, work, kFrameSetBudget, config, specs)) return false;
    // A frame set that starts between two kept keys stores an interpolated value, which the
    // channel's packing was not searched over; where one does not fit, the packing is searched again
    // over the keys and those values, and the frames are cut again with the wider packing.
    for (int pass = 0; packed && pass < 4; ++pass) {
        // Each new cut can move the set starts and so bring new interpolated values, which is why
        // the check repeats. It ends as soon as a pass widens nothing, and after four passes at
        // the latest.
        bool widened = false;
        if (!WidenSpecsForInitialPoses(searched, work, sets, tolerances, specs, widened))
            return false;
        if (!widened) break;
        if (!BuildFrameSets(sets, work, kFrameSetBudget, config, specs)) return false;
    }

    // Write, then check what the runtime's copies need; a refusal drops the bytes again.
    const size_t oldCurrent = stream.current;
    const size_t oldSize = stream.highWater;
    const bool oldFailed = stream.failed;
    // The size is cut back first, then cursor and failure flag are restored, so earlier contents
    // remain usable. It returns false for the caller to pass on.
    auto rollBack = [&]() {
        stream.Truncate(oldSize);
        stream.current = oldCurrent;
        stream.failed = oldFailed;
        return false;
    };
    // An earlier failure would be indistinguishable from one in this write, so such a stream is
    // refused before anything is added.
    if (oldFailed) {
        RefuseText("the stream has failed before");
        return false;
    }
    AnimBlobLayout layout;
    const bool written = WriteAnimationBlob(stream, work, sets, config, specs, customDataCallback,
                                            customDataContext, &layout);
    if (!written) {
        if (layout.patchOverflow)
            RefuseText("a size or offset of the blob does not fit its field");
        else
            RefuseText("out of memory while writing the blob");
        return rollBack();
    }
    // The header part includes the index tables, constants, packing specs and frame set tables. It
    // grows by 12 bytes per frame set, so a long animation can exceed the limit through its number
    // of sets alone.
    if (layout.sizeHeader > AnimationSet::MaxHeaderPartSize) {
        Refuse("the header part needs %llu bytes, the runtime copies at most %u "
               "(%zu frame sets)",
               (unsigned long long)layout.sizeHeader, AnimationSet::MaxHeaderPartSize, sets.size());
        return rollBack();
    }
    // The header bytes in front of the frame set tables and the largest single copy must fit into
    // the evaluation buffer together, so neither size is enough on its own.
    if (layout.frameSetDmaEntries + layout.largestCopy > AnimationSet::EvalBufferBudget) {
        Refuse("frame set %u needs %llu bytes behind %llu header bytes, over the %u-byte budget",
               layout.largestCopySet, (unsigned long long)layout.largestCopy,
               (unsigned long long)layout.frameSetDmaEntries, AnimationSet::EvalBufferBudget);
        return rollBack();
    }
    // The blob begins at the old end of the stream, because the writer appends there and puts no
    // padding before the header.
    const uint8_t* blob = stream.start + oldSize;
    const uint64_t size = stream.highWater - oldSize;
    // The finished bytes pass the runtime's own checks before success is reported. The skeleton
    // check runs only after the general validation has succeeded.
    if (ValidateAnimationBlob(blob, size, nullptr) != 0 ||
        CheckAnimationBlobForSkeleton(
            blob, skeleton.numJoints, skeleton.numUserChannels,
            PoseBuffer::WeightAreaBytes(skeleton.numJoints, skeleton.numUserChannels)) != 0) {
        RefuseText("the runtime's blob validator refuses the compiled blob (a compiler fault)");
        return rollBack();
    }
    return true;
}

} // namespace zorvo
