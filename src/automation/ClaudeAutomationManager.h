#pragma once

#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "automation/AutomationTask.h"
#include "automation/ClaudeAutomationResponse.h"
#include "automation/ComputerActionExecutor.h"
#include "automation/HotKeyPause.h"
#include "model/ScreenData.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/net/Http.h"

namespace velko::automation {

// The desktop-automation agent: asks the Anthropic Messages API, with its computer-use tool,
// what to do on the screen, and carries the answers out with synthetic input. One object serves
// one hot-key action; every operation blocks on that action's worker and throws what it met.
class ClaudeAutomationManager {
public:
    struct Dependencies {
        HttpClient& http;
        Clock& clock;
        HotKeyPause& hotKeys;
        SyntheticInput& input;
        // A capture of the screen with its text; blocks, throws what the capture met.
        std::function<ScreenData()> captureScreenWithOCR;
        // Whether synthetic input can be delivered (the accessibility probe).
        std::function<bool()> canSynthesizeInput;
        // The frame of the screen that captures read; nothing without a display.
        std::function<std::optional<ScreenRect>()> mainScreenFrame;
        // The stored Anthropic key, possibly empty, read when the object is made.
        std::string apiKey;
        // The Messages endpoint ("<ANTHROPIC_BASE_URL>/v1/messages").
        std::string baseURL;
        // Ends the run's waits and requests (shut-down).
        CancellationToken token;
    };

    static constexpr const char* model = "claude-3-7-sonnet-20250219";
    static constexpr int maxTokens = 2000;
    static constexpr int maxIterations = 10;
    // What one answer of the model may ask for; past either the run stops before any of it.
    static constexpr std::size_t maxActionsPerAnswer = 10;
    static constexpr std::size_t maxTypedPerAnswer = 2000;  // characters
    static constexpr const char* defaultBaseURL = "https://api.anthropic.com";

    explicit ClaudeAutomationManager(Dependencies dependencies);

    // The Messages endpoint under an API base address (ANTHROPIC_BASE_URL or the default).
    static std::string messagesURL(const std::string& baseAddress);
    static std::string baseURLFromEnvironment();

    // The messages client.
    nlohmann::json sendMessagesRequest(const nlohmann::json& body);
    static std::string describeError(const std::exception& error);
    static std::string extractResponseText(const nlohmann::json& answer);
    static std::vector<std::string> extractActionSteps(const std::string& text);
    // The screenshot as the model is shown it: scaled to the declared display, PNG, Base64.
    static std::string encodeScreenshot(const ScreenImage* image);
    static nlohmann::json requestBody(nlohmann::json messages);
    static nlohmann::json firstMessage(const std::string& prompt, const std::string& screenshot);

    // The agent.
    ClaudeAutomationResponse executeAutomation(const std::string& command,
                                               const std::string& context);
    ClaudeAutomationResponse buildCalendarAutomationRequest(const AutomationTask& task);
    static ClaudeAutomationResponse parseAutomationResponse(const nlohmann::json& answer);
    ClaudeAutomationResponse runAgentLoop(const std::string& task);
    static AutomationTask::ApplicationType detectApplicationType(const std::string& command);
    static std::string calendarPrompt(const std::string& command);
    static std::string loopPrompt(const std::string& task);

    // The executor's entry points used from outside.
    bool checkAccessibilityPermission();
    std::string testSimpleClick();
    ComputerActionExecutor& executor() { return executor_; }

    const std::string& apiKey() const { return deps_.apiKey; }
    const std::string& baseURL() const { return deps_.baseURL; }

private:
    // Suspends the hot keys for its lifetime: they come back on every way out.
    class HotKeysOff {
    public:
        explicit HotKeysOff(HotKeyPause& hotKeys);
        ~HotKeysOff();
        HotKeysOff(const HotKeysOff&) = delete;
        HotKeysOff& operator=(const HotKeysOff&) = delete;

    private:
        HotKeyPause& hotKeys_;
    };

    // An answer's "content": a list of objects.
    static bool isContentList(const nlohmann::json& value);
    ScreenData captureScreen();
    void requireKey() const;
    static void checkAnswerBounds(const nlohmann::json& content);
    std::vector<nlohmann::json> runActions(const nlohmann::json& content, const ScreenData& screen,
                                           std::vector<std::string>& actionsTaken);

    Dependencies deps_;
    ComputerActionExecutor executor_;
};

}  // namespace velko::automation
