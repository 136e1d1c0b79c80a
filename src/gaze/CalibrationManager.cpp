/*
 * Drives one calibration run on the main loop. startCalibration resets the results, subscribes to
 * the gaze samples the tracker posts and opens the window; steps_ then shows the first target 0.8
 * s later. Each target records its screen place and starts a two-second timer, and recordSample
 * collects samples until the dwell time has passed. processCalibrationPoint reduces those samples
 * to one gaze point and moves straight on to the next target. After nine targets,
 * completeCalibration fits the map, stores it under stateMutex_, writes it to the defaults and
 * posts calibrationDidComplete; setFlags keeps the locked State, which the capture thread reads,
 * in step with the published flags.
 */
#include "gaze/CalibrationManager.h"

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "gaze/GazeNotifications.h"
#include "platform/Log.h"

namespace velko {
namespace {

// The window comes up first; the sequence starts 0.3 s later and shows the first target 0.5 s
// after that.
constexpr Duration windowSettleDelay = std::chrono::milliseconds(300);
constexpr Duration firstPointDelay = std::chrono::milliseconds(500);

}  // namespace

CalibrationManager::CalibrationManager(MainLoop& loop, NotificationCenter& notifications,
                                       UserDefaults& defaults, CalibrationWindows& windows)
    : loop_(loop),
      notifications_(notifications),
      defaults_(defaults),
      windows_(windows),
      isCalibrating_(false, loop),
      currentCalibrationPoint_(0, loop),
      calibrationComplete_(false, loop),
      calibrationProgress_(0.0, loop),
      steps_(loop) {}

// The targets sit on the quarter lines of the 600 x 400 area, row by row: k = 0 gives (150, 100),
// k = 4 the centre (300, 200) and k = 8 gives (450, 300).
Point CalibrationManager::targetInArea(int k) {
    const int column = k % 3;
    const int row = k / 3;
    return {(column + 1) * calibrationScreenSize.width * 0.25,
            (row + 1) * calibrationScreenSize.height * 0.25};
}

// The target's place on the screen, where the gaze points live: the area's place, with y
// turned upwards. An area that no window reports is taken at the screen's origin.
Point CalibrationManager::targetOnScreen(int k) const {
    const Rect area = windows_.calibrationArea().value_or(Rect{{0, 0}, calibrationScreenSize});
    const Point inArea = targetInArea(k);
    // The area's y is counted upwards and the target's downwards, so the target is flipped: with
    // the area at (100, 50), k = 0 (inArea y 100) lands at y = 50 + 400 - 100 = 350.
    return {area.origin.x + inArea.x, area.origin.y + area.size.height - inArea.y};
}

void CalibrationManager::startCalibration() {
    if (isCalibrating_.get()) return;
    // The earlier complete flag is cleared, but state_.map is kept; a fit that fails later leaves
    // the previous map in place.
    setFlags(true, false);
    currentCalibrationPoint_.set(0);
    calibrationProgress_.set(0.0);
    // eyePositions_ and screenPositions_ are filled in step, one entry per target, because fit
    // pairs them by index.
    eyePositions_.clear();
    screenPositions_.clear();
    for (auto& samples : tempEyePositions_) samples.clear();
    dwellStartTime_.reset();
    // Assigning the token replaces any earlier subscription, so every sample reaches recordSample
    // only once.
    samples_ = notifications_.observe(gazePointDetected, loop_,
                                      [this](const Point& sample) { recordSample(sample); });
    windows_.showCalibrationWindow(*this);
    Log::print("CalibrationManager: Calibration started");
    steps_.after(windowSettleDelay, [this] { advanceCalibration(); });
}

void CalibrationManager::advanceCalibration() {
    steps_.after(firstPointDelay, [this] { showCalibrationPoint(); });
}

void CalibrationManager::showCalibrationPoint() {
    const int k = currentCalibrationPoint_.get();
    if (k >= calibrationPoints) {
        completeCalibration();
        return;
    }
    tempEyePositions_[k].clear();
    // The progress is the share of targets already finished, for example 3 / 9 ≈ 0.33 while the
    // fourth target shows.
    calibrationProgress_.set(k / 9.0);
    screenPositions_.push_back(targetOnScreen(k));
    dwellStartTime_ = loop_.clock().now();
    // The dwell check runs only when a sample arrives, so this timer ends the point when samples
    // stop coming or come too late.
    calibrationTimer_ = loop_.scheduleOnce(pointTimeLimit, [this] { processCalibrationPoint(); });
}

// Each sample counts once, in the point shown when it arrives; it ends the point once the
// point has been shown long enough.
void CalibrationManager::recordSample(Point sample) {
    const int k = currentCalibrationPoint_.get();
    // This drops samples that were already in flight when the calibration was cancelled or had
    // passed its last target.
    if (!isCalibrating_.get() || k >= calibrationPoints) return;
    tempEyePositions_[k].push_back(sample);
    // For example, a sample at 1.6 s after the target appeared ends the point; with no samples,
    // the timer ends it at 2 s.
    if (dwellStartTime_ && loop_.clock().now() - *dwellStartTime_ >= pointDwellTime) {
        processCalibrationPoint();
    }
}

void CalibrationManager::processCalibrationPoint() {
    // This is reached from either the timer or a sample. Cancelling first stops a pending timer
    // from ending the next target early.
    calibrationTimer_.cancel();
    const int k = currentCalibrationPoint_.get();
    size_t kept = 0;
    if (const auto average = calibration::robustAverage(tempEyePositions_[k], kept)) {
        eyePositions_.push_back(*average);
        Log::print("CalibrationManager: Calibration point " + std::to_string(k + 1) +
                   " processed with " + std::to_string(kept) + " valid samples");
    } else {
        Log::print("CalibrationManager: Warning - Not enough eye data for point " +
                   std::to_string(k + 1));
        // The place-holder keeps the two lists aligned; fit drops it because its coordinates are
        // negative.
        eyePositions_.push_back(calibration::missingPoint);
    }
    dwellStartTime_.reset();
    currentCalibrationPoint_.set(k + 1);
    showCalibrationPoint();
}

void CalibrationManager::completeCalibration() {
    const auto fitted = calibration::fit(eyePositions_, screenPositions_);
    calibrationTimer_.cancel();
    samples_.reset();
    {
        std::lock_guard lock(stateMutex_);
        // Only a successful fit replaces the stored map.
        if (fitted) state_.map = fitted;
    }
    // The calibration counts as complete even when the fit failed. The tracker then keeps applying
    // any earlier map.
    setFlags(false, true);
    calibrationProgress_.set(1.0);
    const auto map = calibrationMatrix();
    Log::print("CalibrationManager: Calibration completed");
    Log::print("CalibrationManager: Calibration matrix: " + (map ? map->describe() : "nil"));
    saveCalibration();
    notifications_.post(calibrationDidComplete);
}

void CalibrationManager::saveCalibration() {
    const auto map = calibrationMatrix();
    // Without any map, nothing is written and the stored calibration stays as it was.
    if (!map) return;
    defaults_.set(settings::calibrationScaleX, map->scaleX);
    defaults_.set(settings::calibrationScaleY, map->scaleY);
    defaults_.set(settings::calibrationOffsetX, map->offsetX);
    defaults_.set(settings::calibrationOffsetY, map->offsetY);
    defaults_.set(settings::hasEyeTrackingCalibration, true);
}

// The pending steps go too: a cancelled calibration never completes.
void CalibrationManager::cancelCalibration() {
    calibrationTimer_.cancel();
    steps_.cancelAll();
    samples_.reset();
    dwellStartTime_.reset();
    // currentCalibrationPoint_ keeps its value, which is why the window stays frozen at that
    // point.
    setFlags(false, false);
    Log::print("CalibrationManager: Calibration cancelled");
}

Point CalibrationManager::applyCalibration(Point point) const {
    const auto map = calibrationMatrix();
    // Unlike the tracker's hook, this applies any stored map, whatever the flags say.
    return map ? map->apply(point) : point;
}

CalibrationManager::State CalibrationManager::calibrationState() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

std::optional<CalibrationMap> CalibrationManager::calibrationMatrix() const {
    std::lock_guard lock(stateMutex_);
    return state_.map;
}

void CalibrationManager::setFlags(bool calibrating, bool complete) {
    {
        std::lock_guard lock(stateMutex_);
        state_.isCalibrating = calibrating;
        state_.calibrationComplete = complete;
    }
    isCalibrating_.set(calibrating);
    calibrationComplete_.set(complete);
}

}  // namespace velko
