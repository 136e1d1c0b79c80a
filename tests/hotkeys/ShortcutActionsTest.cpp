/*
 * Drives the shortcut actions through recording fakes for the overlay, tip display and host, plus
 * a scripted automation agent. Notification observers record what is posted. Each built-in
 * shortcut goes through perform, which is also wired as the key manager's built-in action. The
 * tests then check the posted notifications, the stored defaults, the log and the tips shown.
 * Observers deliver on the test loop, and agent runs go through the pool, so tests turn the loop,
 * or wait on it, before checking.
 */
#include "hotkeys/ShortcutActions.h"

#include <gtest/gtest.h>

#include "platform/Json.h"

#include <any>
#include <map>

#include "hotkeys/HotKeyNotifications.h"
#include "overlay/OverlayNotifications.h"
#include "platform/FunctionRef.h"
#include "platform/hotkeys/TestHotKeyDevice.h"
#include "support/TestEnvironment.h"

using namespace std::chrono_literals;

namespace velko::hotkeys {
namespace {

// Logs each visibility call in order as "hide" or "show".
struct RecordingOverlay final : OverlayVisibility {
    void hideAllWindows() override { calls.push_back("hide"); }
    void showOverlay() override { calls.push_back("show"); }
    std::vector<std::string> calls;
};

struct RecordingTips final : TipDisplay {
    void displayTip(const TipModel& tip) override { shown.push_back(tip); }
    std::vector<TipModel> shown;
};

// Counts how often the settings window was opened and the key validated.
struct RecordingHost final : ShortcutHost {
    void openSettingsWindow() override { ++settings; }
    void validateAnthropicAPIKey() override { ++validations; }
    int settings = 0;
    int validations = 0;
};

// An agent that answers, or fails, as told, for the tips' texts.
struct ScriptedAgent final : AutomationAgent {
    ClaudeAutomationResponse executeAutomation(const std::string&, const std::string&) override {
        return answer();
    }
    ClaudeAutomationResponse runAgentLoop(const std::string&) override { return answer(); }
    std::string testSimpleClick() override {
        // This failure carries its own error code, 3001, unlike the 1001 that answer throws.
        if (failure) throw AutomationError(3001, *failure);
        return "Clicked at (640, 400)";
    }
    // A set failure takes precedence: it is thrown and the scripted response is never returned.
    ClaudeAutomationResponse answer() const {
        if (failure) throw AutomationError(1001, *failure);
        return response;
    }
    ClaudeAutomationResponse response;
    std::optional<std::string> failure;
};

struct ShortcutActionsTest : ::testing::Test {
    test::TestEnvironment env;
    RecordingOverlay overlay;
    RecordingTips tips;
    RecordingHost host;
    TestHotKeyDevice device;
    ErrorManager errors{env.loop};
    KeyboardShortcutsManager manager{{env.loop, device, errors}};
    ClaudeAutomationResponse scripted;
    std::optional<std::string> failure;
    // The factory copies scripted and failure into a fresh agent each time it is called, so a test
    // sets them before perform to shape that run.
    ShortcutActions actions{{env.loop, env.pool, env.notifications, env.defaults, overlay, tips,
                             [this](const CancellationToken&) -> std::unique_ptr<AutomationAgent> {
                                 auto agent = std::make_unique<ScriptedAgent>();
                                 agent->response = scripted;
                                 agent->failure = failure;
                                 return agent;
                             }}};
    std::vector<std::string> posted;
    std::vector<ObserverToken> observers;
    std::vector<TipModel> panelTips;

    // TipsVisible starts true, so the first toggle hides. Routing the manager's built-in action
    // into perform lets key presses reach these actions.
    void SetUp() override {
        env.defaults.registerDefaults({{"TipsVisible", true}});
        manager.setBuiltInAction([this](GlobalShortcut shortcut) { actions.perform(shortcut); });
        actions.setHost(&host);
        // Builds an observer that appends the given name, one per notification watched.
        const auto record = [this](std::string entry) {
            return [this, entry] { posted.push_back(entry); };
        };
        observers.push_back(env.notifications.observe(overlay_notifications::dismissCurrentTip,
                                                      env.loop, record("DismissCurrentTip")));
        observers.push_back(env.notifications.observe(panel_notifications::hideSmartPanel, env.loop,
                                                      record("HideSmartPanel")));
        observers.push_back(env.notifications.observe(panel_notifications::hideSpotlightSearch,
                                                      env.loop, record("HideSpotlightSearch")));
        observers.push_back(env.notifications.observe(overlay_notifications::confirmSpeechToAI,
                                                      env.loop, record("ConfirmSpeechToAI")));
        observers.push_back(
            env.notifications.observe(testGPT4Request, env.loop, record("TestGPT4Request")));
        observers.push_back(env.notifications.observe(
            overlay_notifications::showSpotlightSearch, env.loop,
            [this](const SpotlightRequest& request) {
                // A request without smartMode counts as plain.
                posted.push_back(std::string("ShowSpotlightSearch") +
                                 (request.smartMode.value_or(false) ? " smart" : " plain"));
            }));
        observers.push_back(
            env.notifications.observe(panel_notifications::displaySmartPanelTip, env.loop,
                                      [this](const TipModel& tip) { panelTips.push_back(tip); }));
    }

