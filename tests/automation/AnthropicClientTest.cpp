#include <gtest/gtest.h>

#include "platform/Json.h"

#include "AutomationFixture.h"
#include "automation/AutomationError.h"
#include "support/SecretEchoes.h"

namespace velko::automation::test {
namespace {

using nlohmann::json;
using velko::test::CannedResponse;

std::string base64Decoded(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

// Width and height from a PNG's header chunk.
std::pair<unsigned, unsigned> pngSize(const std::string& png) {
    const auto number = [&](std::size_t at) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(png[at + i]);
        return value;
    };
    EXPECT_EQ(png.substr(1, 3), "PNG");
    return {number(16), number(20)};
}

json textAnswer(const std::string& text) {
    return {{"content", json::array({{{"type", "text"}, {"text", text}}})}};
}

TEST(AnthropicClient, OneShotRequestIsExactAndTheKeyNeverLogged) {
    AutomationFixture f;
    f.server.enqueue("POST", "/v1/messages",
                     CannedResponse::json(textAnswer("I see the dock.\n1. Click Calendar\n"
                                                     "Then wait\n- open the event")
                                              .dump()));
    const auto response = f.makeAgent()->executeAutomation("Test simple connection", "Testing");

    EXPECT_TRUE(response.success);
    EXPECT_EQ(response.responseText,
              "I see the dock.\n1. Click Calendar\nThen wait\n- open the event");
    EXPECT_EQ(response.actionsTaken,
              (std::vector<std::string>{"1. Click Calendar", "- open the event"}));
    EXPECT_TRUE(response.requiresConfirmation);
    EXPECT_EQ(response.estimatedSteps, 2);
    EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));

    ASSERT_EQ(f.server.requestCount("/v1/messages"), 1U);
    const auto request = *f.server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("anthropic-beta"), "computer-use-2025-01-24");
    EXPECT_EQ(request.header("x-api-key"), "sk-ant-test-key-0123456789abcdefghij");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const auto body = json::parse(request.body);
    EXPECT_EQ(body.size(), 4U);
    EXPECT_EQ(body["model"], "claude-3-7-sonnet-20250219");
    EXPECT_EQ(body["max_tokens"], 2000);
    const auto tools = json::parse(R"([{"type":"computer_20250124","name":"computer",)"
                                   R"("display_width_px":1280,"display_height_px":800}])");
    EXPECT_EQ(body["tools"], tools);
    ASSERT_EQ(body["messages"].size(), 1U);
    const auto& first = body["messages"][0];
    EXPECT_EQ(first["role"], "user");
    ASSERT_EQ(first["content"].size(), 2U);
    EXPECT_EQ(first["content"][0]["type"], "text");
    const auto prompt = first["content"][0]["text"].get<std::string>();
    EXPECT_NE(prompt.find("\n\nTASK: Test simple connection\n\n"), std::string::npos) << prompt;
    const auto& image = first["content"][1];
    EXPECT_EQ(image["type"], "image");
    EXPECT_EQ(image["source"]["type"], "base64");
    EXPECT_EQ(image["source"]["media_type"], "image/png");
    // The 1920x1080 capture goes out at the size the tool declares.
    EXPECT_EQ(pngSize(base64Decoded(image["source"]["data"])), std::make_pair(1280U, 800U));

    EXPECT_FALSE(f.env.log.contains("sk-ant-test-key-0123"));
    EXPECT_TRUE(f.env.log.contains("✅ [CLAUDE] API key loaded (36 characters)"));
    EXPECT_TRUE(f.env.log.contains("🤖 [CLAUDE] API key length: 36"));
}

TEST(AnthropicClient, WithoutAKeyNothingIsCapturedOrSent) {
    AutomationFixture f;
    try {
        f.makeAgent("")->executeAutomation("Test simple connection", "Testing");
        FAIL() << "no error";
    } catch (const AutomationError& e) {
        EXPECT_EQ(e.code(), 1000);
        EXPECT_STREQ(e.what(), "No Anthropic API key configured");
        EXPECT_EQ(ClaudeAutomationManager::describeError(e), "No Anthropic API key configured");
    }
    EXPECT_EQ(f.server.requestCount(), 0U);
    EXPECT_EQ(f.captures, 0);
    EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));
    EXPECT_TRUE(f.env.log.contains("⚠️ [CLAUDE] No valid Anthropic API key found."));
}

