#pragma once

#include <zorvo/authoring/detail/AnimCompressionConfig.h>
#include <zorvo/authoring/Animation.h>
#include <zorvo/authoring/detail/AnimationBlobWriter.h>
#include <zorvo/authoring/Skeleton.h>
#include <zorvo/authoring/detail/zorvoMemostream.h>

namespace zorvo {

// Compiles a keyframed animation of `skeleton` into one animation blob appended to `stream`.
// Alignments count from the stream's start, so callers hand in an empty stream per blob.
//
// Channels: a channel without keys keeps the base pose, one key makes it constant, two or more
// animated. Bind-pose and constant channels are dropped or collapsed and keys reduced with
// `reductionTolerance`: every local component then stays within reductionTolerance plus the
// encoding error (3 / 23169.768 for smallest-3 rotations, the channel's packing tolerance when
// bit-packed) of the interpolated source keys; rotations may add up to 1.25e-4 where a frame set
// starts between two kept keys (its initial rotation decodes unit length, the short-arc
// interpolation it stands for is not renormalised). Keys belong to frames: a channel whose keys
// do not each lie within half a period of a frame of their own is resampled at every frame first.
// Bit-packed channels get their specs searched over their keys and, where a frame set starts
// between kept keys, over those interpolated values too.
//
// Returns false, with one line logged and the stream as it was, for input the runtime could not
// play (counts against the skeleton, period, frame count, duration, key times and values,
// compression types, tolerance lists) or a blob that would not fit the runtime's budgets; a blob
// that is kept passes the runtime's blob validator.
bool CompileAnimation(zorvoMemostream& stream, const Animation& animation, const Skeleton& skeleton,
                      const AnimCompressionConfig& config, bool reduceKeys,
                      float reductionTolerance, AnimCustomDataCallback customDataCallback = nullptr,
                      void* customDataContext = nullptr);

// Key checks shared with GenerateAdditiveAnimation: finite times and values, strictly increasing
// times per channel, rotation keys that can be normalised. Logs "<prefix><reason>" for the first
// failure and returns false.
bool CheckAnimationKeys(const Animation& animation, const char* prefix);

} // namespace zorvo
