#pragma once

#include <QRect>
#include <memory>
#include <string>

#include "platform/FunctionRef.h"
#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

namespace velko::test {

// A private X display of 1440 x 900 points (times QT_SCALE_FACTOR in pixels) with a compositor,
// on which this process's QApplication runs: the placement rules are checked on the screen they
// are written for. Made once, before the first Qt window, and kept until the process ends.
class OverlayDesktop {
public:
    static OverlayDesktop& instance();
    // The one QApplication of the process, on this desktop.
    static void ensureApplication();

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
    // Saves the whole screen to `file` (PNG).
    void screenshot(const std::string& file) const;
    double scale() const { return scale_; }

private:
    OverlayDesktop();
    std::string display_;
    double scale_ = 1;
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
