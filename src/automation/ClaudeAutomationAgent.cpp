// The automation agent: the one-shot request, the multi-step loop, the accessibility trust and
// the click self-test.
#include <typeinfo>
#include "platform/Json.h"

#include "automation/AutomationError.h"
#include "automation/ClaudeAutomationManager.h"
#include "platform/Future.h"
#include "platform/Log.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"
#include "screen/BitmapScreenImage.h"

namespace velko::automation {

using nlohmann::json;

namespace {

using namespace std::chrono_literals;

// Text of AutomationError 3001, thrown by runAgentLoop and testSimpleClick when
// checkAccessibilityPermission reports that synthetic input cannot be delivered.
const char* const kAccessibilityMissing =
    "Accessibility permissions required: controlling the mouse and keyboard needs an X11 display "
    "with the XTest extension";

// Logs a failure caught in buildCalendarAutomationRequest. Code and domain are read only from an
// AutomationError; other exceptions show 0 and "none" and are named by their
// implementation-defined typeid name.
void logRequestFailure(const std::exception& error) {
    const auto* automation = dynamic_cast<const AutomationError*>(&error);
    Log::print(std::string("❌ [CLAUDE] Computer use execution failed: ") + error.what());
    Log::print(std::string("❌ [CLAUDE] Error type: ") +
               (automation ? "AutomationError" : typeid(error).name()));
    Log::print(std::string("❌ [CLAUDE] Error details: ") + error.what());
    Log::print("❌ [CLAUDE] Error domain: " + (automation ? automation->domain() : "none"));
    Log::print("❌ [CLAUDE] Error code: " + (automation ? std::to_string(automation->code()) : "0"));
    Log::print("❌ [CLAUDE] Error userInfo: {}");
}

// success keeps its default of false. responseText gets the user-facing wording from
// describeError, and error gets the exception's own full text.
ClaudeAutomationResponse failedResponse(const std::exception& error) {
    ClaudeAutomationResponse response;
    response.responseText = ClaudeAutomationManager::describeError(error);
    response.error = error.what();
    return response;
}

// The result is tied to its block by tool_use_id. A block without a string id gets an empty id
// here rather than an exception.
json toolResult(const json& block, const std::string& result) {
    const auto id = block.find("id");
    return {{"type", "tool_result"},
            {"tool_use_id", id != block.end() && id->is_string() ? id->get<std::string>() : ""},
            {"content", "Action completed: " + result}};
}

}  // namespace

// The switch has no default, so the automatic case and any value outside the enumerators both
// leave it and end at "auto".
const char* rawValue(AutomationTask::ApplicationType type) {
    switch (type) {
        case AutomationTask::ApplicationType::email: return "email";
        case AutomationTask::ApplicationType::calendar: return "calendar";
        case AutomationTask::ApplicationType::browser: return "browser";
        case AutomationTask::ApplicationType::documents: return "documents";
        case AutomationTask::ApplicationType::crm: return "crm";
        case AutomationTask::ApplicationType::automatic: break;
    }
    return "auto";
}

// Suspending in the constructor and restoring in the destructor tie the hot keys' pause to the
// scope of executeAutomation or runAgentLoop, so an early throw still restores them.
ClaudeAutomationManager::HotKeysOff::HotKeysOff(HotKeyPause& hotKeys) : hotKeys_(hotKeys) {
    hotKeys_.suspendHotKeys();
}

ClaudeAutomationManager::HotKeysOff::~HotKeysOff() {
    // A failure to restore is caught and only logged, because a destructor that throws while
    // another exception unwinds the stack ends the program through std::terminate.
    try {
        hotKeys_.restoreHotKeys();
    } catch (const std::exception& e) {
        Log::print(std::string("⚠️ [AUTOMATION] Shortcuts not re-enabled: ") + e.what());
    }
}

// Plans without acting: the answer is only read for step-like lines and marked as needing
// confirmation, so no accessibility check is made. A capture that throws leaves through here, and
// the guard still restores the hot keys.
ClaudeAutomationResponse ClaudeAutomationManager::executeAutomation(const std::string& command,
                                                                    const std::string& context) {
    HotKeysOff off(deps_.hotKeys);
    Log::print("🤖 [CLAUDE] === AUTOMATION REQUEST RECEIVED ===");
    Log::print("🤖 [CLAUDE] Voice command: '" + command + "'");
    Log::print("🤖 [CLAUDE] Call context: '" + context + "'");
    Log::print(std::string("🤖 [CLAUDE] API key available: ") +
               (deps_.apiKey.empty() ? "false" : "true"));
    Log::print("🤖 [CLAUDE] API key length: " +
               std::to_string(Text::characterCount(deps_.apiKey)));
    requireKey();
    Log::print("🤖 [CLAUDE] Starting screen capture...");
    AutomationTask task{
        Uuid::random(),        command,        context, detectApplicationType(command),
        deps_.clock.wallNow(), captureScreen()};
    return buildCalendarAutomationRequest(task);
}

ClaudeAutomationResponse ClaudeAutomationManager::buildCalendarAutomationRequest(
    const AutomationTask& task) {
    const auto prompt = calendarPrompt(task.voiceCommand);
    Log::print("🔧 [CLAUDE] Building request with prompt length: " +
               std::to_string(Text::characterCount(prompt)));
    // A task with no screenContext makes encodeScreenshot throw 1005 here, outside the try below.
    // That error therefore reaches the caller instead of becoming a failed response.
    const auto screenshot =
        encodeScreenshot(task.screenContext ? task.screenContext->image.get() : nullptr);
    const auto body = requestBody(json::array({firstMessage(prompt, screenshot)}));
    Log::print("🔧 [CLAUDE] Request prepared, making API call...");
    json answer;
    try {
        answer = sendMessagesRequest(body);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        logRequestFailure(e);
        return failedResponse(e);
    }
    return parseAutomationResponse(answer);
}

// success is set true whenever an answer arrived, even if extractResponseText fell back to its
// placeholder sentence. estimatedSteps is never below 1, since extractActionSteps never returns an
// empty list.
ClaudeAutomationResponse ClaudeAutomationManager::parseAutomationResponse(const json& answer) {
    ClaudeAutomationResponse response;
    response.success = true;
    response.responseText = extractResponseText(answer);
    response.actionsTaken = extractActionSteps(response.responseText);
    response.requiresConfirmation = true;
    response.estimatedSteps = static_cast<std::int64_t>(response.actionsTaken.size());
    Log::print("✅ [CLAUDE] Extracted response text: " + Text::prefix(response.responseText, 200) +
               "...");
    Log::print("✅ [CLAUDE] Extracted " + std::to_string(response.actionsTaken.size()) + " actions");
    return response;
}

// Acts on the screen. Accessibility is checked before the single capture, and that capture's
// bounds convert the coordinates of every later answer. The history grows by one assistant turn
// and one user turn of tool results per answer. The loop ends when an answer asks for no tool, or
// after maxIterations answers. Unlike buildCalendarAutomationRequest, every failure here is
// thrown, including request errors and a refused answer bound.
ClaudeAutomationResponse ClaudeAutomationManager::runAgentLoop(const std::string& task) {
    HotKeysOff off(deps_.hotKeys);
    Log::print("🤖 [CLAUDE AGENT LOOP] Starting multi-step automation...");
    requireKey();
    if (!checkAccessibilityPermission()) throw AutomationError(3001, kAccessibilityMissing);
    const auto screen = captureScreen();
    auto history =
        json::array({firstMessage(loopPrompt(task), encodeScreenshot(screen.image.get()))});
    std::vector<std::string> actionsTaken;
    int iterations = 0;
    // index counts answers. Both exits set iterations before breaking, so the condition only keeps
    // the loop going until one of them is taken.
    for (int index = 0; iterations == 0; ++index) {
        Log::print("🔄 [AGENT LOOP] Iteration " + std::to_string(index + 1));
        const auto answer = sendMessagesRequest(requestBody(history));
        const auto content = answer.find("content");
        // Any array whose items are all objects passes, including an empty one, which yields no
        // results and so counts as done.
        if (content == answer.end() || !isContentList(*content)) {
            throw AutomationError(2001, "Invalid response format");
        }
        // The assistant turn goes in before its actions run, so the tool results appended next
        // follow the turn that asked for them.
        history.push_back({{"role", "assistant"}, {"content", *content}});
        auto results = runActions(*content, screen, actionsTaken);
        if (results.empty()) {
            Log::print("✅ [AGENT LOOP] Task completed - Claude used no more tools");
            iterations = index + 1;
            break;
        }
        history.push_back({{"role", "user"}, {"content", std::move(results)}});
        // With maxIterations of 10, the tenth answer's actions are carried out and their results
        // appended, but they are never sent, and iterations ends at 10.
        if (index + 1 == maxIterations) {
            iterations = maxIterations;
            break;
        }
        Log::print("⏱️ [RATE LIMIT] Waiting 3 seconds...");
        // executor_.pause waits on the cancellation token, so a shut-down during this wait throws
        // CancelledError out of the loop.
        executor_.pause(3s);
    }
    ClaudeAutomationResponse response;
    const auto n = static_cast<std::int64_t>(actionsTaken.size());
    response.success = n > 1;
    response.responseText = "Completed " + std::to_string(n) + " actions in " +
                            std::to_string(iterations) + " iterations";
    response.actionsTaken = std::move(actionsTaken);
    response.estimatedSteps = n;
    if (!response.success) response.error = "Task may be incomplete";
    return response;
}

// Without a key nothing is captured or sent: a request would only be refused, with the screen in
// it.
void ClaudeAutomationManager::requireKey() const {
    if (!deps_.apiKey.empty()) return;
    Log::print("❌ [CLAUDE] FAILING: No API key configured");
    throw AutomationError(1000, "No Anthropic API key configured");
}

// An answer is weighed whole before any of it is carried out: past the bounds nothing of it is
// typed or clicked.
void ClaudeAutomationManager::checkAnswerBounds(const json& content) {
    // Only tool_use blocks count. typed sums the characters of every "text" input whatever the
    // action, so a key action with text "Return" adds 6. Eleven tool_use blocks exceed
    // maxActionsPerAnswer of 10 and throw 2022 before the first one runs.
    std::size_t actions = 0;
    std::size_t typed = 0;
    for (const auto& block : content) {
        const auto type = block.find("type");
        if (type == block.end() || *type != "tool_use") continue;
        ++actions;
        const auto input = block.find("input");
        if (input == block.end() || !input->is_object()) continue;
        const auto text = input->find("text");
        if (text != input->end() && text->is_string()) {
            typed += Text::characterCount(text->get<std::string>());
        }
    }
    if (actions > maxActionsPerAnswer) {
        throw AutomationError(2022, "Stopped: one answer asked for " + std::to_string(actions) +
                                        " actions, more than the " +
                                        std::to_string(maxActionsPerAnswer) +
                                        " allowed. Nothing of it was carried out.");
    }
    if (typed > maxTypedPerAnswer) {
        throw AutomationError(2023, "Stopped: one answer asked to type " + std::to_string(typed) +
                                        " characters, more than the " +
                                        std::to_string(maxTypedPerAnswer) +
                                        " allowed. Nothing of it was carried out.");
    }
}

std::vector<json> ClaudeAutomationManager::runActions(const json& content, const ScreenData& screen,
                                                      std::vector<std::string>& actionsTaken) {
    // The bounds are weighed before the first action. Once actions run, a throw from one leaves
    // those before it done and drops their results, as the exception leaves runAgentLoop.
    checkAnswerBounds(content);
    std::vector<json> results;
    for (const auto& block : content) {
        const auto type = block.find("type");
        if (type == block.end() || *type != "tool_use") continue;
        auto result = executor_.executeToolUse(block, screen);
        results.push_back(toolResult(block, result));
        actionsTaken.push_back(std::move(result));
        executor_.pause(500ms);
    }
    return results;
}

ScreenData ClaudeAutomationManager::captureScreen() {
    return deps_.captureScreenWithOCR();
}

AutomationTask::ApplicationType ClaudeAutomationManager::detectApplicationType(
    const std::string& command) {
    using Type = AutomationTask::ApplicationType;
    // Rows are tried in order, and a keyword matches anywhere in the lowercased command, so the
    // first row with a match wins. "send the meeting notes" is email, not calendar, and "update my
    // calendar" is calendar, not crm.
    static const std::vector<std::pair<Type, std::vector<const char*>>> rows = {
        {Type::email, {"email", "draft", "send"}},
        {Type::calendar, {"calendar", "schedule", "meeting"}},
        {Type::browser, {"browser", "search", "google"}},
        {Type::documents, {"document", "proposal", "write"}},
        {Type::crm, {"crm", "salesforce", "update"}}};
    const auto lowered = Text::lowercased(command);
    for (const auto& [type, words] : rows) {
        for (const char* word : words) {
            if (lowered.find(word) != std::string::npos) return type;
        }
    }
    return Type::automatic;
}

bool ClaudeAutomationManager::checkAccessibilityPermission() {
    if (deps_.canSynthesizeInput()) {
        Log::print("✅ [ACCESSIBILITY] Permissions granted");
        return true;
    }
    Log::print(
        "❌ [ACCESSIBILITY] Permissions not granted: no X11 display with the XTest "
        "extension");
    return false;
}

std::string ClaudeAutomationManager::testSimpleClick() {
    Log::print("🧪 [TEST] Testing simple click...");
    if (!checkAccessibilityPermission()) throw AutomationError(3001, kAccessibilityMissing);
    const auto frame = deps_.mainScreenFrame();
    if (!frame) throw AutomationError(3002, "No main screen found");
    // Only the frame matters here: the click converts through screen.screenBounds and never reads
    // the image, so a 1×1 bitmap is enough.
    const ScreenData screen(std::make_shared<BitmapScreenImage>(ScreenBitmap(1, 1)),
                            deps_.clock.wallNow(), *frame);
    // The declared display's centre, which lands on the screen's centre pixel.
    const auto centre = ModelDisplay::centre();
    const json input = {{"action", "click"}, {"coordinate", {centre.x, centre.y}}};
    // Goes through the same dispatch as the model's clicks, so the coordinate is bounds-checked
    // and the button is released if the click fails.
    return executor_.performComputerAction(input, screen);
}

}  // namespace velko::automation
