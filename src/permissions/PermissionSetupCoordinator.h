#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ErrorManager.h"
#include "model/PermissionType.h"
#include "permissions/OverlayWindowControl.h"
#include "permissions/PermissionsManager.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"

namespace velko {

// What the permission walk works with.
struct PermissionFlowServices {
    PermissionsManager& permissions;
    ErrorManager& errors;
    OverlayWindowControl& overlay;
    NotificationCenter& notifications;
    MainLoop& loop;
};

// Walks the user through the privacy permissions one at a time, in a fixed order: skips what is
// granted, shows a card before each request, offers the settings and a re-check after a refusal,
// re-checks when the user comes back from the settings, and at the end reports what is missing
// and calls the caller's completion. It draws nothing: it publishes the card's state and
// announces changes as "DisplayCustomPermissionPrompt", whose object is the coordinator.
//
// Main thread only; every continuation goes through the main loop.
class PermissionSetupCoordinator {
public:
    using Completion = std::function<void(bool allGranted)>;

    // Payload: the walk whose prompt is due.
    static constexpr Channel<PermissionSetupCoordinator*> displayPromptNotification{
        "DisplayCustomPermissionPrompt"};
    // Payload: the all-granted Boolean. Nothing observes it.
    static constexpr Channel<bool> flowCompletedNotification{"PermissionFlowCompleted"};

    // The walk's permissions, in the order they are asked for.
    static std::vector<PermissionType> defaultPermissionsToRequest() {
        return {PermissionType::accessibility, PermissionType::screenRecording,
                PermissionType::camera};
    }

    explicit PermissionSetupCoordinator(
        PermissionFlowServices services,
        std::vector<PermissionType> permissionsToRequest = defaultPermissionsToRequest());
    PermissionSetupCoordinator(const PermissionSetupCoordinator&) = delete;
    PermissionSetupCoordinator& operator=(const PermissionSetupCoordinator&) = delete;

    void startSequentialPermissionFlow(Completion completion);
    void processNextPermission();
    // The card's three buttons.
    void proceedWithSystemRequest();
    void openSettingsForCurrentPermission();
    void checkAgain();
    void handleAppDidBecomeActive();
    void advanceToNextPermission();
    void finishPermissionFlow();

    // Title, a blank line, body, and the tail for the first ask or for a refusal.
    static std::string composePromptMessage(PermissionType type, bool retry);

    // The card's state.
    const Published<bool>& isShowingPermissionPrompt() const { return isShowingPermissionPrompt_; }
    const Published<std::optional<PermissionType>>& currentPermissionTypeForPrompt() const {
        return currentPermissionTypeForPrompt_;
    }
    const Published<std::string>& promptMessage() const { return promptMessage_; }
    const Published<bool>& showSettingsButton() const { return showSettingsButton_; }
    const Published<bool>& showProceedButton() const { return showProceedButton_; }
    const Published<bool>& showRetryButton() const { return showRetryButton_; }

    const std::vector<PermissionType>& permissionsToRequest() const {
        return permissionsToRequest_;
    }
    size_t currentPermissionIndex() const { return currentPermissionIndex_; }
    bool appIsActivatingFromSettings() const { return appIsActivatingFromSettings_; }

private:
    void showPrePrompt(PermissionType type);
    void handleSystemRequestResult(bool granted, PermissionType type);
    void showStillDeniedPrompt(PermissionType type);
    // The refused card again, its message followed by `addition`.
    void showRetryMessage(PermissionType type, const std::string& addition);
    void dismissPermissionPrompt();
    void setShowingPermissionPrompt(bool showing);
    void updateOverlayForPrompt();
    void postDisplayPrompt();
    void report(const std::string& message, std::optional<std::string> suggestion,
                ErrorSeverity severity = ErrorSeverity::warning);
    void enqueue(MainLoop::Task task);

    PermissionFlowServices services_;
    const std::vector<PermissionType> permissionsToRequest_;
    size_t currentPermissionIndex_ = 0;
    Completion setupCompletionHandler_;
    Published<bool> isShowingPermissionPrompt_;
    Published<std::optional<PermissionType>> currentPermissionTypeForPrompt_;
    Published<std::string> promptMessage_;
    Published<bool> showSettingsButton_;
    Published<bool> showProceedButton_;
    Published<bool> showRetryButton_;
    bool appIsActivatingFromSettings_ = false;
    // A request is out: a second Proceed would ask again and, answered twice, skip a permission.
    bool requestPending_ = false;
    TimerHandle grantedDelay_;
    ObserverToken becameActive_;
    Lifetime lifetime_;
};

}  // namespace velko
