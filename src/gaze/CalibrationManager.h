#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "gaze/CalibrationRules.h"
#include "gaze/CalibrationWindows.h"
#include "platform/DelayedCalls.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/UserDefaults.h"

namespace velko {

// Runs the nine-point calibration: a target visits the crossings of a 3 x 3 grid in the
// calibration window; at each the gaze samples the tracker posts are reduced to one robust
// average, and at the end a per-axis map from gaze onto the targets' places on the screen is
// fitted, saved and announced. The tracker applies the map to every later gaze point.
//
// Main thread, but for calibrationState(), which the tracker's capture thread reads. The samples
// arrive on the capture thread and are handed to the main loop.
class CalibrationManager {
public:
    static constexpr int calibrationPoints = 9;
    static constexpr Duration pointDwellTime = std::chrono::milliseconds(1500);
    static constexpr Duration pointTimeLimit = std::chrono::seconds(2);
    static constexpr Size calibrationScreenSize{600, 400};

    // What the tracker's calibration hook needs to know, from any thread.
    struct State {
        bool isCalibrating = false;
        bool calibrationComplete = false;
        std::optional<CalibrationMap> map;
    };

    CalibrationManager(MainLoop& loop, NotificationCenter& notifications, UserDefaults& defaults,
                       CalibrationWindows& windows);
    CalibrationManager(const CalibrationManager&) = delete;
    CalibrationManager& operator=(const CalibrationManager&) = delete;

    // Starts a calibration unless one runs: the window opens, and the first target shows 0.8 s
    // later. The samples are the tracker's, posted while the calibration runs.
    void startCalibration();
    // Ends a running calibration without a result; the window stays open, frozen at its point.
    void cancelCalibration();
    // The fitted map applied, or the point unchanged while there is none.
    Point applyCalibration(Point point) const;

    State calibrationState() const;

    const Published<bool>& isCalibrating() const { return isCalibrating_; }
    const Published<int>& currentCalibrationPoint() const { return currentCalibrationPoint_; }
    const Published<bool>& calibrationComplete() const { return calibrationComplete_; }
    const Published<double>& calibrationProgress() const { return calibrationProgress_; }
    std::optional<CalibrationMap> calibrationMatrix() const;
    const std::vector<Point>& eyePositions() const { return eyePositions_; }
    // The targets shown, on the main screen (origin bottom-left, y up).
    const std::vector<Point>& screenPositions() const { return screenPositions_; }

    // Target k in the calibration area, counted from the area's top-left corner.
    static Point targetInArea(int k);

private:
    void advanceCalibration();
    void showCalibrationPoint();
    void recordSample(Point sample);
    void processCalibrationPoint();
    void completeCalibration();
    void saveCalibration();
    Point targetOnScreen(int k) const;
    void setFlags(bool calibrating, bool complete);

    MainLoop& loop_;
    NotificationCenter& notifications_;
    UserDefaults& defaults_;
    CalibrationWindows& windows_;
    Published<bool> isCalibrating_;
    Published<int> currentCalibrationPoint_;
    Published<bool> calibrationComplete_;
    Published<double> calibrationProgress_;
    std::vector<Point> eyePositions_;
    std::vector<Point> screenPositions_;
    std::array<std::vector<Point>, calibrationPoints> tempEyePositions_;
    std::optional<TimePoint> dwellStartTime_;
    // One subscription for the whole calibration, so each sample counts once.
    ObserverToken samples_;
    TimerHandle calibrationTimer_;
    // The window's delayed first steps, cancelled with the calibration.
    DelayedCalls steps_;
    mutable std::mutex stateMutex_;
    State state_;
};

}  // namespace velko
