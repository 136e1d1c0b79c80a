/*
 * Application's side of the eye tracker, as its delegate. Each gaze point passes the
 * "useEyeTracking" setting first, then goes to the data pipeline's gaze buffer when one is set,
 * and always moves the overlay. A tracker failure is reported to the error manager, stops the
 * tracker and switches the setting off, so later points are dropped. Calibration switches the
 * setting on, waits on the main loop for the completion notification, and then starts the
 * tracker's calibration.
 */
#include <cmath>

#include "platform/Json.h"

#include "app/Application.h"
#include "core/ErrorManager.h"
#include "gaze/GazeNotifications.h"
#include "gaze/GazePointSink.h"
#include "model/SettingKeys.h"
#include "overlay/OverlayWindowManager.h"
#include "platform/Log.h"

namespace velko {
namespace {

// Truncates toward zero for the debug log: 12.9 gives "12" and -3.7 gives "-3".
std::string wholeNumber(double value) {
    return std::to_string(static_cast<long long>(std::trunc(value)));
}

// The tracker's description goes into the message, and its domain and code go into the underlying
// error's text.
VelkoError eyeTrackerFailure(const EyeTrackerError& error) {
    VelkoError report;
    report.domain = ErrorDomain::camera;
    report.code = 6004;
    report.severity = ErrorSeverity::error;
    report.message = "Eye tracking encountered an error: " + error.localizedDescription;
    report.recoverySuggestion =
        "Eye tracking feature has been disabled. You can try re-enabling it in settings.";
    report.underlyingError =
        UnderlyingError{error.localizedDescription, "Error Domain=" + error.domain +
                                                        " Code=" + std::to_string(error.code) +
                                                        " \"" + error.localizedDescription + "\""};
    return report;
}

}  // namespace

void Application::handleGazePoint(std::optional<Point> point) {
    // With the setting off, the point is dropped entirely; the overlay is not moved either.
    if (!platform.defaults.get(settings::useEyeTracking)) return;
    // Without a sink (before the conversation services exist, or after they are torn down), the
    // point skips the buffer but still reaches the overlay.
    if (point && gazePoints_) {
        gazePoints_->appendGazePoint(*point);
        if (platform.defaults.get(settings::debugMode)) {
            Log::print("AppDelegate: Added gaze point to ring buffer: (" + wholeNumber(point->x) +
                       ", " + wholeNumber(point->y) + ")");
        }
    }
    // An empty point reaches the overlay as well.
    overlay.repositionOverlay(point);
}

void Application::eyeTrackerDidFail(const EyeTrackerError& error) {
    Log::print("AppDelegate: Eye Tracker failed: " + error.localizedDescription);
    errors.handleError(eyeTrackerFailure(error));
    stopEyeTracker();
    // Switching the setting off last makes any point that still arrives stop at the setting check.
    platform.defaults.set(settings::useEyeTracking, false);
}

void Application::stopEyeTracker() {
    // Without a tracker there is nothing to stop, and the setting is left as it is.
    if (!eyeTracker_) return;
    Log::print("AppDelegate: Stopping Eye Tracker.");
    eyeTracker_->stopTracking();
}

void Application::startEyeTrackingCalibration() {
    Log::print("Starting eye tracking calibration...");
    if (!platform.defaults.get(settings::useEyeTracking)) {
        Log::print("Enabling eye tracking for calibration...");
        platform.defaults.set(settings::useEyeTracking, true);
        Log::print("AppDelegate: Eye tracking is temporarily disabled");
    }
    calibrationObserver_ = platform.notifications.observe(
        velko::calibrationDidComplete, platform.loop, [this] { calibrationDidComplete(); });
    // Without a tracker the setting is still switched on and the observer still waits, but no
    // calibration starts.
    if (eyeTracker_) eyeTracker_->startCalibration();
}

// The calibration announces itself twice (at its end and on Continue): the tip shows once.
void Application::calibrationDidComplete() {
    Log::print("Eye tracking calibration completed");
    // Dropping the observation before showing the tip means the second announcement finds no
    // observer.
    calibrationObserver_.reset();
    overlay.displayTip(TipModel::make(
        "Eye tracking calibration complete! Your gaze will now be tracked more accurately.",
        TipModel::TipType::suggestion, platform.loop.clock()));
}

}  // namespace velko
