#pragma once

#include <string_view>

namespace velko {

// What an explicit sign-out asks of the rest of the application, each behind a small interface
// that the owning subsystem fills. A seam left empty has nothing to close.

// The overlay panels (toolbar, overlay, settings menu).
class OverlayControl {
public:
    virtual ~OverlayControl() = default;
    virtual void hideAllWindows() = 0;
};

// The microphone monitor that Listen starts.
class AudioMonitorControl {
public:
    virtual ~AudioMonitorControl() = default;
    virtual bool isManuallyStarted() const = 0;
    virtual bool isEngineRunning() const = 0;
    virtual void stopMonitoring() = 0;
};

// The application's ordinary windows.
class ApplicationWindows {
public:
    virtual ~ApplicationWindows() = default;
    // Closes every window whose title contains `fragment` (case-sensitive).
    virtual void closeWindowsWithTitleContaining(std::string_view fragment) = 0;
};

struct SignOutSeams {
    OverlayControl* overlay = nullptr;
    AudioMonitorControl* audioMonitor = nullptr;
    ApplicationWindows* windows = nullptr;
};

}  // namespace velko
