/*
 * Opens each calibration view in its own top-level window, deleted when closed, and tracks them
 * with QPointer, so a closed window's entry turns null. newestView returns the most recently
 * opened window still open. calibrationArea maps that view's area to global coordinates and flips
 * it to the main screen's bottom-left, y-up frame used by gaze points.
 */
#include "gaze/views/QtCalibrationWindows.h"

#include "gaze/views/CalibrationView.h"
#include "platform/qt/ScreenGeometry.h"

namespace velko {

QtCalibrationWindows::QtCalibrationWindows(MainLoop& loop, NotificationCenter& notifications)
    : loop_(loop), notifications_(notifications) {}

QtCalibrationWindows::~QtCalibrationWindows() {
    // Windows still open are deleted; a closed window's pointer is null, and deleting null does
    // nothing.
    for (const auto& window : windows_) delete window.data();
}

void QtCalibrationWindows::showCalibrationWindow(CalibrationManager& manager) {
    auto* window = new CalibrationView(manager, loop_, notifications_);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle("Eye Tracking Calibration");
    const Size size = CalibrationManager::calibrationScreenSize;
    window->resize(static_cast<int>(size.width), static_cast<int>(size.height));
    // adjustSize after resize lets the window grow to what its layout needs.
    window->adjustSize();
    // The window is centred on the visible frame only when a primary screen is known; otherwise it
    // keeps its default place.
    if (const auto geometry = ScreenGeometry::primary()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(geometry->visibleFrame().center().toPoint());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
    // Closed entries are pruned before each add, so the list does not grow with windows already
    // gone.
    std::erase_if(windows_, [](const auto& open) { return open.isNull(); });
    windows_.emplace_back(window);
}

CalibrationView* QtCalibrationWindows::newestView() const {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if (!it->isNull()) return it->data();
    }
    return nullptr;
}

std::optional<Rect> QtCalibrationWindows::calibrationArea() const {
    const CalibrationView* view = newestView();
    const auto geometry = ScreenGeometry::primary();
    if (!view || !geometry) return std::nullopt;
    const QWidget& area = view->area();
    // The rectangle starts at the area's top-left in global coordinates, then is flipped so that
    // it matches the gaze points.
    const QRectF onScreen(area.mapToGlobal(QPoint(0, 0)), area.size());
    const QRectF flipped = geometry->toBottomLeft(onScreen);
    return Rect{{flipped.x(), flipped.y()}, {flipped.width(), flipped.height()}};
}

}  // namespace velko
