/*
 * Turns camera frames into gaze points for a delegate. Each start launches a capture thread that
 * opens the camera, reads frames until a stop is requested, detects the first face's eye
 * landmarks, estimates a point and applies the calibration. Results go to the main loop as posted
 * calls, guarded by lifetime_ and tagged with the start's generation. There deliverGazeUpdate and
 * clearGazeState drop anything from an earlier start or after a stop. gazeKnown_ lets the capture
 * thread post a clear only once per lost gaze. stopTracking and the destructor join the thread
 * before they close the camera.
 */
#include "gaze/CameraEyeTracker.h"

#include <cstdio>

#include "gaze/GazeNotifications.h"
#include "model/SettingKeys.h"
#include "platform/Log.h"

namespace velko {
namespace {

constexpr Duration calibrationStartDelay = std::chrono::seconds(1);
// In debug mode, every thirtieth frame is logged: frames 30, 60, 90 and so on.
constexpr int frameLogInterval = 30;

EyeTrackerError trackerError(const CameraError& error) {
    return {EyeTrackerError::trackerDomain, error.code(), error.what()};
}

}  // namespace

CameraEyeTracker::CameraEyeTracker(EyeTrackerServices services, EyeTrackerDelegate* delegate)
    : services_(std::move(services)), delegate_(delegate), estimator_(services_.loop.clock()) {
    Log::print("EyeTracker: Initialized.");
}

CameraEyeTracker::~CameraEyeTracker() {
    Log::print("EyeTracker: Deinitializing.");
    // The thread is joined before the camera closes, so the thread cannot read from a closed
    // camera.
    joinCapture();
    if (cameraOpen_) services_.camera.close();
}

void CameraEyeTracker::startTracking() {
    // capturing_ also covers a start whose thread has not opened the camera yet, when tracking_ is
    // still false.
    if (tracking_ || capturing_) {
        Log::print("EyeTracker: startTracking() called but already tracking.");
        return;
    }
    joinCapture();  // a start that failed has left its thread to be joined
    Log::print("EyeTracker: Attempting to start tracking...");
    // The screen is read here, on the main thread, so the first frames already have it.
    refreshScreen();
    Log::print(sessionCreated_ ? "EyeTracker: Using existing capture session."
                               : "EyeTracker: Creating new capture session.");
    sessionCreated_ = true;
    stopRequested_ = false;
    frameCounter_ = 0;
    capturing_ = true;
    // Each thread takes its own generation number, which later lets the main loop tell its
    // deliveries from those of an earlier start.
    capture_ = std::thread([this, generation = ++generation_] { capture(generation); });
}

void CameraEyeTracker::stopTracking() {
    // sessionCreated_ is never reset, so after the first start this guard no longer returns early.
    if (!tracking_ && !sessionCreated_) {
        Log::print("EyeTracker: stopTracking() called but not tracking or no session exists.");
        return;
    }
    Log::print("EyeTracker: Attempting to stop tracking...");
    joinCapture();
    if (cameraOpen_) {
        Log::print("EyeTracker: Calling session.stopRunning()...");
        services_.camera.close();
        cameraOpen_ = false;
        Log::print("EyeTracker: Session stopped.");
    } else {
        Log::print("EyeTracker: Session was not running.");
    }
    tracking_ = false;
    // The thread has been joined, so the estimator and the delivery state can be reset without a
    // race.
    estimator_.clearAll();
    gazeKnown_ = false;
    delivery_.clear();
    Log::print("EyeTracker: Stopped tracking. isTracking = false.");
}

// The calibration waits a second for the camera, and starts whether or not it came up.
void CameraEyeTracker::startCalibration() {
    if (tracking_) {
        Log::print("EyeTracker: Initiating calibration process (tracking already active).");
        services_.calibration.startCalibration();
        return;
    }
    Log::print("EyeTracker: Starting tracking before calibration...");
    startTracking();
    // Calling this again replaces the handle of the pending start.
    calibrationStart_ = services_.loop.scheduleOnce(calibrationStartDelay, [this] {
        Log::print("EyeTracker: Initiating calibration process after session start attempt.");
        services_.calibration.startCalibration();
    });
}

void CameraEyeTracker::joinCapture() {
    if (!capture_.joinable()) return;
    // The flag is set before the interrupt, so an empty frame that follows is read as a stop and
    // not as an error.
    stopRequested_ = true;
    services_.camera.interrupt();
    capture_.join();
}

// --- The capture thread -------------------------------------------------------------------------

void CameraEyeTracker::capture(int generation) {
    if (const auto failure = startCaptureSession()) {
        capturing_ = false;  // before the delegate hears of it, so that it may start again
        fail(*failure);
        return;
    }
    while (!stopRequested_) {
        std::optional<CameraFrame> frame = services_.camera.latestFrame();
        if (!frame) {
            // An empty frame that no stop explains ends tracking. The camera stays open until
            // stopTracking closes it.
            if (!stopRequested_) {
                Log::print(
                    "EyeTracker: captureOutput - ERROR: Failed to get pixel buffer at frame " +
                    std::to_string(frameCounter_ + 1) + ".");
                tracking_ = false;
            }
            break;
        }
        processFrame(*frame, generation);
    }
    capturing_ = false;
}

// Whether the camera opens is what camera permission is here.
std::optional<EyeTrackerError> CameraEyeTracker::startCaptureSession() {
    try {
        // tracking_ becomes true only once this open succeeds.
        services_.camera.open();
    } catch (const CameraError& error) {
        if (error.kind() == CameraError::Kind::permissionDenied) {
            Log::print("EyeTracker: Camera permission status: Denied");
            Log::print("EyeTracker: Camera permission denied. Cannot start tracking.");
        } else {
            Log::print(std::string("EyeTracker: setupCaptureSession - ERROR: ") + error.what());
            Log::print(std::string("EyeTracker: ERROR during setup or start: ") + error.what());
        }
        return trackerError(error);
    }
    cameraOpen_ = true;
    Log::print("EyeTracker: Camera permission status: Authorized");
    Log::print("EyeTracker: Camera permission granted. Setting up session...");
    Log::print("EyeTracker: setupCaptureSession - Using video device: " +
               services_.camera.deviceName());
    Log::print("EyeTracker: Calling session.startRunning()...");
    tracking_ = true;
    Log::print(
        "EyeTracker: Session started successfully (reported by the camera). isTracking = true.");
    return std::nullopt;
}

void CameraEyeTracker::processFrame(const CameraFrame& frame, int generation) {
    const int count = ++frameCounter_;
    // The setting is read on every frame, so turning debug mode on or off takes effect at once.
    const bool debug = services_.defaults.get(settings::debugMode);
    if (debug && count % frameLogInterval == 0) {
        Log::print("EyeTracker: captureOutput - Processing frame " + std::to_string(count));
    }
    std::vector<DetectedFace> faces;
    try {
        faces = services_.detector.detectFaces(frame);
    } catch (const std::exception& error) {
        Log::print(std::string("EyeTracker: handleFaceLandmarks - ERROR: ") + error.what());
        // scheduleClear does nothing while no gaze is known, so repeated errors post at most one
        // clear.
        scheduleClear(generation, true);
        return;
    }
    handleFaces(faces, debug, generation);
}

void CameraEyeTracker::handleFaces(const std::vector<DetectedFace>& faces, bool debug,
                                   int generation) {
    // Only the first face is used; any further faces are ignored.
    if (faces.empty()) {
        clearKnownGaze(
            "EyeTracker: handleFaceLandmarks - No face detected. Clearing last known gaze point.",
            generation);
    } else if (!faces.front().landmarks) {
        clearKnownGaze(
            "EyeTracker: handleFaceLandmarks - Face detected BUT NO landmarks. Clearing last "
            "known gaze point.",
            generation);
    } else {
        processEyeLandmarks(*faces.front().landmarks, debug, generation);
    }
}

// A frame that shows no eyes loses a known gaze, once.
void CameraEyeTracker::clearKnownGaze(const char* why, int generation) {
    if (!gazeKnown_) return;
    Log::print(why);
    scheduleClear(generation, false);
}

void CameraEyeTracker::processEyeLandmarks(const FaceLandmarks& landmarks, bool debug,
                                           int generation) {
    if (!GazeEstimator::hasEyeLandmarks(landmarks)) {
        clearKnownGaze(
            "EyeTracker: processEyeLandmarks - Missing essential eye/pupil landmarks. Clearing "
            "gaze.",
            generation);
        return;
    }
    std::optional<Rect> screen;
    {
        std::lock_guard lock(screenMutex_);
        // Copied under the lock because refreshScreen writes it on the main thread.
        screen = screen_;
    }
    const auto estimate = estimator_.estimate(landmarks, screen, debug);
    if (!estimate) {
        // A failed estimate clears a known gaze but leaves an unknown one alone.
        if (gazeKnown_) scheduleClear(generation, false);
        return;
    }
    const Point point = applyCalibration(estimate->point);
    if (debug) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "[Y DEBUG] >>> Final Calibrated Gaze Point Y to Delegate: %.2f", point.y);
        Log::print(line);
    }
    // Set on this thread before the post, so a following frame without eyes already knows a clear
    // is needed.
    gazeKnown_ = true;
    services_.loop.post(lifetime_.guard([this, point, flag = estimate->zoneChanged, generation] {
        deliverGazeUpdate(point, flag, generation);
    }));
}