    // Runs the loop until the automation test's tip is there.
    void awaitTip(FunctionRef<bool()> shown) { ASSERT_TRUE(env.loop.runUntil(shown, 5s)); }
};

// The first toggle turns the stored true into false, hides all windows and dismisses the tip. The
// second turns it back, shows the overlay and posts nothing more.
TEST_F(ShortcutActionsTest, ToggleVisibilityHidesThenShowsAndStoresTheState) {
    actions.toggleVisibility();
    env.loop.runUntilIdle();
    EXPECT_FALSE(env.defaults.boolValue("TipsVisible"));
    EXPECT_EQ(overlay.calls, std::vector<std::string>{"hide"});
    EXPECT_EQ(posted, std::vector<std::string>{"DismissCurrentTip"});

    actions.toggleVisibility();
    env.loop.runUntilIdle();
    EXPECT_TRUE(env.defaults.boolValue("TipsVisible"));
    EXPECT_EQ(overlay.calls, (std::vector<std::string>{"hide", "show"}));
    EXPECT_EQ(posted.size(), 1U);
}

TEST_F(ShortcutActionsTest, DismissPostsItsThreeNotificationsInOrder) {
    actions.perform(GlobalShortcut::dismissCurrentTip);
    env.loop.runUntilIdle();
    EXPECT_EQ(posted, (std::vector<std::string>{"DismissCurrentTip", "HideSmartPanel",
                                                "HideSpotlightSearch"}));
}

// A waiting confirmation with any text, even empty, confirms the speech. With no text, or with
// nothing waiting, the search opens: plain for the simple key, smart for the detailed one.
TEST_F(ShortcutActionsTest, AskAIConfirmsAWaitingQuestionOrOpensThePanelInItsMode) {
    struct Case {
        std::optional<bool> awaiting;
        std::optional<std::string> text;
        GlobalShortcut key;
        const char* expected;
    };
    const Case cases[] = {
        {true, "", GlobalShortcut::askAISimple, "ConfirmSpeechToAI"},
        {true, "what is the price", GlobalShortcut::askAIDetailed, "ConfirmSpeechToAI"},
        {true, std::nullopt, GlobalShortcut::askAISimple, "ShowSpotlightSearch plain"},
        {false, "left over", GlobalShortcut::askAIDetailed, "ShowSpotlightSearch smart"},
        {std::nullopt, std::nullopt, GlobalShortcut::askAIDetailed, "ShowSpotlightSearch smart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        posted.clear();
        // Both keys are cleared each round, so no case sees the previous one's speech state.
        env.defaults.remove("AwaitingSpeechConfirmation");
        env.defaults.remove("DetectedSpeechText");
        if (c.awaiting) env.defaults.set("AwaitingSpeechConfirmation", *c.awaiting);
        if (c.text) env.defaults.set("DetectedSpeechText", *c.text);
        actions.perform(c.key);
        // Advancing a full second also moves past the one-second window within which a second Ask
        // AI does nothing beyond its first line.
        env.loop.advance(1s);
        EXPECT_EQ(posted, std::vector<std::string>{c.expected});
    }
}

// The second press, 900 ms after the first, only logs. At 1000 ms the third press is let through,
// so exactly one second apart is enough.
TEST_F(ShortcutActionsTest, ASecondAskAIWithinOneSecondOnlyPrintsItsFirstLine) {
    actions.perform(GlobalShortcut::askAISimple);
    env.loop.advance(900ms);
    actions.perform(GlobalShortcut::askAIDetailed);
    env.loop.runUntilIdle();
    EXPECT_EQ(posted, std::vector<std::string>{"ShowSpotlightSearch plain"});
    EXPECT_TRUE(env.log.contains("🧠 [ASK AI] ⌘⇧↩ pressed - Showing Spotlight Search"));
    EXPECT_FALSE(env.log.contains("🧠 [ASK AI] No speech waiting"));

    env.loop.advance(100ms);
    actions.perform(GlobalShortcut::askAIDetailed);
    env.loop.runUntilIdle();
    EXPECT_EQ(posted.back(), "ShowSpotlightSearch smart");
}

TEST_F(ShortcutActionsTest, TheApplicationsKeysReachItAndFallBackWithoutIt) {
    actions.perform(GlobalShortcut::showSettings);
    actions.perform(GlobalShortcut::validateAPIKey);
    actions.perform(GlobalShortcut::testGPT4);
    env.loop.runUntilIdle();
    EXPECT_EQ(host.settings, 1);
    EXPECT_EQ(host.validations, 1);
    // With a host, the GPT-4 key only logs and posts nothing.
    EXPECT_TRUE(env.log.contains("ℹ️ GPT-4 test methods removed for production"));
    EXPECT_TRUE(posted.empty());

    // Without a host, validation logs that it could not be reached, and the GPT-4 key falls back
    // to posting its request.
    actions.setHost(nullptr);
    actions.perform(GlobalShortcut::validateAPIKey);
    actions.perform(GlobalShortcut::testGPT4);
    env.loop.runUntilIdle();
    EXPECT_TRUE(env.log.contains("❌ Could not access AppDelegate for API validation"));
    EXPECT_EQ(posted, std::vector<std::string>{"TestGPT4Request"});
}

TEST_F(ShortcutActionsTest, PrintOnlyKeysPrintTheirTwoLines) {
    // The lines are checked without running the loop, so they are printed during perform itself.
    actions.perform(GlobalShortcut::testMicrophone);
    EXPECT_TRUE(env.log.contains("ACTION: Test Microphone (⌘7) triggered."));
    EXPECT_TRUE(env.log.contains("ℹ️ Microphone access test methods removed for production"));
}

TEST_F(ShortcutActionsTest, AFailedRunTellsTheAgentsError) {
    // The thrown error's text follows the tip's header unchanged.
    failure = "Claude API error (HTTP 401): invalid x-api-key";
    actions.perform(GlobalShortcut::testAggressiveClaudeExecution);
    awaitTip([&] { return !tips.shown.empty(); });
    EXPECT_EQ(
        tips.shown[0].text,
        "❌ **Aggressive Claude Test Failed**\n\nClaude API error (HTTP 401): invalid x-api-key");
    EXPECT_TRUE(env.log.contains("❌ Aggressive Claude test failed: Claude API error (HTTP 401)"));
}

TEST_F(ShortcutActionsTest, SuccessTipsCarryTheAgentsAnswerAndSteps) {
    scripted = ClaudeAutomationResponse{
        true, "I see the dock.", {"Take screenshot", "Click", "Verify"}, std::nullopt};
    actions.perform(GlobalShortcut::testClaudeIntegration);
    actions.perform(GlobalShortcut::testClaudeSimple);
    // Both tips arrive on the smart panel, in no fixed order, so the integration tip is found by
    // its source.
    awaitTip([&] { return panelTips.size() == 2; });
    const auto integration = std::find_if(panelTips.begin(), panelTips.end(), [](const auto& tip) {
        return tip.source == std::optional<std::string>("Claude Computer Use");
    });
    ASSERT_NE(integration, panelTips.end());
    EXPECT_NE(
        integration->text.find("**Automation Steps:**\n1. Take screenshot\n2. Click\n3. Verify\n\n"
                               "✅ **Integration working perfectly!**"),
        std::string::npos);
    EXPECT_EQ(integration->confidence, 0.95F);
}

// A response that says its run failed is a failure as a thrown error is: the same tip and line,
// told by the response's error, or by its text when it has none.
TEST_F(ShortcutActionsTest, EachTestKeyTellsSuccessOnlyOfARunThatSucceeded) {
    const ClaudeAutomationResponse connected{
        true, "Connected.", {"Take screenshot", "Click"}, std::nullopt};
    const ClaudeAutomationResponse refused{false,
                                           "Invalid API key - please check your Anthropic API key",
                                           {},
                                           "Claude API error: invalid x-api-key"};
    const ClaudeAutomationResponse tooLarge{
        false, "The Claude API's answer was too large to read", {}, std::nullopt};
    const ClaudeAutomationResponse oneAction{false,
                                             "Completed 1 actions in 1 iterations",
                                             {"Clicked at coordinates (640, 400)"},
                                             "Task may be incomplete"};
    struct Case {
        GlobalShortcut key;
        ClaudeAutomationResponse response;
        std::optional<std::string> thrown;
        std::string tip;
        TipModel::TipType type;
        std::string line;  // the failure line printed, empty for none
    };
    using enum TipModel::TipType;
    const std::string calendar =
        "Please take a screenshot, then click on the Calendar app in the dock to open it";
    // Each case has four parts: a key, the agent's response, an optional thrown error, and the
    // expected tip and failure line. Refused and oneAction report their error field, while
    // tooLarge has none and reports its text. oneAction fails even though it lists an action,
    // because the response says it did not succeed.
    const std::vector<Case> cases{
        {GlobalShortcut::testClaudeSimple, connected, std::nullopt,
         "✅ **Claude Connection Successful**\n\n**Response:**\nConnected.\n\n"
         "**Planned Actions:**\n• Take screenshot\n• Click",
         insight, ""},
        {GlobalShortcut::testClaudeSimple, refused, std::nullopt,
         "❌ **Claude API Test Failed**\n\n**Error:** Claude API error: invalid x-api-key\n\n"
         "Please check your Anthropic API key in settings.",
         warning, "❌ Claude simple test failed: Claude API error: invalid x-api-key"},
        {GlobalShortcut::testClaudeSimple, connected, "No Anthropic API key configured",
         "❌ **Claude API Test Failed**\n\n**Error:** No Anthropic API key configured\n\n"
         "Please check your Anthropic API key in settings.",
         warning, "❌ Claude simple test failed: No Anthropic API key configured"},
        {GlobalShortcut::testClaudeIntegration, connected, std::nullopt,
         "🤖 **Claude Computer Use Integration**\n\n**Task:** " + calendar +
             "\n\n**Claude's Analysis:**\nConnected.\n\n**Automation Steps:**\n"
             "1. Take screenshot\n2. Click\n\n✅ **Integration working perfectly!**",
         insight, ""},
        {GlobalShortcut::testClaudeIntegration, tooLarge, std::nullopt,
         "❌ **Claude Integration Failed**\n\n**Error:** The Claude API's answer was too large to "
         "read\n\nCheck API key and network connection.",
         warning,
         "❌ Claude integration test failed: The Claude API's answer was too large to read"},
        {GlobalShortcut::testClaudeIntegration, connected, "Claude API error (500): overloaded",
         "❌ **Claude Integration Failed**\n\n**Error:** Claude API error (500): overloaded\n\n"
         "Check API key and network connection.",
         warning, "❌ Claude integration test failed: Claude API error (500): overloaded"},
        {GlobalShortcut::testComputerControl, connected, std::nullopt,
         "✅ **Computer Control Test Successful**\n\nClicked at (640, 400)", insight, ""},
        {GlobalShortcut::testComputerControl, connected, "Accessibility permissions required",
         "❌ **Computer Control Test Failed**\n\nAccessibility permissions required", warning,
         "❌ Computer control test failed: Accessibility permissions required"},
        {GlobalShortcut::testAggressiveClaudeExecution, connected, std::nullopt,
         "✅ **Aggressive Claude Test Successful**\n\n**Actions:** Take screenshot, Click\n\n"
         "**Response:** Connected.",
         insight, ""},
        {GlobalShortcut::testAggressiveClaudeExecution, oneAction, std::nullopt,
         "❌ **Aggressive Claude Test Failed**\n\nTask may be incomplete", warning,
         "❌ Aggressive Claude test failed: Task may be incomplete"},
        {GlobalShortcut::testAggressiveClaudeExecution, connected,
         "No Anthropic API key configured",
         "❌ **Aggressive Claude Test Failed**\n\nNo Anthropic API key configured", warning,
         "❌ Aggressive Claude test failed: No Anthropic API key configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tip);
        scripted = c.response;
        failure = c.thrown;
        panelTips.clear();
        tips.shown.clear();
        // The log is cleared each round, so the count of "test failed: " below sees only this
        // case.
        env.log.clear();
        actions.perform(c.key);
        awaitTip([&] { return !panelTips.empty() || !tips.shown.empty(); });
        // Depending on the key, the tip comes either through the panel notification or through the
        // tip display; whichever got one is checked.
        const auto& tip = panelTips.empty() ? tips.shown.at(0) : panelTips.at(0);
        EXPECT_EQ(tip.text, c.tip);
        EXPECT_EQ(tip.type, c.type);
        EXPECT_EQ(env.log.count("test failed: "), c.line.empty() ? 0U : 1U);
        if (!c.line.empty()) {
            EXPECT_TRUE(env.log.contains(c.line));
        }
    }
}

}  // namespace
}  // namespace velko::hotkeys
