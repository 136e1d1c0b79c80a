/*
 * Gives each CameraError a fixed English message chosen by its kind, which std::runtime_error
 * keeps for what().
 */
#include "platform/camera/CameraFrameSource.h"

namespace velko {
namespace {

const char* cameraErrorText(CameraError::Kind kind) {
    switch (kind) {
        case CameraError::Kind::permissionDenied: return "Camera permission denied.";
        case CameraError::Kind::noDevice: return "No suitable video device found.";
        case CameraError::Kind::deviceRefused:
            return "Could not add video device input to the session.";
    }
    // Reached only for a value outside the three named kinds, such as one cast from another
    // integer code.
    return "Camera error.";
}

}  // namespace

CameraError::CameraError(Kind kind) : std::runtime_error(cameraErrorText(kind)), kind_(kind) {}

}  // namespace velko
