/*
 * Draws the calibration area and moves its target between points on a timer of the main loop.
 * showPoint records the new point, sets the start and end offsets of the move and starts a
 * repeating step of about 16 ms. step asks for a repaint until 0.5 s have passed. paintEvent draws
 * the grid and places the target through targetOffset, which derives its position from the clock,
 * not from a count of frames. The halo pulses with wall-clock time at each repaint.
 */
#include "gaze/views/CalibrationArea.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "gaze/CalibrationManager.h"

namespace velko {
namespace {

constexpr Duration animationFrame = std::chrono::milliseconds(16);

// A quadratic ease that meets itself at 0.5: t 0.25 gives 0.125, 0.5 gives 0.5, and 0.75 gives
// 0.875.
double easeInOut(double t) {
    return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

}  // namespace

CalibrationArea::CalibrationArea(MainLoop& loop, QWidget* parent) : QWidget(parent), loop_(loop) {
    const Size size = CalibrationManager::calibrationScreenSize;
    setFixedSize(static_cast<int>(size.width), static_cast<int>(size.height));
}

// The target's offset from the centre: the grid crossing of its column and row, row 0 at the top.
QPointF CalibrationArea::offsetOf(int k) {
    const Point target = CalibrationManager::targetInArea(k);
    const Size size = CalibrationManager::calibrationScreenSize;
    return {target.x - size.width / 2, target.y - size.height / 2};
}

void CalibrationArea::showPoint(int k) {
    // Showing the point already shown does not restart its move.
    if (k == point_) return;
    // When no target was showing, as before the first point or after the last, the target appears
    // in place: from and to are the same.
    const bool first = point_ < 0 || point_ >= CalibrationManager::calibrationPoints;
    point_ = k;
    // Point 9 or beyond stops the move and repaints, so only the grid is left.
    if (k >= CalibrationManager::calibrationPoints) {
        animation_.cancel();
        QWidget::update();
        return;
    }
    // During a move, the new move starts where the target is drawn now, not at the old target.
    from_ = first ? offsetOf(k) : targetOffset();
    to_ = offsetOf(k);
    moveStart_ = loop_.clock().now();
    animation_ = loop_.scheduleRepeating(animationFrame, [this] { step(); });
    // Runs one step at once, so the first repaint does not wait for the timer.
    step();
}

QPointF CalibrationArea::targetOffset() const {
    // At 0.25 s into a move, t is 0.5 and the target is halfway; a clock reading before moveStart_
    // is treated as 0.
    const double t = toSeconds(loop_.clock().now() - moveStart_) / moveSeconds;
    return t >= 1.0 ? to_ : from_ + (to_ - from_) * easeInOut(std::max(t, 0.0));
}

// Each frame of the move redraws the target where the clock says it is.
void CalibrationArea::step() {
    // The timer stops once the move's time is up, but this last repaint still draws the target at
    // its end.
    if (loop_.clock().now() - moveStart_ >= seconds(moveSeconds)) animation_.cancel();
    QWidget::update();
}

void CalibrationArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A half-pixel inset puts the 1-pixel border on pixel centres.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 8, 8);
    painter.fillPath(shape, QColor::fromRgbF(0.5, 0.5, 0.5, 0.1));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.2), 1));
    painter.drawPath(shape);
    const QColor grid = QColor::fromRgbF(1, 1, 1, 0.1);
    // Lines at each quarter: at 600 x 400, x is 150, 300 and 450 and y is 100, 200 and 300, so
    // they cross at nine points.
    for (int i = 1; i <= 3; ++i) {
        painter.fillRect(QRectF(width() / 4.0 * i - 0.5, 0, 1, height()), grid);
        painter.fillRect(QRectF(0, height() / 4.0 * i - 0.5, width(), 1), grid);
    }
    if (point_ < 0 || point_ >= CalibrationManager::calibrationPoints) return;
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + targetOffset();
    const double seconds = toSeconds(loop_.clock().wallNow().time_since_epoch());
    // Scale runs from 0.7 to 1.3 with a one-second period, so the halo's radius is between 10.5
    // and 19.5.
    const double scale = 1 + 0.3 * std::sin(2 * std::numbers::pi * seconds);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0.48, 1, 0.3));
    painter.drawEllipse(centre, 15 * scale, 15 * scale);
    painter.setBrush(QColor::fromRgbF(0, 0.48, 1, 1));
    painter.drawEllipse(centre, 8, 8);
}

}  // namespace velko
