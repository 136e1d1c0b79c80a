#pragma once

namespace velko {

// Whether the system may use a capture device; the raw values are the ones the logs show.
enum class CaptureAuthorizationStatus {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3
};

// The capabilities that the privacy permissions stand for. Linux asks no one for them: each answer
// is a probe of the capability itself, which never shows anything to the user.
class DeviceAccess {
public:
    virtual ~DeviceAccess() = default;

    // An X11 display whose root window can be read. Not under Wayland, where the root window of
    // the X server shows none of the native windows.
    virtual bool canCaptureScreen() = 0;
    // The display offers the XTest extension, which synthetic input needs.
    virtual bool canSynthesizeInput() = 0;
    // Authorized when the sound server's default input is a microphone (not the monitor of an
    // output) and a recording stream on it opens; denied when it is missing or does not open;
    // not determined while no sound server answers. Blocks while it asks the server.
    virtual CaptureAuthorizationStatus microphoneStatus() = 0;
    // Authorized when a video device opens (or is busy with another program); denied when there
    // is none, or none that this user may open.
    virtual CaptureAuthorizationStatus cameraStatus() = 0;
};

}  // namespace velko
