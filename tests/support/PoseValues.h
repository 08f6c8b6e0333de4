#pragma once

#include <array>

#include <zorvo/core/Joint.h>

namespace zorvo::test {

// The eleven floats of a joint that a pose holds: rotation, position (not its fourth float) and
// scale.
inline std::array<float, 11> PoseValues(const Joint& j) {
    return {j.rotation.x, j.rotation.y, j.rotation.z, j.rotation.w, j.position.x, j.position.y,
            j.position.z, j.scale.x,    j.scale.y,    j.scale.z,    j.scale.w};
}

} // namespace zorvo::test