TEST(AnthropicClient, AnswersOtherThan200AreErrorsWithTheirTexts) {
    const std::string overloaded =
        "Claude API is temporarily overloaded. This is normal during high usage periods.";
    struct Case {
        int status;
        std::string body;
        std::int64_t code;
        std::string text;
        std::string described;
    };
    const std::vector<Case> cases = {
        {401, R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})", 401,
         "Claude API error: invalid x-api-key",
         "Invalid API key - please check your Anthropic API key"},
        {403, "forbidden", 403, "Claude API error (403): forbidden",
         "API access forbidden - check your API key permissions"},
        {429, R"({"error":"slow down"})", 429, R"(Claude API error (429): {"error":"slow down"})",
         "Rate limit exceeded - please wait a moment and try again"},
        {500, "", 500,
         "Claude API error (500): ", "Claude API server error - please try again later"},
        {501, "not here", 501, "Claude API error (501): not here",
         "Claude API error: Claude API error (501): not here"},
        {529, R"({"error":{"message":"Overloaded"}})", 529, overloaded,
         "Claude API error: " + overloaded},
        {201, "{}", 201, "Claude API error (201): {}",
         "Claude API error: Claude API error (201): {}"},
        {400, "\xff\xfe", 400, "Claude API error (400): Unknown error",
         "Claude API error: Claude API error (400): Unknown error"},
        {200, "<html>not json</html>", 1004, "Failed to parse Claude API response",
         "Failed to parse Claude API response"},
    };
    AutomationFixture f;
    const auto agent = f.makeAgent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        f.server.enqueue("POST", "/v1/messages", CannedResponse::json(c.body, c.status));
        try {
            agent->sendMessagesRequest({{"messages", json::array()}});
            ADD_FAILURE() << "no error";
        } catch (const AutomationError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.what(), c.text);
            EXPECT_EQ(ClaudeAutomationManager::describeError(e), c.described);
        }
    }
}

// A server that repeats the request's headers in its error never gets the key into the error,
// its description, the agent's answer or the log; an answer past 1 MB is refused unread.
TEST(AnthropicClient, ErrorsThatEchoTheKeyNeverCarryItAndHugeAnswersAreRefused) {
    const std::string key = "sk-ant-api03-Zq8Wm2Xv7Lk4Pj9Rt6Ny3Hb5Gd1Fc0Ae";
    AutomationFixture f;
    const auto agent = f.makeAgent(key);
    const auto echoes = velko::test::secretEchoes(
        "x-api-key", key,
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key )" +
            key + R"("}})");
    for (const auto& echo : echoes) {
        SCOPED_TRACE(echo.kind);
        f.server.enqueue("POST", "/v1/messages", echo.response);
        try {
            agent->sendMessagesRequest({{"messages", json::array()}});
            ADD_FAILURE() << "no error";
        } catch (const AutomationError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.find(key), std::string::npos) << text;
            EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
            EXPECT_EQ(ClaudeAutomationManager::describeError(e).find(key), std::string::npos);
        }
        f.server.enqueue("POST", "/v1/messages", echo.response);
        const auto response = agent->executeAutomation("Open my calendar", "ctx");
        EXPECT_FALSE(response.success);
        EXPECT_EQ(response.error.value_or("").find(key), std::string::npos) << *response.error;
        EXPECT_EQ(response.responseText.find(key), std::string::npos) << response.responseText;
    }
    for (const auto& line : f.env.log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;

    f.server.enqueue("POST", "/v1/messages", CannedResponse::json(std::string(50 << 20, 'x')));
    try {
        agent->sendMessagesRequest({{"messages", json::array()}});
        ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 1048576 bytes"), std::string::npos)
            << e.what();
        EXPECT_EQ(ClaudeAutomationManager::describeError(e),
                  "The Claude API's answer was too large to read");
    }
}

