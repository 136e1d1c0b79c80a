#include "app/DesktopAutomationAgent.h"

namespace velko {

namespace {

hotkeys::ClaudeAutomationResponse forTheHotKeys(automation::ClaudeAutomationResponse response) {
    return {response.success, std::move(response.responseText), std::move(response.actionsTaken)};
}

}  // namespace

DesktopAutomationAgent::DesktopAutomationAgent(Parts parts)
    : pause_(parts.hotKeys, parts.token),
      manager_({parts.http, parts.clock, pause_, input_, std::move(parts.captureScreenWithOCR),
                std::move(parts.canSynthesizeInput), std::move(parts.mainScreenFrame),
                std::move(parts.apiKey), std::move(parts.baseURL), std::move(parts.token)}) {}

hotkeys::ClaudeAutomationResponse DesktopAutomationAgent::executeAutomation(
    const std::string& command, const std::string& context) {
    return forTheHotKeys(manager_.executeAutomation(command, context));
}

hotkeys::ClaudeAutomationResponse DesktopAutomationAgent::runAgentLoop(const std::string& task) {
    return forTheHotKeys(manager_.runAgentLoop(task));
}

std::string DesktopAutomationAgent::testSimpleClick() { return manager_.testSimpleClick(); }

}  // namespace velko
