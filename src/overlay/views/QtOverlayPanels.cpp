/*
 * Makes the X11 panels: each one is a PanelWindow holding whatever view the content maker builds
 * for its kind. The main screen's rectangle is answered in bottom-left coordinates. The settings
 * window's screen-capture choice is recorded on that window itself.
 */
#include "overlay/views/QtOverlayPanels.h"

#include <QGuiApplication>
#include <QScreen>

#include "overlay/views/PanelWindow.h"
#include "overlay/views/ScreenCaptureChoice.h"
#include "platform/qt/ScreenGeometry.h"

namespace velko {

std::shared_ptr<OverlayPanel> QtOverlayPanels::makePanel(PanelKind kind) {
    // Before a maker is set, panels get null content, which their hasContent reports as false.
    return std::make_shared<PanelWindow>(kind, makeContent_ ? makeContent_(kind) : nullptr);
}

std::optional<Rect> QtOverlayPanels::mainScreen() const {
    const auto geometry = ScreenGeometry::primary();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!geometry || !screen) return std::nullopt;
    const QRectF r = geometry->toBottomLeft(screen->geometry());
    return Rect{{r.x(), r.y()}, {r.width(), r.height()}};
}

void QtOverlayPanels::setSettingsWindowVisibleInScreenCapture(bool visible) {
    screen_capture_choice::recordForWindowsTitled(screen_capture_choice::settingsWindowTitle,
                                                  visible);
}

}  // namespace velko