TEST(AnthropicClient, AListAnswerIsAnEmptyMapAndAFailedOneShotIsAFailedResponse) {
    AutomationFixture f;
    const auto agent = f.makeAgent();
    f.server.enqueue("POST", "/v1/messages", CannedResponse::json("[1, 2]"));
    const auto answer = agent->sendMessagesRequest({{"messages", json::array()}});
    EXPECT_EQ(answer, json::object());
    EXPECT_EQ(ClaudeAutomationManager::extractResponseText(answer), "No response content found");

    f.server.enqueue("POST", "/v1/messages",
                     CannedResponse::json(R"({"error":{"message":"bad key"}})", 401));
    const auto response = agent->executeAutomation("Open my calendar", "ctx");
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.responseText, "Invalid API key - please check your Anthropic API key");
    EXPECT_TRUE(response.actionsTaken.empty());
    EXPECT_EQ(response.error, "Claude API error: bad key");
    EXPECT_EQ(f.hotKeys.calls(), (std::vector<std::string>{"suspend", "restore"}));
}

TEST(AnthropicClient, AddressAndTransportFailuresAreDescribed) {
    AutomationFixture f;
    const auto closedPort = [] {
        velko::test::FakeHttpServer gone;
        return gone.baseUrl();
    }();
    for (const auto& [url, described] : std::vector<std::pair<std::string, std::string>>{
             {"not an address", "Invalid API URL configuration"},
             {ClaudeAutomationManager::messagesURL(closedPort),
              "Network connection failed - check your internet connection"}}) {
        auto agent = ClaudeAutomationManager({HttpClient::shared(),
                                              f.env.loop.clock(),
                                              f.hotKeys,
                                              f.input,
                                              {},
                                              {},
                                              {},
                                              "key",
                                              url,
                                              {}});
        try {
            agent.sendMessagesRequest({{"messages", json::array()}});
            ADD_FAILURE() << url;
        } catch (const AutomationError& e) {
            EXPECT_EQ(ClaudeAutomationManager::describeError(e), described) << url;
        }
    }
    EXPECT_EQ(ClaudeAutomationManager::messagesURL("https://api.anthropic.com/"),
              "https://api.anthropic.com/v1/messages");
}

TEST(AnthropicClient, ResponseTextAndStepsFallBackToFixedTexts) {
    const json toolOnly = {{"content", json::array({{{"type", "tool_use"}, {"id", "t1"}}})}};
    EXPECT_EQ(ClaudeAutomationManager::extractResponseText(toolOnly),
              "No text content in response");
    EXPECT_EQ(ClaudeAutomationManager::extractResponseText(
                  {{"content",
                    json::array({{{"type", "tool_use"}}, {{"type", "text"}, {"text", "B"}}})}}),
              "B");
    EXPECT_EQ(ClaudeAutomationManager::extractResponseText({{"content", json::array({"x"})}}),
              "No response content found");

    struct Case {
        std::string text;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"  1. Look\r\n2. Find\n\n3. Go\n4. Stop\n5. Wait",
         {"1. Look", "2. Find", "3. Go", "4. Stop"}},
        {"10. then click it\n10. Then Click It\n5. Open", {"10. then click it"}},
        {"Step one\n- bullet\nyou type here\nnavigate away\nNavigate Away",
         {"Step one", "- bullet", "you type here", "navigate away"}},
        {"Nothing to do here.", {"Analyze request and prepare automation plan"}},
        {"", {"Analyze request and prepare automation plan"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClaudeAutomationManager::extractActionSteps(c.text), c.steps) << c.text;
    }
}

TEST(AnthropicClient, ApplicationTypeIsTheFirstRowWithAWord) {
    using Type = AutomationTask::ApplicationType;
    const std::vector<std::pair<std::string, Type>> cases = {
        {"Send the calendar invite", Type::email},
        {"Update the MEETING notes", Type::calendar},
        {"google it", Type::browser},
        {"Write a proposal", Type::documents},
        {"update Salesforce", Type::crm},
        {"Open Mail", Type::automatic},
    };
    for (const auto& [command, type] : cases) {
        EXPECT_EQ(rawValue(ClaudeAutomationManager::detectApplicationType(command)), rawValue(type))
            << command;
    }
}

}  // namespace
}  // namespace velko::automation::test
