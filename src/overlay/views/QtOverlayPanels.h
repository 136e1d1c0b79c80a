#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "overlay/OverlayPanel.h"
#include "overlay/OverlayWindowManager.h"

namespace velko {

// The panels of the X11 desktop: each a PanelWindow hosting the view its kind shows.
class QtOverlayPanels final : public OverlayPanelFactory {
public:
    using ContentMaker = std::function<std::unique_ptr<QWidget>(PanelKind)>;

    // The views need the window manager, which needs the panels: the maker comes after both.
    void setContentMaker(ContentMaker maker) { makeContent_ = std::move(maker); }

    std::shared_ptr<OverlayPanel> makePanel(PanelKind kind) override;
    std::optional<Rect> mainScreen() const override;
    // X11 cannot keep a window out of another program's screen capture: the choice is kept by
    // each panel, and by the settings window, and changes nothing on screen.
    void setSettingsWindowVisibleInScreenCapture(bool visible) override;

private:
    ContentMaker makeContent_;
};

}  // namespace velko
