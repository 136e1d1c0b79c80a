#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "hotkeys/AutomationAgent.h"
#include "hotkeys/GlobalShortcut.h"
#include "model/TipDisplay.h"
#include "platform/BackgroundJobs.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"

namespace velko::hotkeys {

// What the hot keys do to the floating panels.
class OverlayVisibility {
public:
    virtual ~OverlayVisibility() = default;
    virtual void hideAllWindows() = 0;
    virtual void showOverlay() = 0;
};

// What the hot keys ask of the application: its settings window and its Anthropic key check.
class ShortcutHost {
public:
    virtual ~ShortcutHost() = default;
    virtual void openSettingsWindow() = 0;
    virtual void validateAnthropicAPIKey() = 0;
};

// What each built-in hot key does: five for the user (show or hide the overlay, dismiss it,
// settings, two ways to ask the assistant), the rest developer keys; four of those run a test of
// the automation agent on a worker and show its outcome as a tip. Main loop only.
class ShortcutActions {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        NotificationCenter& notifications;
        UserDefaults& defaults;
        OverlayVisibility& overlay;
        TipDisplay& tips;  // the overlay's tips (displayTip)
        AutomationAgentFactory agents;
    };

    static constexpr Duration askAIGuard = std::chrono::seconds(1);

    explicit ShortcutActions(Dependencies dependencies);
    // Stops the automation tests under way and waits for them.
    ~ShortcutActions();
    ShortcutActions(const ShortcutActions&) = delete;
    ShortcutActions& operator=(const ShortcutActions&) = delete;

    // The application, once it is there; set once, by the composition root. Without it the keys
    // that need it fall back (⌘T asks over the bus).
    void setHost(ShortcutHost* host) { host_ = host; }

    void perform(GlobalShortcut shortcut);

    void toggleVisibility();
    void dismissCurrentTip();
    void showSettings();
    void askAIDetailedEnhanced();
    void askAISimpleEnhanced();
    void confirmSpeechToAI();
    void testGPT4();
    void validateAPIKey();
    void testClaudeSimple();
    void testClaudeIntegration();
    void testComputerControl();
    void testAggressiveClaudeExecution();

    bool isProcessingAskAI() const { return askAIGuard_.isActive(); }

    // Whether an automation test is under way; the tray offers to stop it meanwhile.
    const Published<bool>& automationRunning() const { return automationRunning_; }
    // Ends the automation tests under way at once: their waits and requests are cancelled, a
    // held mouse button is released and the hot keys come back. Escape during a run, the tray's
    // Stop Automation and Quit call it.
    void stopAutomation();

    // "1. first\n2. second": the steps of an automation, numbered from 1.
    static std::string numberedList(const std::vector<std::string>& steps);

private:
    struct AskAITexts;
    void askAI(const AskAITexts& texts);
    // A test of the agent on a worker; its outcome comes back to the main loop.
    void runAutomationTest(std::function<void(AutomationAgent&)> test,
                           std::function<void(const std::exception&)> failed);
    void postSmartPanelTip(std::string text, TipModel::TipType type,
                           std::optional<float> confidence, const char* source);
    void displayOverlayTip(std::string text, TipModel::TipType type, const char* source);
    TipModel makeTip(std::string text, TipModel::TipType type, const char* source) const;

    Dependencies deps_;
    ShortcutHost* host_ = nullptr;
    TimerHandle askAIGuard_;
    BackgroundJobs tests_;
    int runningTests_ = 0;  // main loop
    Published<bool> automationRunning_;
    Lifetime lifetime_;
};

}  // namespace velko::hotkeys
