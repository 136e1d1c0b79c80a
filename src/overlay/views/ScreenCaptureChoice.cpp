/*
 * Keeps the screen-capture choice as a dynamic Qt property on the window widget and reads it back,
 * defaulting to visible.
 */
#include "overlay/views/ScreenCaptureChoice.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace velko::screen_capture_choice {
namespace {

constexpr const char* kProperty = "velkoVisibleInScreenCapture";

}  // namespace

void record(QWidget& window, bool visible) {
    window.setProperty(kProperty, visible);
}

bool recorded(const QWidget& window) {
    const QVariant value = window.property(kProperty);
    // If the property was never set, the value is invalid, and the window counts as visible.
    return !value.isValid() || value.toBool();
}

void recordForWindowsTitled(const QString& title, bool visible) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowTitle() == title) record(*window, visible);
    }
}

}  // namespace velko::screen_capture_choice
