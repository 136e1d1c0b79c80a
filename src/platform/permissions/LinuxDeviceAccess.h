#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/permissions/DeviceAccess.h"

namespace velko {

// The probes on this machine: the X server of DISPLAY (through XCB, which reports a failed
// request in its reply rather than through a process-wide error handler that Qt's own connection
// would share), the sound server, and the video devices under `deviceFolder`. Thread-safe.
//
// The connection to the X server is kept between probes: setting one up can take the server far
// longer than the probe itself (half a second on Xvfb). It is made again when it broke or DISPLAY
// names another display.
class LinuxDeviceAccess final : public DeviceAccess {
public:
    explicit LinuxDeviceAccess(std::filesystem::path deviceFolder = "/dev");
    ~LinuxDeviceAccess() override;

    bool canCaptureScreen() override;
    bool canSynthesizeInput() override;
    CaptureAuthorizationStatus microphoneStatus() override;
    CaptureAuthorizationStatus cameraStatus() override;

    // Whether the session is a Wayland one (WAYLAND_DISPLAY, or XDG_SESSION_TYPE "wayland").
    static bool isWaylandSession();

private:
    struct Display;
    // The display of DISPLAY, connected; null when it cannot be reached. Call with mutex_ held.
    Display* display();

    const std::filesystem::path deviceFolder_;
    std::mutex mutex_;
    std::unique_ptr<Display> display_;
};

}  // namespace velko
