#pragma once

#include <functional>

#include "accounts/AuthenticationState.h"
#include "overlay/OverlayWindowManager.h"
#include "overlay/ToolbarListeningFlow.h"
#include "overlay/views/QtOverlayPanels.h"
#include "panel/OverlayRootState.h"
#include "platform/UrlOpener.h"

namespace velko {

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
