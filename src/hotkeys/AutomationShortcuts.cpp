// The four automation test keys of ShortcutActions: each runs one operation of a new agent on a
// worker and shows its outcome as a tip.
#include "hotkeys/ShortcutActions.h"

#include <stdexcept>

#include "overlay/OverlayNotifications.h"
#include "platform/Future.h"
#include "platform/Log.h"
#include "platform/MainLoopAffinity.h"
#include "platform/text/Text.h"

namespace velko::hotkeys {

namespace {

std::string joinedSteps(const std::vector<std::string>& steps, const char* separator) {
    return Text::joined(steps, separator);
}

// A response that says its run failed takes the road of a thrown error, so that it gets the
// failure tip and line: its error tells why, or its text when it has none.
ClaudeAutomationResponse succeeded(ClaudeAutomationResponse response) {
    // An empty error string counts as none, and the response text becomes the message.
    if (response.success) return response;
    throw std::runtime_error(response.error && !response.error->empty() ? *response.error
                                                                        : response.responseText);
}

// The failure and what to check: advice on the key is no help when the key store gave no answer,
// whose failure says itself what to do.
std::string failureWithAdvice(const std::exception& e, const char* advice) {
    // Only an AutomationError matches; the runtime_error thrown by succeeded never does, so it
    // always gets the advice.
    const auto* agent = dynamic_cast<const AutomationError*>(&e);
    if (agent && agent->code() == AutomationError::keyStoreUnavailable) return e.what();
    return std::string(e.what()) + "\n\n" + advice;
}

}  // namespace

// Numbers from 1: {"a", "b"} gives "1. a" and "2. b" on separate lines.
std::string ShortcutActions::numberedList(const std::vector<std::string>& steps) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        lines.push_back(std::to_string(i + 1) + ". " + steps[i]);
    }
    return Text::joined(lines, "\n");
}

void ShortcutActions::testClaudeSimple() {
    Log::print("ACTION: Test Claude Simple (⌘8) triggered.");
    runAutomationTest(
        [this](AutomationAgent& agent) {
            // Runs on a pool worker; a failed response is thrown by succeeded and ends up in the
            // handler below.
            const auto response = succeeded(agent.executeAutomation(
                "Test simple connection", "Testing Claude API connectivity"));
            // The first bullet is part of the literal, so it appears even when no actions are
            // listed.
            postSmartPanelTip("✅ **Claude Connection Successful**\n\n**Response:**\n" +
                                  response.responseText + "\n\n**Planned Actions:**\n• " +
                                  joinedSteps(response.actionsTaken, "\n• "),
                              TipModel::TipType::insight, std::nullopt, "Claude API Test");
        },
        [this](const std::exception& e) {
            Log::print(std::string("❌ Claude simple test failed: ") + e.what());
            postSmartPanelTip(
                std::string("❌ **Claude API Test Failed**\n\n**Error:** ") +
                    failureWithAdvice(e, "Please check your Anthropic API key in settings."),
                TipModel::TipType::warning, std::nullopt, "Claude API Test");
        });
}

void ShortcutActions::testClaudeIntegration() {
    Log::print("ACTION: Test Claude Integration (⌘9) triggered.");
    // A static local is usable in the lambda without a capture and stays alive while the worker
    // runs.
    static const std::string task =
        "Please take a screenshot, then click on the Calendar app in the dock to open it";
    runAutomationTest(
        [this](AutomationAgent& agent) {
            const auto response =
                succeeded(agent.executeAutomation(task, "Step-by-step calendar automation test"));
            postSmartPanelTip("🤖 **Claude Computer Use Integration**\n\n**Task:** " + task +
                                  "\n\n**Claude's Analysis:**\n" + response.responseText +
                                  "\n\n**Automation Steps:**\n" +
                                  numberedList(response.actionsTaken) +
                                  "\n\n✅ **Integration working perfectly!**",
                              TipModel::TipType::insight, 0.95F, "Claude Computer Use");
        },
        [this](const std::exception& e) {
            Log::print(std::string("❌ Claude integration test failed: ") + e.what());
            postSmartPanelTip(std::string("❌ **Claude Integration Failed**\n\n**Error:** ") +
                                  failureWithAdvice(e, "Check API key and network connection."),
                              TipModel::TipType::warning, std::nullopt, "Claude Computer Use");
        });
}

