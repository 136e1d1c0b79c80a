#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/screen/ScreenBitmap.h"

namespace velko {

// One monitor of the desktop.
struct Monitor {
    std::string name;
    PixelRect frame;
    bool primary = false;
};

// Why a grab gave no picture.
class ScreenGrabError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the pixels of the desktop. Both calls may be made from any thread, each on a display
// connection of that thread's own; neither touches the main loop.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The monitors that can be read now; empty when there is no readable display.
    virtual std::vector<Monitor> monitors() = 0;
    // The pixels of `area` at their own size, without the pointer. Throws ScreenGrabError.
    virtual ScreenBitmap grab(const PixelRect& area) = 0;
};

// The main monitor: the primary one, else the first; none when the list is empty.
const Monitor* mainMonitor(const std::vector<Monitor>& monitors);

}  // namespace velko
