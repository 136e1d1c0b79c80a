#pragma once

namespace velko {

// The camera eye tracker, as far as the shell switches it. Main thread.
class EyeTracker {
public:
    virtual ~EyeTracker() = default;

    // Stops the camera session and marks the tracker as not tracking.
    virtual void stopTracking() = 0;
};

// Whoever holds the application's eye tracker (the composition root): none until something
// creates one, and nothing in the system does yet.
class EyeTrackerHost {
public:
    virtual ~EyeTrackerHost() = default;

    // The tracker, or null while there is none.
    virtual EyeTracker* eyeTracker() = 0;
};

}  // namespace velko
