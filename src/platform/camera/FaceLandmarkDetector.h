#pragma once

#include <optional>
#include <vector>

#include "platform/camera/CameraFrameSource.h"

namespace velko {

// A landmark: relative to the face's box, normally within 0...1, y growing upwards.
struct LandmarkPoint {
    double x = 0;
    double y = 0;
};

// The eye landmarks of one face. A region without points was not found.
struct FaceLandmarks {
    std::vector<LandmarkPoint> leftPupil;
    std::vector<LandmarkPoint> rightPupil;
    std::vector<LandmarkPoint> leftEye;   // the eye's outline
    std::vector<LandmarkPoint> rightEye;  // the eye's outline
};

// A face found in a frame; without landmarks when its eyes could not be made out.
struct DetectedFace {
    std::optional<FaceLandmarks> landmarks;
};

// Finds faces and their eye landmarks in camera frames. Called on one thread at a time.
class FaceLandmarkDetector {
public:
    virtual ~FaceLandmarkDetector() = default;

    // The faces of the frame, the most prominent first. Throws std::runtime_error when the
    // detection itself fails.
    virtual std::vector<DetectedFace> detectFaces(const CameraFrame& frame) = 0;
};

}  // namespace velko
