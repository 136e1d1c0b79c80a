#pragma once

#include <filesystem>
#include <memory>

#include "platform/camera/FaceLandmarkDetector.h"

namespace velko {

// Faces and eyes found with OpenCV's Haar cascades (Debian's opencv-data). No landmark model is
// at hand, so the landmarks are estimated from the boxes: each pupil is the darkest patch of the
// eye's box, and each eye's outline an ellipse where the eye sits in the face's box. The face's
// left eye is the one on the left of the (mirrored) frame.
class HaarFaceLandmarkDetector final : public FaceLandmarkDetector {
public:
    static constexpr const char* defaultCascadeFolder = "/usr/share/opencv4/haarcascades";

    // Throws std::runtime_error when the folder lacks the face or the eye cascade.
    explicit HaarFaceLandmarkDetector(
        const std::filesystem::path& cascadeFolder = defaultCascadeFolder);
    ~HaarFaceLandmarkDetector() override;

    std::vector<DetectedFace> detectFaces(const CameraFrame& frame) override;

private:
    struct Cascades;
    std::unique_ptr<Cascades> cascades_;
};

}  // namespace velko