void ShortcutActions::testComputerControl() {
    Log::print("ACTION: Test Computer Control (⌘H) triggered.");
    runAutomationTest(
        [this](AutomationAgent& agent) {
            // The outcome is a plain string with no success flag, so only a thrown error leads to
            // the failure tip.
            const auto outcome = agent.testSimpleClick();
            // Overlay tips go through deps_.tips, not through the smart panel notification.
            displayOverlayTip("✅ **Computer Control Test Successful**\n\n" + outcome,
                              TipModel::TipType::insight, "Computer Control Test");
        },
        [this](const std::exception& e) {
            Log::print(std::string("❌ Computer control test failed: ") + e.what());
            displayOverlayTip(std::string("❌ **Computer Control Test Failed**\n\n") + e.what(),
                              TipModel::TipType::warning, "Computer Control Test");
        });
}

void ShortcutActions::testAggressiveClaudeExecution() {
    Log::print("ACTION: Test Aggressive Claude Execution (⌘P) triggered.");
    runAutomationTest(
        [this](AutomationAgent& agent) {
            const auto response =
                succeeded(agent.runAgentLoop("Click on the Mail app in the dock and open it"));
            displayOverlayTip("✅ **Aggressive Claude Test Successful**\n\n**Actions:** " +
                                  joinedSteps(response.actionsTaken, ", ") + "\n\n**Response:** " +
                                  response.responseText,
                              TipModel::TipType::insight, "Aggressive Claude Test");
        },
        [this](const std::exception& e) {
            Log::print(std::string("❌ Aggressive Claude test failed: ") + e.what());
            displayOverlayTip(std::string("❌ **Aggressive Claude Test Failed**\n\n") + e.what(),
                              TipModel::TipType::warning, "Aggressive Claude Test");
        });
}

void ShortcutActions::stopAutomation() {
    VELKO_ASSERT_MAIN_LOOP(deps_.loop);
    // Does nothing when no run is going.
    if (!automationRunning_.get()) return;
    Log::print("⏹️ [AUTOMATION] Stopping the automation run");
    // Cancels the tokens of all runs; each run still posts its completion, which clears the
    // running flag.
    tests_.cancelAll();
}

// A stopped run ends without a tip: the user asked for it, or Velko is going.
void ShortcutActions::runAutomationTest(std::function<void(AutomationAgent&)> test,
                                        std::function<void(const std::exception&)> failed) {
    // The count goes up here and down in each run's posted completion, so with two runs the flag
    // clears only when the second ends.
    ++runningTests_;
    automationRunning_.set(true);
    tests_.postCancellable(deps_.pool, [this, test = std::move(test), failed = std::move(failed)](
                                           const CancellationToken& token) {
        try {
            // A run stopped before it began takes the stopped path without making an agent.
            if (token.isCancelled()) throw CancelledError();
            // Without a factory, or when it returns null, the test is skipped with no tip.
            const auto agent = deps_.agents ? deps_.agents(token) : nullptr;
            if (agent) test(*agent);
        } catch (const CancelledError&) {
            Log::print("⏹️ [AUTOMATION] Run stopped");
        } catch (const std::exception& e) {
            failed(e);
        }
        // Posted on every path, success, stop or failure, so the count always comes back down.
        deps_.loop.post(lifetime_.guard([this] {
            if (--runningTests_ == 0) automationRunning_.set(false);
        }));
    });
}

TipModel ShortcutActions::makeTip(std::string text, TipModel::TipType type,
                                  const char* source) const {
    // The tip is made with the main loop's clock, and then the source is set.
    auto tip = TipModel::make(std::move(text), type, deps_.loop.clock());
    tip.source = source;
    return tip;
}

// Built on the worker, posted from the main loop.
void ShortcutActions::postSmartPanelTip(std::string text, TipModel::TipType type,
                                        std::optional<float> confidence, const char* source) {
    // The tip is built on the calling thread and copied into the posted call.
    auto tip = makeTip(std::move(text), type, source);
    tip.confidence = confidence;
    deps_.loop.post(lifetime_.guard(
        [this, tip] { deps_.notifications.post(panel_notifications::displaySmartPanelTip, tip); }));
}

// Built and shown on the main loop.
void ShortcutActions::displayOverlayTip(std::string text, TipModel::TipType type,
                                        const char* source) {
    // mutable lets the captured text be moved into the tip.
    deps_.loop.post(lifetime_.guard([this, text = std::move(text), type, source]() mutable {
        deps_.tips.displayTip(makeTip(std::move(text), type, source));
    }));
}

}  // namespace velko::hotkeys
