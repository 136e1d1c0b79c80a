#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velko::automation {

// A failure of the automation agent: the domain ("ClaudeAutomation" for the agent's own, the
// transport's for a request that got no answer), a fixed code and the text shown to the user.
class AutomationError : public std::runtime_error {
public:
    static constexpr const char* agentDomain = "ClaudeAutomation";
    static constexpr const char* transportDomain = "NetworkTransfer";

    AutomationError(std::int64_t code, const std::string& description,
                    std::string domain = agentDomain)
        : std::runtime_error(description), code_(code), domain_(std::move(domain)) {}

    std::int64_t code() const { return code_; }
    const std::string& domain() const { return domain_; }

private:
    std::int64_t code_;
    std::string domain_;
};

}  // namespace velko::automation
