#pragma once

#include <chrono>

#include "platform/FunctionRef.h"

class QWidget;

namespace velko::test {

// Creates the process's QApplication once, named after the test executable. Under scripts/test
// the windows go to its Xvfb screen (1920 x 1080); without a display, off screen.
void ensureQtApplication();

// Runs Qt's events until `condition` holds or `limit` of real time passes (the X server answers
// in real time; stretched in sanitizer builds, support/RealTimeLimit.h); answers whether it held.
bool processQtEventsUntil(FunctionRef<bool()> condition,
                          std::chrono::milliseconds limit = std::chrono::seconds(3));
// Runs Qt's events for `duration` of real time.
void processQtEventsFor(std::chrono::milliseconds duration);

// A left click through the X server (XTest, as a person's click arrives) in the middle of
// `target`, once its window is the one on top there; answers whether it clicked. Tests running
// side by side share the screen's one pointer: the click takes it for itself meanwhile.
bool clickOnScreen(QWidget& target);

// Holds the screen's one pointer (and so the keyboard of the popups it opens) for this process
// while it lives; tests that drive the screen with xdotool take it, one at a time.
class PointerLock {
public:
    PointerLock();
    ~PointerLock();
    PointerLock(const PointerLock&) = delete;
    PointerLock& operator=(const PointerLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace velko::test
