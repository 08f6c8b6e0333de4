#pragma once

#include <algorithm>
#include <vector>

#include <zorvo/authoring/detail/AnimInterpolation.h>
#include <zorvo/authoring/Animation.h>

namespace zorvo {

// Sampling of a non-empty key list at `time`: keys within half a period after the time count as
// reached. `first` is the index of the first key later than time + period / 2 (the key count
// when none is). Before the first key its value, from the last key on the last value; in between
// the interpolation of keys d and d + 1 at u = (time - t(d)) / (t(d + 1) - t(d)), u clamped to
// [0, 1] when `clamp` is set. Equal neighbouring times give the later key.
inline Vec<4> SampleKeysAt(const std::vector<AnimationKey>& keys, size_t first, float time,
                           bool slerp, bool clamp) {
    if (first == 0) return keys[0].value;
    const size_t d = first - 1;
    if (d + 1 >= keys.size()) return keys[d].value;
    const float t0 = keys[d].time, t1 = keys[d + 1].time;
    if (!(t1 != t0)) return keys[d + 1].value;
    float u = (time - t0) / (t1 - t0);
    if (clamp) {
        if (u != u) u = 0.0f;
        if (u < 0.0f) u = 0.0f;
        if (u > 1.0f) u = 1.0f;
    }
    return slerp ? SlerpValue(keys[d].value, keys[d + 1].value, u)
                 : LerpValue(keys[d].value, keys[d + 1].value, u);
}

// Any key order: the first later key by a scan from the front.
inline Vec<4> SampleKeys(const std::vector<AnimationKey>& keys, float time, float period,
                         bool slerp, bool clamp) {
    const float reach = time + period * 0.5f;
    size_t first = 0;
    while (first < keys.size() && !(keys[first].time > reach)) ++first;
    return SampleKeysAt(keys, first, time, slerp, clamp);
}

// Keys in strictly increasing time order: the same by binary search.
inline Vec<4> SampleSortedKeys(const std::vector<AnimationKey>& keys, float time, float period,
                               bool slerp, bool clamp) {
    const float reach = time + period * 0.5f;
    const auto later = std::partition_point(
        keys.begin(), keys.end(), [&](const AnimationKey& k) { return !(k.time > reach); });
    return SampleKeysAt(keys, size_t(later - keys.begin()), time, slerp, clamp);
}

} // namespace zorvo
