#pragma once

#include <QWidget>
#include <vector>

#include "gaze/CalibrationManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Subscription.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace velko {

class CalibrationArea;

// The calibration window's content: while the calibration is not complete, the title, the
// instruction, the 600 x 400 area with its grid and the target at the current point, the
// progress with "Point n of 9" and Cancel; once it is, the confirmation with Continue. Everything
// it shows comes from the manager.
class CalibrationView final : public QWidget {
public:
    CalibrationView(CalibrationManager& manager, MainLoop& loop, NotificationCenter& notifications,
                    QWidget* parent = nullptr);
    ~CalibrationView() override;

    // The calibration area, for its place on the screen.
    QWidget& area() const;
    // The target's offset from the area's centre (y down), as drawn now.
    QPointF targetOffset() const;

private:
    QWidget* makeCalibrationScreen();
    QWidget* makeCompletionScreen();
    void update();

    CalibrationManager& manager_;
    NotificationCenter& notifications_;
    CalibrationArea* area_ = nullptr;
    QWidget* calibrationScreen_ = nullptr;
    QWidget* completionScreen_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* count_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace velko
