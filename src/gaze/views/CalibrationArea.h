#pragma once

#include <QPointF>
#include <QWidget>

#include "platform/MainLoop.h"

namespace velko {

// The 600 x 400 calibration area: a faint grid whose lines cross at the nine targets, and the
// pulsing target dot, which moves to a new point over 0.5 s (timed on the main loop).
class CalibrationArea final : public QWidget {
public:
    static constexpr double moveSeconds = 0.5;

    explicit CalibrationArea(MainLoop& loop, QWidget* parent = nullptr);

    // Shows the target of point k (0...8), or none for k of 9 or more.
    void showPoint(int k);
    // The target's offset from the centre (y down) as drawn now.
    QPointF targetOffset() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QPointF offsetOf(int k);
    void step();

    MainLoop& loop_;
    int point_ = -1;
    QPointF from_;
    QPointF to_;
    TimePoint moveStart_;
    TimerHandle animation_;
};

}  // namespace velko
