#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Cancellation.h"

namespace velko::hotkeys {

// The outcome of an automation run: what the model said and the steps taken or planned. A run
// that did not succeed may say why in `error`.
struct ClaudeAutomationResponse {
    bool success = false;
    std::string responseText;
    std::vector<std::string> actionsTaken;
    std::optional<std::string> error;
};

// A failure of the automation agent ("ClaudeAutomation" errors); what() is the description shown.
class AutomationError : public std::runtime_error {
public:
    AutomationError(std::int64_t code, const std::string& description)
        : std::runtime_error(description), code_(code) {}
    static constexpr const char* domain = "ClaudeAutomation";
    // The key store could not say whether an Anthropic key is stored (a stalled or locked
    // keyring); what() says what the user can do.
    static constexpr std::int64_t keyStoreUnavailable = 1009;
    std::int64_t code() const { return code_; }

private:
    std::int64_t code_;
};

// The desktop-automation agent as the automation test keys drive it. Each call blocks on a
// worker of the pool and throws what the run met; a new agent serves one test.
class AutomationAgent {
public:
    virtual ~AutomationAgent() = default;
    virtual ClaudeAutomationResponse executeAutomation(const std::string& command,
                                                       const std::string& context) = 0;
    virtual ClaudeAutomationResponse runAgentLoop(const std::string& task) = 0;
    virtual std::string testSimpleClick() = 0;
};

// Makes the agent of one test, on the test's worker; the token ends its waits at shut-down.
using AutomationAgentFactory =
    std::function<std::unique_ptr<AutomationAgent>(const CancellationToken& token)>;

}  // namespace velko::hotkeys
