#pragma once

#include <functional>
#include <string>

#include "hotkeys/AutomationAgent.h"
#include "hotkeys/HotKeySuspension.h"

namespace velko::hotkeys {

// Stands in for the desktop-automation agent until it is built: it does what a run does before
// it would talk to the model (the hot keys suspended and restored, the Anthropic key required)
// and then says plainly that there is no agent, without sending anything.
class UnbuiltAutomationAgent final : public AutomationAgent {
public:
    UnbuiltAutomationAgent(HotKeySuspension& hotKeys, std::string anthropicKey,
                           CancellationToken token)
        : hotKeys_(hotKeys), apiKey_(std::move(anthropicKey)), token_(std::move(token)) {}

    static constexpr const char* notBuiltDescription =
        "Desktop automation is not available in this version of Velko";

    ClaudeAutomationResponse executeAutomation(const std::string& command,
                                               const std::string& context) override;
    ClaudeAutomationResponse runAgentLoop(const std::string& task) override;
    std::string testSimpleClick() override;

private:
    [[noreturn]] static void notBuilt(const std::string& operation);

    HotKeySuspension& hotKeys_;
    std::string apiKey_;
    CancellationToken token_;
};

}  // namespace velko::hotkeys