// While a calibration runs the points are its samples, uncalibrated; once one completed, its map
// applies.
Point CameraEyeTracker::applyCalibration(Point point) {
    const CalibrationManager::State state = services_.calibration.calibrationState();
    if (state.isCalibrating) {
        // During calibration, the raw point goes to the manager as a sample, and the delegate also
        // gets it uncalibrated.
        services_.notifications.post(gazePointDetected, point);
        return point;
    }
    // A map is applied only after a calibration has completed; before that the point passes
    // through unchanged.
    if (state.calibrationComplete && state.map) return state.map->apply(point);
    return point;
}

void CameraEyeTracker::scheduleClear(int generation, bool afterError) {
    if (!gazeKnown_) return;
    gazeKnown_ = false;
    // Smoothing restarts so that the next point does not blend with the lost gaze.
    estimator_.clearSmoothing();
    services_.loop.post(lifetime_.guard(
        [this, generation, afterError] { clearGazeState(generation, afterError); }));
}

void CameraEyeTracker::fail(EyeTrackerError error) {
    services_.loop.post(lifetime_.guard([this, error = std::move(error)] {
        // The delegate hears of the failure on the main loop; a null delegate is skipped.
        if (delegate_) delegate_->eyeTrackerDidFail(error);
    }));
}

// --- The main loop ------------------------------------------------------------------------------

void CameraEyeTracker::deliverGazeUpdate(std::optional<Point> point, bool zoneChanged,
                                         int generation) {
    // Drops calls posted by an earlier start or arriving after stopTracking.
    if (generation != generation_ || !tracking_) return;
    // Each delivery refreshes the screen that the capture thread uses for the frames that follow.
    refreshScreen();
    if (delivery_.accept(point, zoneChanged) && delegate_) delegate_->handleGazePoint(point);
}

void CameraEyeTracker::clearGazeState(int generation, bool afterError) {
    if (generation != generation_ || !tracking_) return;
    if (afterError) {
        Log::print(
            "EyeTracker: handleFaceLandmarks - Clearing last known gaze point due to error.");
    }
    delivery_.clear();
    // An empty point tells the delegate that the gaze is lost.
    if (delegate_) delegate_->handleGazePoint(std::nullopt);
}

void CameraEyeTracker::refreshScreen() {
    // An empty mainScreen function leaves the screen unknown.
    auto screen = services_.mainScreen ? services_.mainScreen() : std::nullopt;
    std::lock_guard lock(screenMutex_);
    screen_ = screen;
}

}  // namespace velko
