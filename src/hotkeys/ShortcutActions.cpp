/*
 * Carries out each built-in hot key on the main loop. `perform` first checks the notice table,
 * where a matching key only prints its trigger and notice lines; otherwise it looks the key up in
 * a table of member functions, and a key in neither table does nothing here. The user's keys flip
 * the tips-visible setting, post overlay and panel notifications, or open settings through the
 * host. Both Ask AI keys share a one-second guard timer and then either confirm waiting speech or
 * open Spotlight Search. ⌘T posts its work to the loop and checks for the host only when that task
 * runs.
 */
#include "hotkeys/ShortcutActions.h"

#include <map>

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "hotkeys/HotKeyNotifications.h"
#include "overlay/OverlayNotifications.h"
#include "panel/ListeningOverlay.h"
#include "platform/Log.h"
#include "platform/MainLoopAffinity.h"
#include "platform/text/Text.h"

namespace velko::hotkeys {

namespace {

// The keys whose tests are gone: a trigger line and a notice.
struct NoticeRow {
    GlobalShortcut shortcut;
    const char* trigger;
    const char* notice;
};

// Ten rows, each searched in order by `printNotice`; a key appearing twice would only ever print
// its first row.
constexpr NoticeRow kNoticeRows[] = {
    {GlobalShortcut::testNetwork, "ACTION: Test Network (⌘N) triggered.",
     "ℹ️ Network connectivity test methods removed for production"},
    {GlobalShortcut::testBasicPanel, "ACTION: Test Basic Panel (⌘1) triggered.",
     "ℹ️ Smart Panel test methods removed for production"},
    {GlobalShortcut::testPanelHistory, "ACTION: Test Panel History (⌘2) triggered.",
     "ℹ️ Smart Panel history test methods removed for production"},
    {GlobalShortcut::testTipTypes, "ACTION: Test Tip Types (⌘3) triggered.",
     "ℹ️ Smart Panel tip types test methods removed for production"},
    {GlobalShortcut::testPersistence, "ACTION: Test Panel Persistence (⌘4) triggered.",
     "ℹ️ Smart Panel persistence test methods removed for production"},
    {GlobalShortcut::testAskAI, "ACTION: Test Ask AI Integration (⌘5) triggered.",
     "ℹ️ Ask AI integration test methods removed for production"},
    {GlobalShortcut::testSpeechToText, "ACTION: Test Speech-to-Text (⌘6) triggered.",
     "ℹ️ Speech-to-Text test methods removed for production"},
    {GlobalShortcut::testMicrophone, "ACTION: Test Microphone (⌘7) triggered.",
     "ℹ️ Microphone access test methods removed for production"},
    {GlobalShortcut::testCalendarComplete, "ACTION: Test Calendar Complete (⌘C) triggered.",
     "ℹ️ Calendar automation test methods removed for production"},
    {GlobalShortcut::testFixedAutomation, "ACTION: Test Fixed Automation (⌘F) triggered.",
     "ℹ️ Fixed calendar automation test methods removed for production"},
};

// Returns true on a match so that `perform` stops there and never reaches the action table for
// that key.
bool printNotice(GlobalShortcut shortcut) {
    for (const auto& row : kNoticeRows) {
        if (row.shortcut != shortcut) continue;
        Log::print(row.trigger);
        Log::print(row.notice);
        return true;
    }
    return false;
}

}  // namespace

struct ShortcutActions::AskAITexts {
    const char* first;
    const char* waiting;
    const char* nothingWaiting;
    bool smartMode;
};

// `automationRunning_` is built from `deps_.loop`, which works only because `deps_` is declared
// before it in the class and is therefore initialised first.
ShortcutActions::ShortcutActions(Dependencies dependencies)
    : deps_(std::move(dependencies)), automationRunning_(false, deps_.loop) {}

// Cancelling comes before waiting, so the wait is for tests that have already been asked to end
// rather than for their full run.
ShortcutActions::~ShortcutActions() {
    tests_.cancelAll();
    tests_.waitUntilDone();
}

void ShortcutActions::perform(GlobalShortcut shortcut) {
    // Every action below touches settings, notifications and timers, so the call must already be
    // on the main loop.
    VELKO_ASSERT_MAIN_LOOP(deps_.loop);
    if (printNotice(shortcut)) return;
    using Action = void (ShortcutActions::*)();
    // Built once on the first call and shared by every instance; the member pointers are invoked
    // on `this`, so one table serves any object.
    static const std::map<GlobalShortcut, Action> actions{
        {GlobalShortcut::toggleVisibility, &ShortcutActions::toggleVisibility},
        {GlobalShortcut::dismissCurrentTip, &ShortcutActions::dismissCurrentTip},
        {GlobalShortcut::showSettings, &ShortcutActions::showSettings},
        {GlobalShortcut::askAIDetailed, &ShortcutActions::askAIDetailedEnhanced},
        {GlobalShortcut::askAISimple, &ShortcutActions::askAISimpleEnhanced},
        {GlobalShortcut::testGPT4, &ShortcutActions::testGPT4},
        {GlobalShortcut::testClaudeSimple, &ShortcutActions::testClaudeSimple},
        {GlobalShortcut::testClaudeIntegration, &ShortcutActions::testClaudeIntegration},
        {GlobalShortcut::validateAPIKey, &ShortcutActions::validateAPIKey},
        {GlobalShortcut::testComputerControl, &ShortcutActions::testComputerControl},
        {GlobalShortcut::testAggressiveClaudeExecution,
         &ShortcutActions::testAggressiveClaudeExecution},
    };
    // A key in neither table, such as one without a row here, returns silently.
    if (const auto it = actions.find(shortcut); it != actions.end()) (this->*(it->second))();
}

// --- The user's keys ----------------------------------------------------------------------------

void ShortcutActions::toggleVisibility() {
    Log::print("ACTION: Toggle Visibility (⌘/) triggered.");
    // The old value is read before it is flipped, so it decides the branch: visible means hide and
    // dismiss, hidden means show.
    const bool wasVisible = deps_.defaults.boolValue(settings::tipsVisible.key);
    deps_.defaults.set(settings::tipsVisible, !wasVisible);
    if (wasVisible) {
        Log::print("ACTION: Tips were visible, now hiding overlay.");
        deps_.overlay.hideAllWindows();
        // Hiding also dismisses the current tip; showing only brings the overlay back.
        deps_.notifications.post(overlay_notifications::dismissCurrentTip);
        return;
    }
    Log::print("ACTION: Tips were hidden, now showing overlay.");
    deps_.overlay.showOverlay();
}

// Posts three notifications in this order: the tip, then the Smart Panel, then Spotlight Search.
void ShortcutActions::dismissCurrentTip() {
    Log::print("ACTION: Dismiss All/Panel (⌘R) triggered.");
    deps_.notifications.post(overlay_notifications::dismissCurrentTip);
    deps_.notifications.post(panel_notifications::hideSmartPanel);
    deps_.notifications.post(panel_notifications::hideSpotlightSearch);
}

void ShortcutActions::showSettings() {
    Log::print("ACTION: Show Settings (⌘S) triggered.");
    // Without a host the key only logs its trigger line.
    if (host_) host_->openSettingsWindow();
}

void ShortcutActions::askAIDetailedEnhanced() {
    static constexpr AskAITexts texts{
        "🧠 [ASK AI] ⌘⇧↩ pressed - Showing Spotlight Search with Smart Mode enabled...",
        "🎤 [ASK AI] Speech detected and waiting -> Sending to OpenAI with Smart Mode",
        "🧠 [ASK AI] No speech waiting -> Showing Spotlight Search with Smart Mode", true};
    askAI(texts);
}

void ShortcutActions::askAISimpleEnhanced() {
    static constexpr AskAITexts texts{
        "🔍 [ASK AI] ⌘↩ pressed - checking speech state...",
        "🎤 [ASK AI] Speech detected and waiting -> Sending to OpenAI",
        "🔍 [ASK AI] No speech waiting -> Showing Spotlight Search interface (default mode)", false};
    askAI(texts);
}

// Both Ask AI keys share one guard: a second press within a second only prints its first line.
void ShortcutActions::askAI(const AskAITexts& texts) {
    Log::print(texts.first);
    // The guard is active while its one-shot timer is pending, and the timer's empty body means
    // its only job is to mark that window. A press at 0 s proceeds and arms the timer until 1 s; a
    // press at 0.4 s prints its first line and returns; a press at 1.2 s proceeds again.
    if (askAIGuard_.isActive()) return;
    askAIGuard_ = deps_.loop.scheduleOnce(askAIGuard, [] {});
    // A question is waiting when the card stored its text, even an empty one.
    const bool awaiting = deps_.defaults.get(settings::awaitingSpeechConfirmation);
    // `has_value` is checked rather than the contents, so a stored empty string still counts as
    // text.
    const bool hasText = deps_.defaults.stringValue(settings::detectedSpeechText.key).has_value();
    // Both the confirmation flag and stored text are needed; either one alone falls through to
    // Spotlight Search.
    if (awaiting && hasText) {
        Log::print(texts.waiting);
        deps_.notifications.post(overlay_notifications::confirmSpeechToAI);
        return;
    }
    Log::print(texts.nothingWaiting);
    // `smartMode` is the only thing the two Ask AI keys send differently in this branch.
    deps_.notifications.post(overlay_notifications::showSpotlightSearch,
                             SpotlightRequest{texts.smartMode});
}

// Posts the same notification as the waiting-speech branch of `askAI`, but without that method's
// guard or its check of the settings.
void ShortcutActions::confirmSpeechToAI() {
    Log::print("ACTION: Confirm Speech to AI (⌘↩) triggered.");
    deps_.notifications.post(overlay_notifications::confirmSpeechToAI);
}

// --- Developer keys -----------------------------------------------------------------------------

void ShortcutActions::testGPT4() {
    Log::print("ACTION: Test GPT-4 (⌘T) triggered.");
    // The work runs later on the loop, wrapped by `lifetime_.guard`, so `host_` is read when the
    // task runs rather than at the key press.
    deps_.loop.post(lifetime_.guard([this] {
        if (host_) {
            Log::print("✅ Got AppDelegate via NSApplication.shared.delegate");
            Log::print("ℹ️ GPT-4 test methods removed for production");
            return;
        }
        Log::print("❌ Could not access AppDelegate directly, using notification approach");
        // Without a host the request goes out on the notification bus instead.
        deps_.notifications.post(testGPT4Request);
    }));
}

void ShortcutActions::validateAPIKey() {
    Log::print("ACTION: Validate API Key (⌘0) triggered.");
    // Without a host it logs and returns, with no fallback.
    if (!host_) {
        Log::print("❌ Could not access AppDelegate for API validation");
        return;
    }
    host_->validateAnthropicAPIKey();
}

}  // namespace velko::hotkeys
