#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "accounts/AuthenticationState.h"
#include "overlay/OverlayPanel.h"
#include "overlay/OverlayRootState.h"
#include "overlay/OverlayWindowManager.h"
#include "overlay/ToolbarListeningFlow.h"
#include "platform/UrlOpener.h"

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

// The views of the panels, as the application shows them.
struct OverlayViews {
    OverlayWindowManager& manager;
    ToolbarListeningFlow& flow;
    const Published<AuthenticationState>& authState;
    NotificationCenter& notifications;
    UserDefaults& defaults;
    UrlOpener& urls;
    MainLoop& loop;
    // The permission walk whose card the overlay shows; may be missing.
    PermissionSetupCoordinator* permissions = nullptr;
    // What the smart panel reads of the services around it.
    SmartPanelServices smartPanel = {};
    // What answers a question spoken to the voice-question card.
    VoiceQuestionAnswering* voiceQuestions = nullptr;
    // Makes the "Ask about your screen" panel at each opening.
    std::function<QWidget*(bool smartMode, QWidget* parent)> questionPanel = {};

    // `signOut` and `quit` are the settings menu's Log Out and Quit; without them Log Out does
    // nothing and Quit ends Qt's loop at once.
    QtOverlayPanels::ContentMaker contentMaker(std::function<void()> signOut = {},
                                               std::function<void()> quit = {});
};

}  // namespace velko
