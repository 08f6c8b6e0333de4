/*
 * Turns an absolute animation into its difference from a reference, and finds the common step of a
 * set of times. GenerateAdditiveAnimation checks its inputs before it writes, copies the source
 * into the result, then rewrites the matched keys in place against the sampled reference, or
 * against the base pose where a matched joint has no keys. Tracks without a counterpart in the
 * reference keep their keys and get weight 0. ComputePeriod stands apart and works on times alone.
 */
#include <zorvo/authoring/AdditiveAnimation.h>

#include <algorithm>
#include <cmath>

#include <zorvo/authoring/detail/AnimChannelClass.h>
#include <zorvo/authoring/detail/AnimationCompiler.h>
#include <zorvo/authoring/detail/KeySampler.h>
#include <zorvo/core/zorvoLog.h>

namespace zorvo {

namespace {

const char* const kRefusal = "Error: cannot generate additive animation: ";

// b* x q, the conjugate of b on the left.
Vec<4> ConjugateTimes(const Vec<4>& b, const Vec<4>& q) {
    return Vec<4>(b.w * q.x - q.w * b.x - q.z * b.y + q.y * b.z,
                  b.w * q.y - q.w * b.y - q.x * b.z + q.z * b.x,
                  b.w * q.z - q.w * b.z - q.y * b.x + q.x * b.y,
                  b.w * q.w + q.x * b.x + q.y * b.y + q.z * b.z);
}

Vec<4> Difference(const Vec<4>& a, const Vec<4>& b) {
    return Vec<4>(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}

// A scale key's value divided by the reference scale b; a zero or non-finite component of b
// leaves its component alone, with one warning per channel (naming the joint and key index).
void DivideScale(Vec<4>& value, const Vec<4>& b, size_t joint, size_t key, bool& warned) {
    for (int c = 0; c < 4; ++c) {
        if (b[c] == 0.0f || !std::isfinite(b[c])) {
            if (!warned)
                zorvo_printf("Warning: additive animation: joint %zu scale key %zu: "
                             "reference scale component %d is %g; factor 1 used\n",
                             joint, key, c, double(b[c]));
            warned = true;
            continue;
        }
        // A key of 6 over a reference of 4 gives 1.5.
        value[c] *= 1.0f / b[c];
    }
}

} // namespace

bool SampleChannel(const std::vector<AnimationKey>& keys, float time, float period, bool slerp,
                   Vec<4>& value) {
    if (keys.empty()) {
        zorvo_printf("\n");
        return false;
    }
    value = SampleKeys(keys, time, period, slerp, false);
    return true;
}

bool GenerateAdditiveAnimation(Animation& result, const Animation& reference,
                               const Animation& source, const Skeleton& skeleton,
                               bool referenceAtStart) {
    const size_t joints = source.jointAnimations.size();
    // The base pose is indexed by position below, so every joint animation needs an entry there.
    if (joints > skeleton.numJoints || joints > skeleton.basePose.size()) {
        zorvo_printf("%s%zu joint animations for a skeleton of %u joints and %zu base-pose "
                     "entries\n",
                     kRefusal, joints, skeleton.numJoints, skeleton.basePose.size());
        return false;
    }
    // Up to here result is untouched, so a false return leaves it as it was.
    if (!CheckAnimationKeys(source, kRefusal) || !CheckAnimationKeys(reference, kRefusal))
        return false;

    // The result may be the reference: sample from a copy then.
    Animation referenceCopy;
    const Animation* ref = &reference;
    if (&result == &reference) {
        referenceCopy = reference;
        ref = &referenceCopy;
    }
    if (&result != &source) {
        result.jointAnimations = source.jointAnimations;
        result.userChannelAnimations = source.userChannelAnimations;
    }
    result.startTime = source.startTime;
    result.endTime = source.endTime;
    result.framePeriod = source.framePeriod;
    result.frameCount = source.frameCount;
    result.extraValue = source.extraValue;

    const float period = ref->framePeriod;
    // With referenceAtStart each key is compared with the one pose at time 0. Otherwise the key's
    // own time is used, held at the reference's end: a key at 3 against a reference ending at 2 is
    // sampled at 2.
    auto sampleTime = [&](float t) { return referenceAtStart ? 0.0f : std::min(t, ref->endTime); };

    for (size_t i = 0; i < result.jointAnimations.size(); ++i) {
        JointAnimation& joint = result.jointAnimations[i];
        if (joint.jointIndex != int32_t(i))
            zorvo_printf("Warning: additive animation: joint animation %zu has joint index %d; "
                         "the reference is matched by the index, the base pose by the position\n",
                         i, joint.jointIndex);
        const JointAnimation* match = nullptr;
        for (const JointAnimation& candidate : ref->jointAnimations)
            if (candidate.jointIndex == joint.jointIndex) {
                match = &candidate;
                break;
            }
        if (!match) {
            joint.weight = 0.0f;
            continue;
        }
        // Each key against the reference's value at its time, or the base pose's where the
        // reference has no keys: rotations composed with the inverse, translations less it,
        // scales divided by it.
        const Joint& base = skeleton.basePose[i];
        for (int k = 0; k < kNumJointClasses; ++k) {
            const AnimChannelClass& cls = kChannelClasses[k];
            const std::vector<AnimationKey>& from = match->*cls.jointKeys;
            std::vector<AnimationKey>& keys = joint.*cls.jointKeys;
            bool warned = false;
            for (size_t n = 0; n < keys.size(); ++n) {
                Vec<4>& value = keys[n].value;
                const Vec<4> b = from.empty() ? BasePoseValue(base, k)
                                              : SampleKeys(from, sampleTime(keys[n].time), period,
                                                           cls.rotation, false);
                // A key equal to the reference becomes neutral: rotation (0, 0, 0, 1) for unit
                // quaternions, translation 0, nonzero scale 1.
                if (k == ClassR)
                    value = ConjugateTimes(b, value);
                else if (k == ClassT)
                    value = Difference(value, b);
                else
                    DivideScale(value, b, i, n, warned);
            }
        }
    }
    for (UserChannelAnimation& channel : result.userChannelAnimations) {
        const UserChannelAnimation* match = nullptr;
        for (const UserChannelAnimation& candidate : ref->userChannelAnimations)
            if (candidate.nodeId == channel.nodeId && candidate.channelId == channel.channelId) {
                match = &candidate;
                break;
            }
        if (!match) {
            channel.weight = 0.0f;
            continue;
        }
        // User channels have no base pose to fall back on, so the source keys and weight stay as
        // they are.
        if (match->keys.empty()) continue;
        for (AnimationKey& key : channel.keys) {
            const Vec<4> b = SampleKeys(match->keys, sampleTime(key.time), period, false, false);
            key.value = Difference(key.value, b);
        }
    }
    return true;
}

float ComputePeriod(const std::vector<float>& times, double defaultPeriod) {
    std::vector<double> sorted;
    sorted.reserve(times.size());
    // A NaN would break the ordering that sort needs, and an infinity could never be reduced.
    for (float t : times)
        if (std::isfinite(t)) sorted.push_back(double(t));
    std::sort(sorted.begin(), sorted.end());
    // Lengths no further apart than this count as equal, so float rounding does not grind the
    // period down to almost nothing.
    const double epsilon = 0.0009765625;
    const double t0 = sorted.empty() ? 0.0 : sorted.front();
    double period = defaultPeriod;
    bool found = false;
    for (double t : sorted) {
        double d = t - t0;
        if (!found) {
            if (d > epsilon) {
                period = d;
                found = true;
            }
            continue;
        }
        while (std::fabs(d - period) > epsilon) {
            if (period > d) {
                const double q = std::floor(period / d);
                // Takes q - 1 subtractions at once; the skipped results are all at least 2 * d and
                // could not end the loop. Period 1.0 with d 0.3 gives q = 3 and period 0.4, and
                // the next pass takes it to 0.1.
                if (q > 1.0 && period - (q - 1.0) * d > d) {
                    period -= (q - 1.0) * d;
                } else {
                    const double next = period - d;
                    if (next == period) break; // d below the precision of period: no progress
                    period = next;
                }
            } else {
                const double q = std::floor(d / period);
                if (q > 1.0 && d - (q - 1.0) * period < period) {
                    d -= (q - 1.0) * period;
                } else if (q > 2.0 && period > epsilon) {
                    // The q - 2 single subtractions this replaces all leave d >= 2 * period, so
                    // none of them meets the stop test.
                    d -= (q - 2.0) * period;
                } else {
                    const double next = d - period;
                    // Here period is too small to change d, so this offset is given up and period
                    // keeps its value.
                    if (next == d) break;
                    d = next;
                }
            }
        }
    }
    return float(period);
}

} // namespace zorvo
