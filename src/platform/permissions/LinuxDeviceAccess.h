#pragma once

#include <filesystem>

#include "platform/permissions/DeviceAccess.h"

namespace velko {

// The probes on this machine: the X server of DISPLAY (through XCB, which reports a failed
// request in its reply rather than through a process-wide error handler that Qt's own connection
// would share), the sound server, and the video devices under `deviceFolder`.
class LinuxDeviceAccess final : public DeviceAccess {
public:
    explicit LinuxDeviceAccess(std::filesystem::path deviceFolder = "/dev");

    bool canCaptureScreen() override;
    bool canSynthesizeInput() override;
    CaptureAuthorizationStatus microphoneStatus() override;
    CaptureAuthorizationStatus cameraStatus() override;

    // Whether the session is a Wayland one (WAYLAND_DISPLAY, or XDG_SESSION_TYPE "wayland").
    static bool isWaylandSession();

private:
    const std::filesystem::path deviceFolder_;
};

}  // namespace velko
