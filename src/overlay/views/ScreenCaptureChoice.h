#pragma once

#include <QString>

class QWidget;

namespace velko::screen_capture_choice {

// Whether screen sharing may show an ordinary window of Velko (the settings window). X11 cannot
// keep a window out of another program's capture, so, as with the panels, the choice is kept on
// the window and changes nothing on screen.

// The one such window, found by its title.
inline constexpr const char* settingsWindowTitle = "Velko Settings";

void record(QWidget& window, bool visible);
// A window that never had a choice recorded is visible, as every X11 window is.
bool recorded(const QWidget& window);
// Records the choice on every top-level window whose title is exactly `title`.
void recordForWindowsTitled(const QString& title, bool visible);

}  // namespace velko::screen_capture_choice
