#pragma once

namespace velko {

// The overlay window manager as the permission walk uses it: the card lives in the overlay.
class OverlayWindowControl {
public:
    virtual ~OverlayWindowControl() = default;

    virtual bool hasOverlayWindow() const = 0;
    // Creates the panels that are missing and brings them to the front.
    virtual void showOverlay() = 0;
    // Interactive (takes clicks and keys) or click-through.
    virtual void setOverlayInteractive(bool interactive) = 0;
    virtual void ensureWindowsOnTop() = 0;
};

}  // namespace velko
