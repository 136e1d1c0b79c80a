// The Anthropic messages client of the automation agent: the request, the reading of the
// answer, the error texts and the screenshot's encoding.
#include "automation/ClaudeAutomationManager.h"

#include <cstdlib>
#include "platform/Json.h"

#include "automation/AutomationError.h"
#include "llm/Base64.h"
#include "platform/Future.h"
#include "platform/Log.h"
#include "platform/net/HttpErrorText.h"
#include "platform/text/Text.h"
#include "screen/BitmapScreenImage.h"

namespace velko::automation {

using nlohmann::json;

namespace {

// The constructor treats this value like an empty key in its startup message.
constexpr const char* kPlaceholderKey = "YOUR_ANTHROPIC_API_KEY_HERE";
// At or above this length the encoding is only logged as large, never refused.
constexpr std::size_t kLargeEncoding = 20000001;
// An answer of 2000 tokens with its tool calls is a few kilobytes; nothing near this is one.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

bool isWebAddress(const std::string& url) {
    for (const char* scheme : {"http://", "https://"}) {
        const std::string_view prefix(scheme);
        if (url.starts_with(prefix) && url.size() > prefix.size() && url[prefix.size()] != '/') {
            return url.find_first_of(" \t\r\n") == std::string::npos;
        }
    }
    return false;
}

// Cancellation keeps its own type so callers can rethrow it. Every other kind gets code -1 minus
// the kind in transportDomain. That code is always negative, so it cannot collide with an HTTP
// status or the positive codes, and describeError reverses it for tooLarge.
[[noreturn]] void throwTransferFailure(const HttpFailure& failure) {
    if (failure.kind == HttpFailureKind::cancelled) throw CancelledError();
    throw AutomationError(-1 - static_cast<std::int64_t>(failure.kind),
                          std::string(toString(failure.kind)) + ": " + failure.message,
                          AutomationError::transportDomain);
}

// The server's words, without any value the request carried in a header: an answer may echo
// the key.
[[noreturn]] void throwStatus(const HttpResponse& response, const HttpHeaders& sent) {
    // A 529 gets a fixed text before the body is read.
    if (response.status == 529) {
        throw AutomationError(
            529, "Claude API is temporarily overloaded. This is normal during high usage periods.");
    }
    // Parsed without exceptions: a body that is not JSON is discarded, fails is_object, and falls
    // to the raw-body text below.
    const auto parsed = json::parse(response.body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() &&
        parsed["error"].contains("message") && parsed["error"]["message"].is_string()) {
        throw AutomationError(
            response.status,
            "Claude API error: " +
                httpErrorText(parsed["error"]["message"].get<std::string>(), sent));
    }
    throw AutomationError(response.status, "Claude API error (" + std::to_string(response.status) +
                                               "): " + httpErrorText(response.body, sent));
}

// A line counts as a step when it starts with one of the listed prefixes or contains one of the
// verbs. Both tests are case-sensitive, so "- Open mail" counts only through its dash.
bool isStep(const std::string& line) {
    for (const char* start : {"1.", "2.", "3.", "4.", "Step", "-"}) {
        if (line.starts_with(start)) return true;
    }
    for (const char* word : {"click", "open", "type", "navigate"}) {
        if (line.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// executor_ is built from members of deps_. This works only because deps_ is declared before it in
// the class and so is initialised first.
ClaudeAutomationManager::ClaudeAutomationManager(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      executor_({deps_.input, deps_.clock, deps_.token, deps_.captureScreenWithOCR}) {
    // Whether a key is there and how long it is, never any of its characters.
    if (!deps_.apiKey.empty() && deps_.apiKey != kPlaceholderKey) {
        Log::print("✅ [CLAUDE] API key loaded (" +
                   std::to_string(Text::characterCount(deps_.apiKey)) + " characters)");
    } else {
        Log::print("⚠️ [CLAUDE] No valid Anthropic API key found.");
    }
}

std::string ClaudeAutomationManager::messagesURL(const std::string& baseAddress) {
    std::string base = baseAddress;
    while (base.ends_with('/')) base.pop_back();
    return base + "/v1/messages";
}

std::string ClaudeAutomationManager::baseURLFromEnvironment() {
    const char* value = std::getenv("ANTHROPIC_BASE_URL");
    // An empty ANTHROPIC_BASE_URL counts as unset and gives defaultBaseURL.
    return value && *value ? value : defaultBaseURL;
}

// Checks deps_.baseURL, the full endpoint, before anything is sent. Each way of failing then maps
// to its own error: 1001 for a bad URL, 1002 for a body that cannot be serialised, transport
// failures through throwTransferFailure, any status but 200 through throwStatus, and 1004 for an
// unparsable body.
json ClaudeAutomationManager::sendMessagesRequest(const json& body) {
    if (!isWebAddress(deps_.baseURL)) throw AutomationError(1001, "Invalid API URL");
    HttpRequest request;
    request.method = "POST";
    request.url = deps_.baseURL;
    request.totalTimeout = std::chrono::seconds(60);
    request.maxResponseBytes = kMaxAnswerBytes;
    request.headers = {{"Content-Type", "application/json"},
                       {"anthropic-version", "2023-06-01"},
                       {"anthropic-beta", "computer-use-2025-01-24"},
                       {"x-api-key", deps_.apiKey}};
    try {
        // dump throws for strings that are not valid UTF-8, such as a command carrying broken
        // bytes.
        request.body = body.dump();
    } catch (const json::exception& e) {
        throw AutomationError(1002, std::string("Failed to encode request: ") + e.what());
    }
    const auto result = deps_.http.send(request, deps_.token);
    if (const auto* failure = std::get_if<HttpFailure>(&result)) throwTransferFailure(*failure);
    const auto& response = std::get<HttpResponse>(result);
    if (response.status != 200) throwStatus(response, request.headers);
    auto answer = json::parse(response.body, nullptr, false);
    if (answer.is_discarded()) throw AutomationError(1004, "Failed to parse Claude API response");
    // Valid JSON that is not an object, such as an array, becomes an empty object, so callers find
    // no content and take their no-content path.
    return answer.is_object() ? answer : json::object();
}

// Known codes are matched first; transport codes are negative, so they never reach the switch's
// cases. Anything else keeps its own text behind a prefix, so a 529 reads "Claude API error:
// Claude API is temporarily overloaded...".
std::string ClaudeAutomationManager::describeError(const std::exception& error) {
    const auto* automation = dynamic_cast<const AutomationError*>(&error);
    if (automation == nullptr) return std::string("Claude API error: ") + error.what();
    switch (automation->code()) {
        case 401: return "Invalid API key - please check your Anthropic API key";
        case 403: return "API access forbidden - check your API key permissions";
        case 429: return "Rate limit exceeded - please wait a moment and try again";
        case 500:
        case 502:
        case 503:
        case 504: return "Claude API server error - please try again later";
        case 1000: return "No Anthropic API key configured";
        case 1001: return "Invalid API URL configuration";
        case 1002: return "Failed to prepare request data";
        case 1003: return "Invalid response from Claude API";
        case 1004: return "Failed to parse Claude API response";
        default: break;
    }
    if (automation->domain() == AutomationError::transportDomain) {
        if (automation->code() == -1 - static_cast<std::int64_t>(HttpFailureKind::tooLarge)) {
            return "The Claude API's answer was too large to read";
        }
        return "Network connection failed - check your internet connection";
    }
    return std::string("Claude API error: ") + error.what();
}

// Returns the first text block only. When there is none, it returns a placeholder sentence rather
// than throwing, so reading an answer never fails here.
std::string ClaudeAutomationManager::extractResponseText(const json& answer) {
    const auto content = answer.is_object() ? answer.find("content") : answer.end();
    if (content == answer.end() || !isContentList(*content)) {
        Log::print("❌ [CLAUDE API] No content array found in response");
        return "No response content found";
    }
    for (const auto& block : *content) {
        const auto type = block.find("type");
        const auto text = block.find("text");
        if (type != block.end() && *type == "text" && text != block.end() && text->is_string()) {
            return text->get<std::string>();
        }
    }
    Log::print("❌ [CLAUDE API] No text content found in response");
    return "No text content in response";
}

// Splits on newlines, trims, and keeps the lines that look like steps. The fallback entry keeps
// the list from ever being empty, so a reply of plain prose gives exactly one step.
std::vector<std::string> ClaudeAutomationManager::extractActionSteps(const std::string& text) {
    std::vector<std::string> steps;
    for (const auto& line : Text::split(text, CharacterSet::newlines)) {
        auto trimmed = Text::trimmed(line);
        if (!trimmed.empty() && isStep(trimmed)) steps.push_back(std::move(trimmed));
    }
    if (steps.empty()) steps.emplace_back("Analyze request and prepare automation plan");
    return steps;
}

// The scaling to ModelDisplay is what gives the model's coordinates their meaning: they come back
// in that space, and convertToScreenCoordinates maps them onto the real screen bounds. Only a
// BitmapScreenImage can be encoded; any other ScreenImage throws 1007.
std::string ClaudeAutomationManager::encodeScreenshot(const ScreenImage* image) {
    if (image == nullptr) {
        Log::print("⚠️ [CLAUDE] No image provided for encoding");
        throw AutomationError(1005, "No screenshot available");
    }
    Log::print("🔧 [CLAUDE] Encoding image of size: " + std::to_string(image->width()) + "x" +
               std::to_string(image->height()));
    const auto* bitmap = dynamic_cast<const BitmapScreenImage*>(image);
    if (bitmap == nullptr) throw AutomationError(1007, "Failed to create bitmap representation");
    const auto png = encodePNG(ModelDisplay::scaled(bitmap->bitmap()));
    if (png.empty()) throw AutomationError(1008, "Failed to create PNG data");
    auto encoded = base64Encoded(png);
    Log::print("✅ [CLAUDE] Encoded image: " + std::to_string(png.size()) + " bytes -> " +
               std::to_string(encoded.size()) + " base64 chars");
    if (encoded.size() >= kLargeEncoding) {
        Log::print("⚠️ [CLAUDE] Warning: Encoded image is very large (" +
                   std::to_string(encoded.size()) + " chars)");
    }
    return encoded;
}

// An empty array passes, and a single non-object item fails the whole list.
bool ClaudeAutomationManager::isContentList(const json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_object(); });
}

// display_width_px and display_height_px come from the same ModelDisplay that encodeScreenshot
// scales to, so the declared display and the image agree.
json ClaudeAutomationManager::requestBody(json messages) {
    return {{"model", model},
            {"max_tokens", maxTokens},
            {"tools", json::array({{{"type", "computer_20250124"},
                                    {"name", "computer"},
                                    {"display_width_px", ModelDisplay::width},
                                    {"display_height_px", ModelDisplay::height}}})},
            {"messages", std::move(messages)}};
}

// The prompt and the screenshot travel in one user turn, text first. The screenshot must already
// be Base64 PNG, as encodeScreenshot makes it.
json ClaudeAutomationManager::firstMessage(const std::string& prompt,
                                           const std::string& screenshot) {
    return {{"role", "user"},
            {"content",
             json::array(
                 {{{"type", "text"}, {"text", prompt}},
                  {{"type", "image"},
                   {"source",
                    {{"type", "base64"}, {"media_type", "image/png"}, {"data", screenshot}}}}})}};
}

}  // namespace velko::automation
