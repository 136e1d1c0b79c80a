#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "gaze/CalibrationManager.h"
#include "gaze/EyeTracker.h"
#include "gaze/GazeEstimator.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/camera/CameraFrameSource.h"
#include "platform/camera/FaceLandmarkDetector.h"

namespace velko {

// What the eye tracker works with.
struct EyeTrackerServices {
    MainLoop& loop;
    NotificationCenter& notifications;
    UserDefaults& defaults;  // "DebugMode": the frame and gaze lines
    CameraFrameSource& camera;
    FaceLandmarkDetector& detector;
    CalibrationManager& calibration;
    // The main screen (origin bottom-left, y up); read on the main thread.
    std::function<std::optional<Rect>()> mainScreen;
};

// Watches the user through the camera and turns each frame into a gaze point on the main screen.
// A capture thread of its own opens the camera, takes the newest frame, finds the face's eye
// landmarks and estimates the point; points and failures reach the delegate on the main loop.
//
// Main thread, but for the capture thread's work. Stopping joins that thread, so nothing of the
// tracker runs once it is stopped or destroyed.
class CameraEyeTracker final : public EyeTracker {
public:
    // `delegate` may be null; it must outlive the tracker.
    CameraEyeTracker(EyeTrackerServices services, EyeTrackerDelegate* delegate);
    ~CameraEyeTracker() override;
    CameraEyeTracker(const CameraEyeTracker&) = delete;
    CameraEyeTracker& operator=(const CameraEyeTracker&) = delete;

    void startTracking() override;
    void stopTracking() override;
    void startCalibration() override;

    bool isTracking() const { return tracking_; }
    // Frames received since the last start of the camera.
    int frameCounter() const { return frameCounter_; }
    std::optional<Point> lastKnownGazePoint() const { return delivery_.lastKnownGazePoint(); }

private:
    // On the capture thread.
    void capture(int generation);
    // Opens the camera; what went wrong when it does not.
    std::optional<EyeTrackerError> startCaptureSession();
    void processFrame(const CameraFrame& frame, int generation);
    void handleFaces(const std::vector<DetectedFace>& faces, bool debug, int generation);
    void processEyeLandmarks(const FaceLandmarks& landmarks, bool debug, int generation);
    Point applyCalibration(Point point);
    void clearKnownGaze(const char* why, int generation);
    void scheduleClear(int generation, bool afterError);
    void fail(EyeTrackerError error);
    // On the main loop.
    void deliverGazeUpdate(std::optional<Point> point, bool zoneChanged, int generation);
    void clearGazeState(int generation, bool afterError);
    void joinCapture();
    void refreshScreen();

    EyeTrackerServices services_;
    EyeTrackerDelegate* delegate_;
    GazeEstimator estimator_;  // the capture thread's while it runs
    GazeDelivery delivery_;    // the main thread's
    // Whether the main thread knows a point, as the capture thread will have told it once the
    // loop has run what it posted.
    bool gazeKnown_ = false;
    std::atomic<bool> tracking_{false};
    std::atomic<bool> capturing_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> frameCounter_{0};
    std::atomic<int> generation_{0};  // one per start: deliveries of an earlier start are dropped
    bool sessionCreated_ = false;
    bool cameraOpen_ = false;
    mutable std::mutex screenMutex_;
    std::optional<Rect> screen_;
    TimerHandle calibrationStart_;
    Lifetime lifetime_;
    std::thread capture_;
};

}  // namespace velko
