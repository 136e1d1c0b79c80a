/*
 * Scripted screen grabber for tests: the setters swap the scripted state under the same mutex that
 * grab holds, so a test may change it while other threads grab. Each grab copies the part of the
 * desktop bitmap that overlaps the area, leaving the rest of the result as ScreenBitmap
 * constructed it.
 */
#include "platform/screen/TestScreenGrabber.h"

#include <algorithm>

namespace velko {

void TestScreenGrabber::setMonitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

void TestScreenGrabber::setDesktop(ScreenBitmap desktop) {
    std::lock_guard lock(mutex_);
    desktop_ = std::move(desktop);
}

void TestScreenGrabber::failGrabsWith(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(reason);
}

int TestScreenGrabber::grabCount() const {
    std::lock_guard lock(mutex_);
    return grabs_;
}

std::vector<Monitor> TestScreenGrabber::monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}

ScreenBitmap TestScreenGrabber::grab(const PixelRect& area) {
    std::lock_guard lock(mutex_);
    // Counted before the failure checks, so grabs that throw are counted too.
    ++grabs_;
    if (failure_) throw ScreenGrabError(*failure_);
    if (monitors_.empty()) throw ScreenGrabError("no display to capture");
    ScreenBitmap bitmap(area.width, area.height);
    for (int y = 0; y < area.height; ++y) {
        const int sourceY = area.y + y;
        if (sourceY < 0 || sourceY >= desktop_.height) continue;
        // Clamping keeps the copy inside the desktop: for area x -10 and width 30 on a desktop 100
        // wide, left is 0 and right is 20, so 20 pixels land at column 10 of the result.
        const int left = std::clamp(area.x, 0, desktop_.width);
        const int right = std::clamp(area.x + area.width, 0, desktop_.width);
        if (right <= left) continue;
        std::copy_n(desktop_.rgb.begin() + (std::size_t(sourceY) * desktop_.width + left) * 3,
                    std::size_t(right - left) * 3,
                    bitmap.rgb.begin() + (std::size_t(y) * area.width + (left - area.x)) * 3);
    }
    return bitmap;
}

}  // namespace velko
