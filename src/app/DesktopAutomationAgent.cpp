/*
 * Lets the automation test keys drive the desktop-automation manager. Each agent call forwards to
 * the manager, and its response is converted field by field into the hot-keys response type. Only
 * a plain Escape press takes a different route, through the hot-key suspension.
 */
#include "app/DesktopAutomationAgent.h"

namespace velko {

namespace {

// The success flag is copied, and the text, the actions and the error are moved, since the
// manager's response is taken by value and not used again.
hotkeys::ClaudeAutomationResponse forTheHotKeys(automation::ClaudeAutomationResponse response) {
    return {response.success, std::move(response.responseText), std::move(response.actionsTaken),
            std::move(response.error)};
}

}  // namespace

// pause_ and input_ are declared before manager_, so both are built by the time assemble receives
// references to them. Reordering the members would hand assemble unbuilt objects.
DesktopAutomationAgent::DesktopAutomationAgent(hotkeys::HotKeySuspension& hotKeys,
                                               const CancellationToken& token,
                                               std::function<void()> stop, const Assemble& assemble)
    : pause_(hotKeys, token, std::move(stop)),
      input_(hotKeys, token),
      manager_(assemble(pause_, input_)) {}

hotkeys::ClaudeAutomationResponse DesktopAutomationAgent::executeAutomation(
    const std::string& command, const std::string& context) {
    return forTheHotKeys(manager_.executeAutomation(command, context));
}

hotkeys::ClaudeAutomationResponse DesktopAutomationAgent::runAgentLoop(const std::string& task) {
    return forTheHotKeys(manager_.runAgentLoop(task));
}

std::string DesktopAutomationAgent::testSimpleClick() {
    return manager_.testSimpleClick();
}

bool DesktopAutomationAgent::Input::pressKey(const std::string& keysymName, bool withControl) {
    // Any key other than Escape, or Escape held with Control, goes straight to XTest.
    if (keysymName != "Escape" || withControl) return xtest_.pressKey(keysymName, withControl);
    return suspension_.passStopKeyThrough(token_,
                                          [&] { return xtest_.pressKey(keysymName, withControl); });
}

}  // namespace velko
