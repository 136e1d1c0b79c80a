/*
 * Returns the scripted faces or throws the scripted error, each call under one mutex so a test may
 * rescript it from another thread. Every call is counted, including those that throw.
 */
#include "platform/camera/ScriptedFaceDetector.h"

#include <stdexcept>

namespace velko {

std::vector<DetectedFace> ScriptedFaceDetector::detectFaces(const CameraFrame&) {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (failure_) throw std::runtime_error(*failure_);
    return faces_;
}

void ScriptedFaceDetector::setFaces(std::vector<DetectedFace> faces) {
    std::lock_guard lock(mutex_);
    faces_ = std::move(faces);
}

void ScriptedFaceDetector::failWith(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

int ScriptedFaceDetector::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace velko
