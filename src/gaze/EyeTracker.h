#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/Geometry.h"

namespace velko {

// A failure of the eye tracker, as its delegate hears it.
struct EyeTrackerError {
    static constexpr const char* trackerDomain = "com.tavrin.EyeTracker";

    std::string domain = trackerDomain;
    int64_t code = 0;
    std::string localizedDescription;
};

// Who hears where the user looks. Main thread.
class EyeTrackerDelegate {
public:
    virtual ~EyeTrackerDelegate() = default;

    // A gaze point on the main screen (origin bottom-left, y up); nothing when the gaze was lost.
    virtual void handleGazePoint(std::optional<Point> point) = 0;
    virtual void eyeTrackerDidFail(const EyeTrackerError& error) = 0;
};

// The camera eye tracker. Main thread.
class EyeTracker {
public:
    virtual ~EyeTracker() = default;

    // Opens the camera and starts turning its frames into gaze points; returns at once. A camera
    // that cannot be used reaches the delegate as a failure.
    virtual void startTracking() = 0;
    // Stops the camera session and marks the tracker as not tracking.
    virtual void stopTracking() = 0;
    // Starts tracking when needed, then the nine-point calibration.
    virtual void startCalibration() = 0;
};

// Whoever holds the application's eye tracker (the composition root): none until something
// creates one, and nothing in the normal launch does.
class EyeTrackerHost {
public:
    virtual ~EyeTrackerHost() = default;

    // The tracker, or null while there is none.
    virtual EyeTracker* eyeTracker() = 0;
};

}  // namespace velko
