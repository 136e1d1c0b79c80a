#pragma once

#include <QPointer>
#include <vector>

#include "gaze/CalibrationWindows.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

namespace velko {

class CalibrationView;

// The calibration windows as Qt windows: each titled "Eye Tracking Calibration", its content
// 600 x 400 (grown to what the view needs), centred on the main screen; the user closes it.
class QtCalibrationWindows final : public CalibrationWindows {
public:
    QtCalibrationWindows(MainLoop& loop, NotificationCenter& notifications);
    ~QtCalibrationWindows() override;

    void showCalibrationWindow(CalibrationManager& manager) override;
    std::optional<Rect> calibrationArea() const override;

    // The newest window's view while it is open; null otherwise.
    CalibrationView* newestView() const;

private:
    MainLoop& loop_;
    NotificationCenter& notifications_;
    std::vector<QPointer<CalibrationView>> windows_;
};

}  // namespace velko
