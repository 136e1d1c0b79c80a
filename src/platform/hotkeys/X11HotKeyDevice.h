#pragma once

#include <memory>

#include "platform/MainLoop.h"
#include "platform/hotkeys/HotKeyDevice.h"

namespace velko {

// Hot keys as passive key grabs on the root window of the X server of $DISPLAY, on a connection
// of their own. Each combination is grabbed with and without NumLock and CapsLock, so that
// neither lock stops it. A thread waits for the connection to become readable and hands the
// reading to the main loop: every Xlib call of this device is made on the main loop.
class X11HotKeyDevice final : public HotKeyDevice {
public:
    explicit X11HotKeyDevice(MainLoop& loop);
    ~X11HotKeyDevice() override;
    X11HotKeyDevice(const X11HotKeyDevice&) = delete;
    X11HotKeyDevice& operator=(const X11HotKeyDevice&) = delete;

    int installHandler(PressHandler handler) override;
    int removeHandler() override;
    Registration registerHotKey(KeyCombination keys, HotKeyID id) override;
    int unregisterHotKey(Ref ref) override;

private:
    struct Connection;
    void drainLater();

    MainLoop& loop_;
    std::shared_ptr<Connection> connection_;
};

}  // namespace velko
