#pragma once

#include "platform/screen/ScreenGrabber.h"

namespace velko {

// The X server of $DISPLAY: RandR monitors, and grabs through shared memory (XShm), falling back
// to a plain XGetImage where the server cannot share memory with us. Each thread that calls it
// gets an X connection of its own, kept until the thread ends (or $DISPLAY changes); a grab's
// shared memory goes with the grab.
class X11ScreenGrabber final : public ScreenGrabber {
public:
    X11ScreenGrabber();

    std::vector<Monitor> monitors() override;
    ScreenBitmap grab(const PixelRect& area) override;
};

}  // namespace velko
