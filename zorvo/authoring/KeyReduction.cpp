/*
 * Thins animation keys in place, within a tolerance. Channels that match the base pose are
 * emptied, constant ones shrink to a single key, and the rest keep only the keys that
 * interpolation between their neighbours cannot reproduce. The passes share the error metrics and
 * the Fails test. CheckRotationFlips changes nothing and only reports neighbouring rotations that
 * are nearly half a turn apart.
 */
#include <zorvo/authoring/detail/KeyReduction.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <zorvo/authoring/detail/AnimChannelClass.h>
#include <zorvo/authoring/detail/AnimInterpolation.h>

namespace zorvo {

namespace {

// Written as a negation so that a NaN error counts as a failure; error > tolerance would let it
// pass.
bool Fails(float error, float tolerance) { return !(error <= tolerance); }

float Dot4(const Vec<4>& a, const Vec<4>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Translation and scale compare x, y, z and the fourth component; a base-pose position only has
// three meaningful floats (b's fourth is not read).
float PositionError(const Vec<4>& a, const Vec<4>& b) {
    float e = std::fabs(a.x - b.x);
    const float ey = std::fabs(a.y - b.y);
    const float ez = std::fabs(a.z - b.z);
    if (!(ey <= e)) e = ey;
    if (!(ez <= e)) e = ez;
    return e;
}

// True for an empty list, so callers make sure there is at least one key.
template <class Metric>
bool AllPass(const std::vector<AnimationKey>& keys, Metric metric, float tolerance) {
    for (const AnimationKey& key : keys)
        if (Fails(metric(key.value), tolerance)) return false;
    return true;
}

} // namespace

// A quaternion and its negation are the same rotation, so b is compared with both signs and the
// smaller maximum counts. For (0, 0, 0, 1) and (0, 0, 0, -1) the maxima are 2 and 0, giving an
// error of 0.
float RotationError(const Vec<4>& a, const Vec<4>& b) {
    float minus = 0.0f, plus = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const float d = std::fabs(a[i] - b[i]);
        const float s = std::fabs(a[i] + b[i]);
        if (!(d <= minus)) minus = d;
        if (!(s <= plus)) plus = s;
    }
    // A NaN in either maximum must survive the minimum.
    if (minus != minus || plus != plus) return minus + plus;
    return minus < plus ? minus : plus;
}

// Largest absolute difference over all four components, the fourth included, unlike PositionError.
float VectorError(const Vec<4>& a, const Vec<4>& b) {
    float e = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const float d = std::fabs(a[i] - b[i]);
        if (!(d <= e)) e = d;
    }
    return e;
}

bool CheckRotationFlips(const Animation& animation, float tolerance) {
    for (size_t j = 0; j < animation.jointAnimations.size(); ++j) {
        const std::vector<AnimationKey>& keys = animation.jointAnimations[j].rotationKeys;
        for (size_t k = 1; k < keys.size(); ++k) {
            // For unit quaternions the dot product is the cosine of half the angle between them,
            // so it nears 0 at 180 degrees. The tolerance here bounds that cosine, and the first
            // hit ends the check.
            if (std::fabs(Dot4(keys[k - 1].value, keys[k].value)) < tolerance) {
                std::printf("Warning: consecutive rotation keys are 180 degrees apart (joint %d, "
                            "keys %d & %d)\n",
                            int(j), int(k - 1), int(k));
                std::fflush(stdout);
                return false;
            }
        }
    }
    return true;
}

void RemoveBindPoseChannels(Animation& animation, const std::vector<Joint>& basePose,
                            float tolerance) {
    // Joints beyond the end of the base pose have nothing to be compared with and keep their keys.
    const size_t n = std::min(animation.jointAnimations.size(), basePose.size());
    for (size_t j = 0; j < n; ++j) {
        // Indexed by joint class, so the order must match the one ChannelKeys and BasePoseValue
        // use.
        const KeyMetric metric[kNumJointClasses] = {&RotationError, &PositionError, &VectorError};
        for (int k = 0; k < kNumJointClasses; ++k) {
            std::vector<AnimationKey>& keys = ChannelKeys(animation, k, j);
            const Vec<4> pose = BasePoseValue(basePose[j], k);
            if (!keys.empty() &&
                AllPass(
                    keys, [&](const Vec<4>& v) { return metric[k](v, pose); }, tolerance))
                keys.clear();
        }
    }
}

void CollapseConstantChannel(std::vector<AnimationKey>& keys, KeyMetric metric, float tolerance) {
    if (keys.empty()) return;
    const Vec<4> first = keys[0].value;
    if (AllPass(
            keys, [&](const Vec<4>& v) { return metric(v, first); }, tolerance))
        keys.resize(1);
}

// Greedy pass: from each kept key it stretches a segment as far as the skipped keys are still
// reproduced. Values 0, 1, 2, 5 at times 0 to 3 with a small tolerance keep 0, 2 and 5, as a line
// from 0 to 5 misses the 1.
void ReduceKeys(std::vector<AnimationKey>& keys, KeyInterpolator interpolate, KeyMetric metric,
                float tolerance) {
    const size_t n = keys.size();
    if (n == 0) return;
    const bool rotation = interpolate == &SlerpValue;
    std::vector<AnimationKey> result;
    result.reserve(n);
    size_t a = 0;
    for (;;) {
        result.push_back(keys[a]);
        if (a == n - 1) break;
        // The next key is reachable without a test, so a advances by at least one each round and
        // the loop ends at the last key.
        size_t c = a + 2;
        while (c < n) {
            const AnimationKey& anchor = keys[a];
            const AnimationKey& end = keys[c];
            // Does not bridge rotations nearly half a turn apart, where the direction of
            // interpolation is poorly defined.
            if (rotation && std::fabs(Dot4(end.value, anchor.value)) < tolerance) break;
            const float span = end.time - anchor.time;
            bool passed = true;
            // All skipped keys are tested again for every new end, since moving the end changes
            // the interpolated values between.
            for (size_t j = a; j < c; ++j) {
                const float u = (keys[j].time - anchor.time) / span;
                if (Fails(metric(interpolate(anchor.value, end.value, u), keys[j].value),
                          tolerance)) {
                    passed = false;
                    break;
                }
            }
            if (!passed) break;
            ++c;
        }
        // c is the first end that failed, or n, so c - 1 is the last one that held.
        a = c - 1;
    }
    // A constant channel comes out of the loop with its first and last key; this reduces it to
    // one.
    const Vec<4> first = result[0].value;
    if (AllPass(
            result, [&](const Vec<4>& v) { return metric(first, v); }, tolerance))
        result.resize(1);
    keys.swap(result);
}

void ReduceAnimationKeys(Animation& animation, float tolerance) {
    // Runs first so that joints of negligible weight are already empty when the reduction reaches
    // them.
    for (size_t j = 0; j < animation.jointAnimations.size(); ++j)
        if (animation.jointAnimations[j].weight < 0.003921569f)
            for (int k = 0; k < kNumJointClasses; ++k) ChannelKeys(animation, k, j).clear();
    for (int k = 0; k < kNumChannelClasses; ++k) {
        const AnimChannelClass& cls = kChannelClasses[k];
        for (size_t i = 0; i < ChannelCount(animation, k); ++i)
            ReduceKeys(ChannelKeys(animation, k, i), cls.interpolate, cls.metric, tolerance);
    }
}

} // namespace zorvo
