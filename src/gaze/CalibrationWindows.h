#pragma once

#include <optional>

#include "model/Geometry.h"

namespace velko {

class CalibrationManager;

// The calibration window, as the calibration manager needs it. Main thread.
class CalibrationWindows {
public:
    virtual ~CalibrationWindows() = default;

    // Opens a new calibration window that follows the manager; the user closes it.
    virtual void showCalibrationWindow(CalibrationManager& manager) = 0;
    // Where the calibration area of the newest window is on the main screen (origin bottom-left,
    // y up); nothing while no window shows one.
    virtual std::optional<Rect> calibrationArea() const = 0;
};

}  // namespace velko
