#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/FaceLandmarkDetector.h"

namespace velko {

// A face detector for tests: every frame shows the faces it was last given (none at first), or
// fails with the error it was given. Thread-safe.
class ScriptedFaceDetector final : public FaceLandmarkDetector {
public:
    std::vector<DetectedFace> detectFaces(const CameraFrame& frame) override;

    void setFaces(std::vector<DetectedFace> faces);
    // Every later detection fails with `error`, until cleared.
    void failWith(std::optional<std::string> error);
    // Frames looked at so far.
    int calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<DetectedFace> faces_;
    std::optional<std::string> failure_;
    int calls_ = 0;
};

}  // namespace velko
