#pragma once

#include <vector>

#include "platform/camera/FaceLandmarkDetector.h"

namespace velko::test {

// Both eyes' outlines span 0.25...0.75 on each axis (0.5 wide and high, exact in binary), with
// each pupil at (relX, relY) of its outline.
inline FaceLandmarks eyesLookingAt(double relX, double relY) {
    const std::vector<LandmarkPoint> outline{{0.25, 0.5}, {0.5, 0.75}, {0.75, 0.5}, {0.5, 0.25}};
    const LandmarkPoint pupil{0.25 + 0.5 * relX, 0.25 + 0.5 * relY};
    return {{pupil}, {pupil}, outline, outline};
}

inline DetectedFace faceLookingAt(double relX, double relY) {
    return {eyesLookingAt(relX, relY)};
}

}  // namespace velko::test
