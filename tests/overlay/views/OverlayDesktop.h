#pragma once

#include <QRect>
#include <memory>
#include <string>

#include "platform/FunctionRef.h"
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

namespace velko::test {

// A private X display with a compositor, on which this process's QApplication runs. Its screen is
// 1440 x 900 points (times QT_SCALE_FACTOR in pixels), the one the placement rules are written
// for, unless a test chooses another up to 1920 x 1080. Made once, before the first Qt window,
// and kept until the process ends.
class OverlayDesktop {
public:
    static OverlayDesktop& instance();
    // The one QApplication of the process, on this desktop.
    static void ensureApplication();

    // The screen Qt sees from now on: a RandR monitor of `points` at the top left of the display,
    // as a laptop's. Waits until the application has it.
    void useScreen(QSize points);
    static constexpr QSize usualScreen{1440, 900};

    // X11 requests from outside Qt: what another client sees of our windows.
    // The window's frame on the screen, in Qt's logical pixels.
    QRect frameOf(unsigned long window) const;
    // Whether `upper` is stacked above `lower`.
    bool isAbove(unsigned long upper, unsigned long lower) const;
    // Left click with XTest at a point in logical pixels.
    void click(QPoint point) const;
    unsigned long focusedWindow() const;
    // A plain window of another client, mapped, raised and given the keyboard focus.
    unsigned long openOtherWindow(QRect frame) const;
    void closeOtherWindow(unsigned long window) const;
    // Whether a button press reached `window` since the last call.
    bool takeClick(unsigned long window) const;
    // Saves the screen to `file` (PNG).
    void screenshot(const std::string& file) const;
    double scale() const { return scale_; }

private:
    OverlayDesktop();
    std::string display_;
    double scale_ = 1;
    QSize screen_ = usualScreen;
    TemporaryFolder logs_;
    std::unique_ptr<ChildProcess> xvfb_;
    std::unique_ptr<ChildProcess> compositor_;
    void* connection_ = nullptr;
};

// Runs Qt's loop (and with it the main loop's work) until `condition` holds or the real-time
// limit passes: the windows, the sound server and the recogniser answer in real time.
bool settle(FunctionRef<bool()> condition, int milliseconds = 5000);
void settleFor(int milliseconds);

// The one QApplication of the process, on the private desktop.
void ensureApplication();

}  // namespace velko::test
