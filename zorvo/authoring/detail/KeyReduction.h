#pragma once

#include <vector>

#include <zorvo/authoring/Animation.h>
#include <zorvo/core/Joint.h>

namespace zorvo {

// Error metrics of every tolerance test of the compiler. A value passes when error <= tolerance;
// a NaN error fails.
// Largest component difference of a and b or of a and -b, whichever is smaller (q and -q are the
// same rotation).
float RotationError(const Vec<4>& a, const Vec<4>& b);
// Largest component difference over all four components.
float VectorError(const Vec<4>& a, const Vec<4>& b);

using KeyInterpolator = Vec<4> (*)(const Vec<4>&, const Vec<4>&, float);
using KeyMetric = float (*)(const Vec<4>&, const Vec<4>&);

// Prints one warning on standard output for the first pair of consecutive rotation keys whose
// |dot| is below the tolerance; false when it warned.
bool CheckRotationFlips(const Animation& animation, float tolerance);
// Empties every key list of joint i whose keys all pass against base pose i (translations in
// x, y, z only: a base-pose position carries three floats).
void RemoveBindPoseChannels(Animation& animation, const std::vector<Joint>& basePose,
                            float tolerance);
// Keeps only the first key when every key passes against it.
void CollapseConstantChannel(std::vector<AnimationKey>& keys, KeyMetric metric, float tolerance);
// Greedy reduction from the front: each kept key ends the longest run from the previous kept key
// over which interpolation reproduces every key in between. First and last keys stay; a result
// whose keys all pass against its first collapses to that key.
void ReduceKeys(std::vector<AnimationKey>& keys, KeyInterpolator interpolate, KeyMetric metric,
                float tolerance);
// Joints of weight below 1/255 lose every key; then ReduceKeys on every channel.
void ReduceAnimationKeys(Animation& animation, float tolerance);

} // namespace zorvo
