/*
 * Implements each agent entry point as the steps a real run takes before it would reach the model,
 * and then ends it with an `AutomationError`. Nothing is returned normally. `testSimpleClick`
 * throws at once, without suspending anything.
 */
#include "hotkeys/UnbuiltAutomationAgent.h"

#include "platform/Log.h"

namespace velko::hotkeys {

ClaudeAutomationResponse UnbuiltAutomationAgent::executeAutomation(const std::string& command,
                                                                   const std::string& context) {
    // The scope keeps the hot keys suspended until the function exits, and that includes leaving
    // by the throw below.
    HotKeySuspension::Scope suspended(hotKeys_, token_);
    Log::print("🤖 [CLAUDE] === AUTOMATION REQUEST RECEIVED ===");
    Log::print("🤖 [CLAUDE] Voice command: '" + command + "'");
    Log::print("🤖 [CLAUDE] Call context: '" + context + "'");
    // Whether a key is there, never any of its characters.
    Log::print(std::string("🤖 [CLAUDE] API key available: ") +
               (apiKey_.empty() ? "false" : "true"));
    // A missing key is reported with code 1000, before `notBuilt`, so a caller can tell it apart
    // from the code-1 not-built error.
    if (apiKey_.empty()) {
        Log::print("❌ [CLAUDE] FAILING: No API key configured");
        throw AutomationError(1000, "No Anthropic API key configured");
    }
    notBuilt("the one-shot request");
}

ClaudeAutomationResponse UnbuiltAutomationAgent::runAgentLoop(const std::string& /*task*/) {
    HotKeySuspension::Scope suspended(hotKeys_, token_);
    Log::print("🤖 [CLAUDE AGENT LOOP] Starting multi-step automation...");
    notBuilt("the multi-step loop");
}

std::string UnbuiltAutomationAgent::testSimpleClick() {
    notBuilt("the click self-test");
}

// It is `[[noreturn]]`, which lets callers with a return type end on it without a return
// statement.
void UnbuiltAutomationAgent::notBuilt(const std::string& operation) {
    Log::print("⚠️ [AUTOMATION] The desktop-automation agent is not built: " + operation +
               " did not run and nothing was sent");
    throw AutomationError(1, notBuiltDescription);
}

}  // namespace velko::hotkeys
