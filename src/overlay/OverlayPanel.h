#pragma once

#include <memory>
#include <optional>

#include "overlay/OverlayGeometry.h"

namespace velko {

// The panels the overlay window manager owns.
enum class PanelKind { overlay, toolbar, settingsMenu, welcome, debugGazeDot };

// The size each panel is created with.
constexpr Size panelCreationSize(PanelKind kind) {
    switch (kind) {
        case PanelKind::overlay: return {420, 160};
        case PanelKind::toolbar: return {580, 45};
        case PanelKind::settingsMenu: return {420, 200};
        // Wider than the overlay: each row holds a key's name ("Super+Shift+Enter") and what
        // it does on one line.
        case PanelKind::welcome: return {460, 140};
        case PanelKind::debugGazeDot: return {12, 12};
    }
    return {};
}

// A panel's view that keeps observers or timers into the panel's owners. The view itself may go
// after its panel (it may be handling the very event that ended the panel), so the panel tells it
// when it ends: from then on nothing reaches those owners through it, whichever of the parts is
// destroyed first.
class PanelContent {
public:
    virtual void panelEnded() = 0;

protected:
    ~PanelContent() = default;
};

// One floating panel: frameless, above ordinary windows, on every desktop, never activating the
// application. Frames are in bottom-left screen coordinates. Main thread only.
class OverlayPanel {
public:
    enum class Level { floating, screenSaver };

    virtual ~OverlayPanel() = default;

    // Whether hosting the panel's view gave it content; a panel without is a creation failure.
    virtual bool hasContent() const = 0;

    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;

    // Shown on screen (mapped), whatever its alpha.
    virtual bool isVisible() const = 0;
    // Shows the panel above the others without activating the application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // Closes the panel for good.
    virtual void close() = 0;

    virtual double alpha() const = 0;
    virtual void setAlpha(double alpha) = 0;
    // Starts a fade of `seconds` towards `alpha`; the manager runs what follows the fade on its
    // own timer, so the view only draws it.
    virtual void animateAlpha(double alpha, double seconds) = 0;

    virtual void setLevel(Level level) = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual bool ignoresMouseEvents() const = 0;
    // Keyboard focus: only the overlay takes it, and only while it is interactive.
    virtual void setAllowsKeyInput(bool allows) = 0;
    virtual bool allowsKeyInput() const = 0;
    virtual bool isKey() const = 0;
    virtual void makeKey() = 0;
    virtual void resignKey() = 0;

    // Whether screen capture may show the panel. X11 cannot keep a window out of another
    // program's capture, so the views record the choice and change nothing.
    virtual void setVisibleInScreenCapture(bool visible) = 0;
    virtual bool visibleInScreenCapture() const = 0;

    // Cards drawn opaque instead of as glass: a panel that must lie over another's text hides it
    // rather than let it read through between its own rows.
    virtual void setOpaque(bool opaque) = 0;
};

// Makes panels and answers what the screen is.
class OverlayPanelFactory {
public:
    virtual ~OverlayPanelFactory() = default;

    // A new panel of `kind` at its creation size, hosting its view, hidden.
    virtual std::shared_ptr<OverlayPanel> makePanel(PanelKind kind) = 0;
    // The main screen's whole frame, in bottom-left coordinates; nothing without a screen.
    virtual std::optional<Rect> mainScreen() const = 0;
    // Other windows of the application that follow the screen-sharing choice (the settings
    // window).
    virtual void setSettingsWindowVisibleInScreenCapture(bool visible) = 0;
};

}  // namespace velko
