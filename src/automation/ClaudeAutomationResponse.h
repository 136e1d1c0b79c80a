#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velko::automation {

// The outcome of an automation run: what the user is shown and the steps planned or carried out.
struct ClaudeAutomationResponse {
    bool success = false;
    std::string responseText;
    std::vector<std::string> actionsTaken;
    bool requiresConfirmation = false;
    std::int64_t estimatedSteps = 0;
    std::optional<std::string> error;
};

}  // namespace velko::automation
