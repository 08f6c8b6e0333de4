#pragma once

#include <vector>

#include <zorvo/authoring/Animation.h>
#include <zorvo/authoring/Skeleton.h>
#include <zorvo/Export.h>

namespace zorvo {

// Helpers a host tool runs on Animation records before saving them. The records cross the
// library boundary as std containers: host and library share one C++ standard library ABI.

// Makes `result` the layer that the runtime's full additive blend adds back onto `reference`:
// per key of the source, rotations b* x q, translations v - b, scales v / b, with b the
// reference joint's (or, without keys, the base pose's) value at the key's time (at 0 when
// referenceAtStart is set; clamped to the reference's end time otherwise). Joints and user
// channels the reference lacks get weight 0. `result` may be `source` or `reference`. False,
// with a log line, for more joint animations than the skeleton has joints or base-pose entries
// and for keys with non-finite or non-increasing times, non-finite values or rotations that
// cannot be normalised.
ZORVO_API bool GenerateAdditiveAnimation(Animation& result, const Animation& reference,
                                         const Animation& source, const Skeleton& skeleton,
                                         bool referenceAtStart);

// The value of a key list at `time`: keys within half a period after the time count as reached;
// between keys the interpolation (slerp or lerp) at an unclamped u; equal neighbouring times
// give the later key. False (after logging a bare line end) for an empty list.
ZORVO_API bool SampleChannel(const std::vector<AnimationKey>& keys, float time, float period,
                             bool slerp, Vec<4>& value);

// The period common to a list of key times (Euclid's algorithm on the offsets from the earliest
// time, to 2^-10 s): defaultPeriod when no two finite times lie more than 2^-10 apart.
// Non-finite times are left out.
ZORVO_API float ComputePeriod(const std::vector<float>& times, double defaultPeriod);

} // namespace zorvo
