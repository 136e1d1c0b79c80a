/*
 * Tests the client's three question methods (web search, context plus screen, and custom prompt)
 * against a fake chat-completions server. The tests check the exact request body, the session
 * timeouts, the log lines, the stage timings, the billing and the failure publishing. The fixture
 * wires the main loop, keychain, cost tracker, call tracker, fake memory and timing recorder into
 * one client. Each question runs on a pool worker while the test drives the main loop until the
 * future is ready, then drains it. Some server handlers hold each request at a gate, so a test can
 * cancel the call or end the account while it waits. The last test covers the relay that forwards
 * context queries to whichever memory is current.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>

#include "platform/Json.h"

#include "FakeWebAPI.h"
#include "RecordingHttpClient.h"
#include "TestImages.h"
#include "llm/OpenAIManager.h"
#include "platform/ManualMainLoop.h"
#include "platform/MemoryKeychain.h"
#include "platform/TaskPool.h"
#include "platform/text/Uuid.h"
#include "support/ChatCompletionsReplies.h"
#include "support/Lines.h"
#include "support/LogCapture.h"
#include "support/WorkGate.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::CannedResponse;
using test::ChatCompletionsReplies;
using P = RequestPriority;

// Stored in the keychain by the fixture's constructor, so every question finds a key unless a test
// deletes it.
constexpr const char* kQuestionsKey = "sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY";
// The client's base URL is the fake server's "/v1", so every question lands on this path.
constexpr const char* kQuestionsPath = "/v1/chat/completions";
// Its length, 59 characters, appears in the custom prompt's debug log.
constexpr const char* kPrompt = "You are a sales coach. Summarise the call in two sentences.";

// The bodies are compared as whole JSON values, so these system prompts must match the client's
// text character for character.
const std::string kWebSearchPrompt =
    "You are a helpful assistant responding to a web search query. \n\nFor the user's question, "
    "provide the best answer you can based on your knowledge. Be clear about:\n1. What "
    "information you can provide from your training data\n2. When information might be outdated "
    "(especially for current events, prices, stock prices, weather, etc.)\n3. When real-time "
    "data would be needed for accuracy\n\nFor time-sensitive queries (weather, news, stock "
    "prices, current events), acknowledge that you cannot provide real-time data and suggest "
    "where they might find current information.\n\nBe concise and helpful, and indicate your "
    "knowledge cutoff when relevant.";

// The client appends either a no-context sentence or the recent segments to this prompt.
const std::string kContextAwarePrompt =
    "You are an intelligent assistant with access to the user's conversation history and "
    "screen content.\n\nYour goal is to provide helpful, contextual responses that:\n"
    "1. Reference specific details from recent conversations when relevant\n"
    "2. Analyze screen content when provided and relate it to the conversation context\n"
    "3. Mention participants by name when appropriate\n"
    "4. Provide actionable suggestions based on what was actually discussed\n"
    "5. Connect visual information with conversation history for deeper insights\n\n"
    "When both conversation history and screen content are available, look for connections "
    "between what's displayed and what was previously discussed.";

// An answer as the service writes it, with the token counts given.
CannedResponse completion(int64_t prompt, int64_t completionTokens,
                          std::chrono::milliseconds delay = 0ms) {
    // Starts from the canned reply whose content is "Offer the annual plan." and overwrites only
    // its usage. For example, 812 and 64 give a total of 876, the figure the log prints.
    auto body = json::parse(ChatCompletionsReplies::completion("Offer the annual plan.").body);
    body["usage"] = {{"prompt_tokens", prompt},
                     {"completion_tokens", completionTokens},
                     {"total_tokens", prompt + completionTokens}};
    auto response = CannedResponse::json(body.dump());
    // A delay makes the server hold the answer back, so measured response times have a known lower
    // bound.
    response.delay = delay;
    return response;
}

// Records the stage timings the questions start and end.
class RecordingTiming final : public PipelineTiming {
public:
    // Records entries as "start <stage>-<id>". The failure test strips the six-character "start "
    // prefix to compare ids.
    void startTiming(std::string_view stage, const std::string& id) override {
        events_.write([&](auto& e) { e.push_back("start " + std::string(stage) + "-" + id); });
    }
    // Records entries as "end <stage>-<id>"; the four-character "end " prefix is stripped in the
    // same way.
    void endTiming(std::string_view stage, const std::string& id) override {
        events_.write([&](auto& e) { e.push_back("end " + std::string(stage) + "-" + id); });
    }
    // Returns a copy, so callers can compare it later while workers keep appending.
    std::vector<std::string> events() const { return events_.get(); }

private:
    // Guarded because timings are written from pool workers and read on the test thread.
    Guarded<std::vector<std::string>> events_;
};

// The conversation memory: the segments it holds, or the failure it answers with.
class FakeMemory final : public ContextSegmentSource {
public:
    std::vector<ConversationSegment> getFastContext(const std::string& query,
                                                    int maxCount) override {
        // The query is recorded before the failure is thrown, so even failing calls show what was
        // asked and with which count.
        queries.write([&](auto& q) { q.emplace_back(query, maxCount); });
        if (failing) throw std::runtime_error("The context store is not ready");
        // Returns whatever segments the test last set, whatever the query says.
        return segments.get();
    }

    Guarded<std::vector<ConversationSegment>> segments;
    Guarded<std::vector<std::pair<std::string, int>>> queries;
    // Atomic because the test sets it on the main thread and a worker reads it.
    std::atomic<bool> failing{false};
};

// The result a worker hands back: either a response or the error text, never both from one call.
struct QuestionOutcome {
    std::optional<GPTResponse> response;
    std::string failure;  // as text: exceptions are not handed between threads
};

class QuestionsTest : public testing::Test {
protected:
    QuestionsTest() {
        // Every test starts with a key, so "not configured" failures only come from tests that
        // delete it.
        keys.storeAPIKey(kQuestionsKey, APIKeyProvider::openAI);
        // A signed-in user gives the billing path an id; tests that need no user clear it.
        users.set(SignedInUser{"user-42", "dana@example.com"});
    }

    // Asks on a pool worker, as the callers do, and lets the accounting settle.
    template <class Question>
    QuestionOutcome ask(Question question) {
        // The question is copied into the task. The helpers' lambdas still refer to their caller's
        // arguments, which outlive the call because the worker is waited on below.
        auto done = TaskPool::shared().run([question] {
            QuestionOutcome outcome;
            try {
                // Only OpenAIError becomes failure text; any other exception is not caught here.
                outcome.response = question();
            } catch (const OpenAIError& error) {
                outcome.failure = error.what();
            }
            return outcome;
        });
        // The loop must be turned by hand: work the client posts to the main thread only runs
        // inside runUntil, so waiting on the future alone would never finish.
        EXPECT_TRUE(loop.runUntil([&] { return done.isReady(); }));
        (void)costs.dailyUsage("");
        // Drains work the answer posted to the main loop, such as accounting and published errors,
        // before the test inspects them.
        loop.runUntilIdle();
        return done.get();
    }

    // The helpers capture by reference: ask() waits for the answer.
    QuestionOutcome webSearch(P priority = P::normal) {
        // The question text reappears in the expected user message and in the log assertions.
        return ask([&] {
            return client.analyzeQuestionWithWebSearch("What is the list price of Velko Pro?",
                                                       priority);
        });
    }
    QuestionOutcome contextAndScreen(const std::optional<ScreenData>& screen = std::nullopt,
                                     P priority = P::normal) {
        return ask([&] {
            // Asks with the question text and the screen given; with no screen the request is
            // text-only.
            return client.analyzeQuestionWithContextAndScreen("What did they say about budget?",
                                                              screen, priority);
        });
    }
    // Defaults to high priority, which the tests show selects gpt-4o-mini and the high-priority
    // session; urgent selects gpt-4o.
    QuestionOutcome customPrompt(P priority = P::high,
                                 const std::optional<std::string>& userId = {},
                                 const std::optional<ScreenData>& screen = std::nullopt,
                                 const std::optional<AudioData>& audio = std::nullopt) {
        return ask([&] {
            // The audio, screen, user id, tier and call type flow straight into the request and
            // the usage report.
            return client.analyzeConversationWithCustomPrompt(audio, screen, kPrompt, priority,
                                                              userId, UserTier::pro,
                                                              APICallType::actionResolution);
        });
    }

    // Parses the last body the fake server received; value() throws if no request has arrived.
    json lastBody() const { return json::parse(openAI.lastRequest().value().body); }

    // The first line logged that starts with `prefix`.
    std::string lineStarting(const std::string& prefix) const {
        for (const auto& line : log.lines()) {
            if (line.starts_with(prefix)) return line;
        }
        // Returns an empty string when no line matches.
        return "";
    }

    static int64_t millisecondsIn(const std::string& line) {
        // Parses from the first digit; stoll stops at the unit. For example, "   Response time:
        // 153ms" gives 153. A line with no digit makes substr throw out_of_range.
        return std::stoll(line.substr(line.find_first_of("0123456789")));
    }

    ManualMainLoop loop;
    test::LogCapture log;
    MemoryKeychain keychain;
    // Members are built in declaration order, so the keychain, loop, trackers and fakes all exist
    // before the client that refers to them.
    KeychainManager keys{keychain};
    ErrorManager errors{loop};
    test::FakeHttpServer openAI;
    test::FakeWebAPI web;
    SettableCurrentUser users;
    NotificationCenter center;
    // Usage reports go out through the fake web API's reporter, which is why web.reports() shows
    // what was billed.
    UserCostTracker costs{loop, web.reporter};
    // Counts calls for the signed-in user; its total stays 0 whenever no call is recorded.
    APICallSessionTracker calls{loop, center, users};
    FakeMemory memory;
    RecordingTiming timing;
    test::RecordingHttpClient http;
    // Every HTTP request goes through the recording client, so tests can read the timeouts each
    // request was sent with.
    OpenAIManager client{loop,
                         http,
                         keys,
                         errors,
                         openAI.url("/v1"),
                         QuestionServices{users, costs, calls, memory, timing}};
    // The text of every error the client publishes, in order; tests clear it before each case.
    std::vector<std::string> published;
    // The subscription is the last member, so it is destroyed before the client it listens to.
    Subscription publishedErrors = client.errorPublisher().subscribe(
        [this](const OpenAIError& error) { published.push_back(error.what()); });
};

TEST_F(QuestionsTest, WebSearchAlwaysAsksGpt4oOnTheStandardSession) {
    // Web search sends the same body whatever the priority, including urgent.
    for (const P priority : {P::low, P::normal, P::urgent}) {
        openAI.enqueue("POST", kQuestionsPath, completion(812, 64, 150ms));
        log.clear();
        const auto outcome = webSearch(priority);
        ASSERT_TRUE(outcome.response) << outcome.failure;
        // The client makes up a UUID per question. It is sent as the "user" field and ends the
        // timing entry.
        const std::string id = outcome.response->id;
        EXPECT_TRUE(Uuid::isValid(id));
        EXPECT_EQ(lastBody(),
                  (json{{"model", "gpt-4o"},
                        {"messages",
                         {{{"role", "system"}, {"content", kWebSearchPrompt}},
                          {{"role", "user"}, {"content", "What is the list price of Velko Pro?"}}}},
                        {"max_tokens", 4000},
                        {"temperature", 0.3},
                        {"stream", false},
                        {"user", id}}));
        // These timeouts stay the same for every priority. The context question's idle timeout, by
        // contrast, follows the priority.
        EXPECT_EQ(http.sent().back().idleTimeout, 60s);
        EXPECT_EQ(http.sent().back().totalTimeout, 20s);
        EXPECT_TRUE(log.contains("🚨 [OpenAI DEBUG] Using STANDARD URLSession"));
        EXPECT_EQ(timing.events().back(), "end AIAnalysis-" + id);

        EXPECT_TRUE(test::hasLine(log.lines(), "   Source: QuestionsTest.cpp"));
        EXPECT_TRUE(test::hasLine(log.lines(), "   Method: analyzeQuestionWithWebSearch"));
        EXPECT_TRUE(test::hasLine(log.lines(), "   Model: gpt-4o"));
        // Tokens appear as prompt→completion and their sum: 812+64=876.
        EXPECT_TRUE(test::hasLine(log.lines(), "   Tokens: 812→64 (876 total)"));
        // The cost line shows four decimals.
        EXPECT_TRUE(test::hasLine(log.lines(), "   Cost: $0.0050"));
        // Measured from sending to the answer, which the server held back for 150 ms.
        const int64_t ms = millisecondsIn(lineStarting("   Response time: "));
        EXPECT_GE(ms, 150);
        EXPECT_LT(ms, 10000);
    }
    // Neither web search nor the context question sends a usage report.
    EXPECT_EQ(web.server.requestCount(), 0u) << "only the custom prompt is billed";
}

TEST_F(QuestionsTest, ContextQuestionFollowsThePriorityButUsesTheStandardSession) {
    struct Case {
        P priority;
        std::chrono::seconds idle;
    };
    // Normal priority gets a 20 s idle timeout and high gets 30 s; the total timeout stays 20 s
    // and the log still names the standard session.
    for (const auto& c : {Case{P::normal, 20s}, Case{P::high, 30s}}) {
        openAI.enqueue("POST", kQuestionsPath, completion(300, 40));
        log.clear();
        const auto outcome = contextAndScreen(std::nullopt, c.priority);
        ASSERT_TRUE(outcome.response) << outcome.failure;
        EXPECT_EQ(lastBody(),
                  (json{{"model", "gpt-4o-mini"},
                        {"messages",
                         {{{"role", "system"},
                           {"content",
                            kContextAwarePrompt + "\n\nNo recent conversation context available."}},
                          {{"role", "user"}, {"content", "What did they say about budget?"}}}},
                        {"max_tokens", 200},
                        {"temperature", 0.3},
                        {"stream", false},
                        {"user", outcome.response->id}}));
        EXPECT_EQ(http.sent().back().idleTimeout, c.idle);
        EXPECT_EQ(http.sent().back().totalTimeout, 20s);
        EXPECT_TRUE(test::hasLines(
            log.lines(),
            {
                "🧠 [SMART MODE ENHANCED] Analyzing question with context + screen data",
                "🧠 [SMART MODE ENHANCED] Text-only analysis - no screen data",
                "🧠 [SMART MODE] Retrieved 0 context segments for question: What did "
                "they say about budget?...",
                "🧠 [SMART MODE ENHANCED] Analysis complete with 0 segments "
                "(conversation only)",
                "   Method: analyzeQuestionWithContextAndScreen",
                "   Model: gpt-4o-mini",
            }));
    }
    // The memory is asked with the full question and a limit of 5 segments.
    EXPECT_EQ(memory.queries.get().back(),
              (std::pair<std::string, int>{"What did they say about budget?", 5}));

    ConversationSegment said;
    // The expected context shows the run of repeated "the" shortened, so this input checks that
    // clean-up.
    said.text = "the the the The budget is fixed";
    // Ninety seconds back renders as "[1 minute ago]" in the context line.
    said.timestamp = loop.clock().wallNow() - 90s;
    memory.segments.set({said});
    openAI.enqueue("POST", kQuestionsPath, completion(300, 40));
    // Uses the default arguments: no screen and normal priority.
    ASSERT_TRUE(contextAndScreen().response);
    EXPECT_EQ(lastBody()["messages"][0]["content"],
              kContextAwarePrompt +
                  "\n\nRecent conversation context:\n\n• [1 minute ago] the the budget is fixed"
                  "\n\nUse this conversation history to provide contextual responses and "
                  "identify connections with any screen content.");
}

TEST_F(QuestionsTest, ScreenshotTravelsAsAPngDataURLAndAsksGpt4o) {
    // A screen without extracted text. The image alone switches the model to gpt-4o and raises
    // max_tokens to 4000.
    const ScreenData screen(test::solidScreenshot(64, 48), WallTime{}, ScreenRect{}, "");
    openAI.enqueue("POST", kQuestionsPath, completion(1500, 90));
    ASSERT_TRUE(contextAndScreen(screen).response);
    auto body = lastBody();
    EXPECT_EQ(body["model"], "gpt-4o");
    EXPECT_EQ(body["max_tokens"], 4000);
    const auto& user = body["messages"][1]["content"];
    // With a screen, the user message becomes a two-part array: the question text first, then the
    // image.
    ASSERT_EQ(user.size(), 2u);
    EXPECT_EQ(user[0], (json{{"type", "text"}, {"text", "What did they say about budget?"}}));
    EXPECT_EQ(user[1]["type"], "image_url");
    const QImage seen = test::imageOfDataURL(user[1]["image_url"]["url"]);
    EXPECT_EQ(seen.size(), QSize(64, 48));
    // The decoded image keeps its size and the colour the helper paints, so the encoding loses
    // nothing.
    EXPECT_EQ(seen.pixelColor(10, 10), QColor(20, 120, 220));
    EXPECT_TRUE(test::hasLines(
        log.lines(), {"🧠 [SMART MODE ENHANCED] Including screen analysis - Image size: 64x48",
                      "🖼️ [OpenAI] Using gpt-4o for vision request",
                      "🧠 [SMART MODE ENHANCED] Analysis complete with 0 segments "
                      "(conversation + screen)"}));
    // The vision line is logged exactly once per request.
    EXPECT_EQ(log.count("Using gpt-4o for vision request"), 1u);

    const ScreenData withText(test::solidScreenshot(64, 48), WallTime{}, ScreenRect{},
                              "Q3 forecast: $1.2M " + std::string(120, 'x'));
    openAI.enqueue("POST", kQuestionsPath, completion(1500, 90));
    log.clear();
    // The audio message reports the duration field, 12.5 s, not one computed from 8000 samples at
    // 16000 Hz, which would be 0.5 s.
    const AudioData audio{std::vector<float>(8000, 0.2f), 16000, false, 12.5};
    ASSERT_TRUE(customPrompt(P::normal, std::nullopt, withText, audio).response);
    body = lastBody();
    EXPECT_EQ(body["model"], "gpt-4o");
    // The messages are the system prompt, the screen message and the audio message, in that order.
    ASSERT_EQ(body["messages"].size(), 3u);
    EXPECT_EQ(body["messages"][0], (json{{"role", "system"}, {"content", kPrompt}}));
    // The whole extracted text goes into the request; only the log line shortens it.
    EXPECT_EQ(body["messages"][1]["content"][0]["text"],
              "Please analyze what you see on my screen.\n\nScreen text content:\n" +
                  *withText.extractedText);
    EXPECT_EQ(test::imageOfDataURL(body["messages"][1]["content"][1]["image_url"]["url"]).size(),
              QSize(64, 48));
    EXPECT_EQ(
        body["messages"][2],
        (json{{"role", "user"}, {"content", "Recent audio activity detected. Duration: 12.5s"}}));
    EXPECT_TRUE(test::hasLines(
        log.lines(), std::vector<std::string>{
                         "🖼️ [OpenAI] Received screen data for analysis - Image size: 64x48",
                         "🖼️ [OpenAI] Screen has extracted text: Q3 forecast: $1.2M " +
                             std::string(81, 'x') + "..."}));
}

TEST_F(QuestionsTest, CustomPromptIsBilledAndReportedToTheWebAPI) {
    openAI.enqueue("POST", kQuestionsPath, completion(1000, 200, 150ms));
    const auto outcome = customPrompt(P::high);
    ASSERT_TRUE(outcome.response) << outcome.failure;
    const std::string id = outcome.response->id;
    EXPECT_EQ(lastBody(), (json{{"model", "gpt-4o-mini"},
                                {"messages", {{{"role", "system"}, {"content", kPrompt}}}},
                                {"max_tokens", 200},
                                {"temperature", 0.3},
                                {"stream", false},
                                {"user", id}}));
    // High priority on the custom prompt gets a 30 s idle timeout and a 60 s total timeout, on the
    // high-priority session.
    EXPECT_EQ(http.sent().back().idleTimeout, 30s);
    EXPECT_EQ(http.sent().back().totalTimeout, 60s);
    EXPECT_TRUE(log.contains("🚨 [OpenAI DEBUG] Using HIGH PRIORITY URLSession"));

    const auto reports = web.reports();
    ASSERT_EQ(reports.size(), 1u);
    const json& report = reports[0];
    // The report has exactly seven fields, so an extra field fails the test.
    EXPECT_EQ(report.size(), 7u);
    EXPECT_EQ(report["callType"], "action_resolution");
    EXPECT_EQ(report["aiModel"], "gpt-4o-mini");  // the model asked for, not the dated answer's
    EXPECT_EQ(report["inputTokens"], 1000);
    EXPECT_EQ(report["outputTokens"], 200);
    // The exact cost goes to the web API, while the log line at 356 rounds it to four decimals:
    // 0.00027 shows as $0.0003.
    EXPECT_NEAR(report["cost"].get<double>(), 0.00027, 1e-15);
    EXPECT_EQ(report["userTier"], "pro");
    ASSERT_TRUE(report["responseTimeMs"].is_number_integer());
    const int64_t reported = report["responseTimeMs"];
    EXPECT_GE(reported, 150);  // the answer was held back 150 ms: never a 0
    EXPECT_LT(reported, 10000);

    EXPECT_TRUE(test::hasLine(log.lines(), "💰 [COST] User user-42: action_resolution - $0.0003"));
    EXPECT_TRUE(test::hasLine(log.lines(), "   User ID: user-42"));
    EXPECT_TRUE(test::hasLine(log.lines(), "   Method: analyzeConversationWithCustomPrompt"));
    // The log and the cost tracker carry the same response time as the report.
    EXPECT_TRUE(test::hasLine(log.lines(), "   Response time: " + std::to_string(reported) + "ms"));
    EXPECT_EQ(costs.dailyUsage("user-42")->apiCalls.at(0).responseTimeMs, reported);

    const auto lines = log.lines();
    const std::vector<std::string> steps{
        "🚨 [OpenAI DEBUG] analyzeConversationWithCustomPrompt START - Priority: high",
        "🚨 [OpenAI DEBUG] Custom prompt length: 59 chars",
        "🚨 [OpenAI DEBUG] Request ID: " + id,
        "⚠️ [OpenAI] No screen data provided for analysis",
        "🚨 [OpenAI DEBUG] Acquiring throttle permit...",
        "🚨 [OpenAI DEBUG] Throttle permit acquired",
        "🚨 [OpenAI DEBUG] Building custom context...",
        "🚨 [OpenAI DEBUG] Context built - messages count: 1",
        "🚨 [OpenAI DEBUG] Building GPT request...",
        "🚨 [OpenAI DEBUG] GPT request built",
        "🚨 [OpenAI DEBUG] Executing request to OpenAI API...",
        "🚨 [OpenAI DEBUG] executeRequest START - Request ID: " + id + ", Priority: high",
        "🚨 [OpenAI DEBUG] Response received - content length: 22",
        "🚨 [OpenAI DEBUG] analyzeConversationWithCustomPrompt COMPLETE",
    };
    // Checks the steps as an ordered subsequence: each search starts where the last match was
    // found, so other lines may come between them but not out of order.
    auto at = lines.begin();
    for (const auto& step : steps) {
        at = std::find(at, lines.end(), step);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << step;
    }
    // A successful custom prompt leaves exactly one start and one end under its request id.
    EXPECT_EQ(timing.events(),
              (std::vector<std::string>{"start AIAnalysis-" + id, "end AIAnalysis-" + id}));
}

TEST_F(QuestionsTest, CustomPromptBillsTheGivenUserAtTheModelsPrice) {
    openAI.enqueue("POST", kQuestionsPath, completion(1000, 200));
    // A caller-named user is billed instead of the signed-in one, and urgent priority picks
    // gpt-4o.
    ASSERT_TRUE(customPrompt(P::urgent, "crm-user-9").response);
    EXPECT_EQ(lastBody()["model"], "gpt-4o");
    const auto report = web.reports().at(0);
    EXPECT_EQ(report["aiModel"], "gpt-4o");
    // The same 1000 and 200 tokens cost 0.008 at gpt-4o's price, against 0.00027 for gpt-4o-mini.
    EXPECT_NEAR(report["cost"].get<double>(), 0.008, 1e-15);
    EXPECT_TRUE(
        test::hasLine(log.lines(), "💰 [COST] User crm-user-9: action_resolution - $0.0080"));
    EXPECT_TRUE(test::hasLine(log.lines(), "   Cost: $0.0080"));
    // The signed-in user has no usage recorded, since the named user took the bill.
    EXPECT_FALSE(costs.dailyUsage("user-42"));
}

TEST_F(QuestionsTest, WithoutAnyUserTheAnswerComesButNothingIsBilled) {
    // No signed-in user, and the custom prompt names none either.
    users.set(std::nullopt);
    openAI.enqueue("POST", kQuestionsPath, completion(1000, 200));
    // One canned answer per question asked below.
    openAI.enqueue("POST", kQuestionsPath, completion(1000, 200));
    openAI.enqueue("POST", kQuestionsPath, completion(1000, 200));
    EXPECT_TRUE(customPrompt().response);
    EXPECT_TRUE(
        test::hasLine(log.lines(), "⚠️ [OpenAI] No user ID available for tracking API call"));
    log.clear();
    EXPECT_TRUE(webSearch().response);
    EXPECT_TRUE(contextAndScreen().response);
    EXPECT_FALSE(log.contains("No user ID"));

    EXPECT_EQ(web.server.requestCount(), 0u);
    EXPECT_EQ(calls.totalSessionCalls().get(), 0);
    EXPECT_FALSE(log.contains("[API TRACKER]"));
    EXPECT_FALSE(log.contains("💰 [COST] User"));
}

TEST_F(QuestionsTest, WithoutAKeyNothingStarts) {
    // The second pass stores an empty value in place of the key, which must fail the same way as
    // no key at all.
    for (const bool empty : {false, true}) {
        keys.deleteAPIKey(APIKeyProvider::openAI);
        if (empty) keychain.setPassword("com.tavrin.openai.key", "", "");
        log.clear();
        EXPECT_EQ(webSearch().failure, "OpenAI API key not configured");
        EXPECT_EQ(contextAndScreen().failure, "OpenAI API key not configured");
        // Web search and the context question fail before logging anything of their own.
        EXPECT_FALSE(log.contains("[OpenAI DEBUG]"));
        EXPECT_FALSE(log.contains("[SMART MODE"));
        // The custom prompt, by contrast, logs its missing-key error line.
        EXPECT_EQ(customPrompt(P::normal).failure, "OpenAI API key not configured");
        EXPECT_TRUE(test::hasLine(log.lines(), "🚨 [OpenAI DEBUG] ERROR: Missing API key"));
    }
    EXPECT_TRUE(timing.events().empty());
    EXPECT_TRUE(published.empty());
    EXPECT_TRUE(memory.queries.get().empty());
    // The throttler counts no request, so the key check comes before any permit is taken.
    EXPECT_EQ(client.requestThrottler().getThrottleStatus().requestsInLastMinute, 0);
    // No question reaches the server without a key.
    EXPECT_EQ(openAI.requestCount(), 0u);
}

TEST_F(QuestionsTest, FailuresAreTimedPublishedAndThrownNeverBilled) {
    // libcurl retries once when a reused connection closes unanswered: drop that one too.
    openAI.setDefaultResponse(CannedResponse::dropped());
    struct Case {
        std::function<QuestionOutcome()> ask;
        std::optional<CannedResponse> answer;
        std::string failure;
        bool errorLine;  // the custom prompt's own ERROR line
    };
    const std::vector<Case> cases{
        {[this] { return customPrompt(P::normal); }, CannedResponse::json("Overloaded", 503),
         "OpenAI API error (503): Overloaded", true},
        {[this] { return webSearch(); }, CannedResponse::dropped(), "Request failed: ", false},
        {[this] {
             // The memory throws before any request is built, so nothing reaches the server.
             memory.failing = true;
             return contextAndScreen();
         },
         std::nullopt, "Request failed: The context store is not ready", false},
        {[this] {
             // Puts the throttler into a rate limit, so the custom prompt fails without a request.
             client.requestThrottler().handleRateLimit(30);
             return customPrompt(P::normal);
         },
         std::nullopt, "OpenAI API rate limit exceeded", true},
    };
    for (const auto& c : cases) {
        // Only cases that reach the server queue an answer; the others must send nothing.
        if (c.answer) openAI.enqueue("POST", kQuestionsPath, *c.answer);
        log.clear();
        published.clear();
        const size_t timed = timing.events().size();
        const size_t sent = openAI.requestCount(kQuestionsPath);
        const auto outcome = c.ask();
        // The request count grows exactly when the case queued an answer.
        EXPECT_EQ(openAI.requestCount(kQuestionsPath) > sent, c.answer.has_value()) << c.failure;
        ASSERT_FALSE(outcome.response) << c.failure;
        EXPECT_TRUE(outcome.failure.starts_with(c.failure)) << outcome.failure;
        // Each failure is published exactly once, with the same text the caller got.
        EXPECT_EQ(published, std::vector<std::string>{outcome.failure});
        EXPECT_FALSE(client.lastCallAnswered().get()) << c.failure;
        const auto events = timing.events();
        // Even a failure before any request leaves one start and one end.
        ASSERT_EQ(events.size(), timed + 2) << c.failure;
        // Strips "end " and "start " so both sides read "AIAnalysis-<id>".
        EXPECT_EQ(events.back().substr(4), events[timed].substr(6)) << "ended under its own id";
        EXPECT_EQ(log.count("🚨 [OpenAI DEBUG] ERROR in analyzeConversationWithCustomPrompt: " +
                            outcome.failure),
                  c.errorLine ? 1u : 0u);
    }
    // No failure bills anything or counts a session call.
    EXPECT_EQ(web.server.requestCount(), 0u);
    EXPECT_EQ(calls.totalSessionCalls().get(), 0);
}

// What the panel's outage line and error tip wait for: the next answer says the model is back.
TEST_F(QuestionsTest, AnAnswerAfterAFailureSaysTheModelAnswersAgain) {
    // The flag reads true before any call is made.
    EXPECT_TRUE(client.lastCallAnswered().get());
    openAI.enqueue("POST", kQuestionsPath, CannedResponse::json("Overloaded", 503));
    ASSERT_FALSE(webSearch().response);
    EXPECT_FALSE(client.lastCallAnswered().get());
    // Any later answer resets the flag to true.
    openAI.enqueue("POST", kQuestionsPath, completion(10, 5, 0ms));
    ASSERT_TRUE(webSearch().response);
    EXPECT_TRUE(client.lastCallAnswered().get());
}

// A call its caller cancels (a click dropped at a sign-out) tells nothing of the model, nor does
// one asked for a user who has left and failing afterwards: the next user is shown no outage, and
// no failure is published.
TEST_F(QuestionsTest, ACancelledCallOrOneOfAUserWhoLeftChangesNothing) {
    // Each request waits at the server for its own gate, then fails. Shared with the server's
    // handler, which the fixture's server outlives this test in.
    struct Held {
        // One gate per case. A request takes the next gate in arrival order, and at() throws if
        // more requests arrive than there are gates.
        std::array<test::WorkGate, 2> gates;
        std::atomic<size_t> arrived{0};
    };
    const auto held = std::make_shared<Held>();
    auto& gates = held->gates;
    struct Case {
        const char* what;
        // Done on the main thread while the request waits at the server.
        std::function<void(CancellationSource&)> whileAsked;
    };
    const std::vector<Case> cases{
        {"cancelled by its caller", [](CancellationSource& caller) { caller.cancel(); }},
        {"failing after the user left",
         [&](CancellationSource&) {
             // The account ends while the request waits, and only then is the gate opened, so the
             // 503 lands after the user left.
             client.endAccount();
             gates[1].open();
         }},
    };
    const test::GateOpener letFirstGo{gates[0]}, letSecondGo{gates[1]};
    openAI.on("POST", kQuestionsPath, [held](const test::RecordedRequest&) {
        // The counter is shared across cases, so the first request waits at gate 0 and the second
        // at gate 1.
        held->gates.at(held->arrived++).pass();
        return CannedResponse::json("Overloaded", 503);
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        CancellationSource caller;
        // Calls the method directly, with a source name and the caller's cancellation token.
        auto done = TaskPool::shared().run([&] {
            return client.analyzeConversationWithCustomPrompt(
                std::nullopt, std::nullopt, kPrompt, P::high, std::nullopt, UserTier::pro,
                APICallType::actionResolution, "QuestionsTest.cpp", caller.token());
        });
        // Acts only once the request is at the server, so cancellation or the account ending
        // happens mid-flight.
        gates[i].waitForArrivals(1);
        cases[i].whileAsked(caller);
        ASSERT_TRUE(loop.runUntil([&] { return done.isReady(); }));
        loop.runUntilIdle();
        // The caller still gets an OpenAIError in both cases.
        EXPECT_THROW(done.result(), OpenAIError) << "the caller still hears it ended unanswered";
        // Neither ending changes the answered flag, which stays true as it began.
        EXPECT_TRUE(client.lastCallAnswered().get());
        // The message is streamed only when the check fails, that is, when published holds an
        // entry.
        EXPECT_TRUE(published.empty()) << published.front();
    }
    // Neither call was recorded for any user.
    EXPECT_EQ(calls.totalSessionCalls().get(), 0);
}

// An answer is accounted for the user signed in when its question was asked, and only while that
// sign-in lasts: one landing after its user left is billed to no one, neither to whoever signed
// in since nor, under their session, to the user the caller named.
TEST_F(QuestionsTest, AnAnswerAfterItsUserLeftIsAccountedForNoOne) {
    struct Question {
        const char* what;
        std::function<GPTResponse(OpenAIManager&)> ask;
        std::optional<std::string> billed;  // the user named by the caller
        bool costed;                        // whether the cost tracker hears of it too
    };
    const std::vector<Question> questions{
        {"custom prompt",
         [](OpenAIManager& c) {
             return c.analyzeConversationWithCustomPrompt(std::nullopt, std::nullopt, kPrompt,
                                                          P::normal, std::nullopt, UserTier::pro,
                                                          APICallType::conversationSummary);
         },
         std::nullopt, true},
        {"custom prompt for a named user",
         [](OpenAIManager& c) {
             return c.analyzeConversationWithCustomPrompt(std::nullopt, std::nullopt, kPrompt,
                                                          P::high, "crm-user-9", UserTier::free,
                                                          APICallType::actionResolution);
         },
         "crm-user-9", true},
        {"smart mode",
         [](OpenAIManager& c) {
             return c.analyzeQuestionWithContextAndScreen("what did they say about budget",
                                                          std::nullopt, P::normal);
         },
         std::nullopt, false},
        {"web search",
         [](OpenAIManager& c) {
             return c.analyzeQuestionWithWebSearch("list price of velko pro", P::normal);
         },
         std::nullopt, false},
    };
    const SignedInUser ana{"u-ana", "ana@example.com"}, ben{"u-ben", "ben@example.com"};
    struct Leaving {
        const char* what;
        std::optional<SignedInUser> asker;  // signed in when the question is asked
        bool leaves;                        // the asker's account ends before the answer lands
        std::optional<SignedInUser> next;   // signed in when the answer lands
    };
    const std::vector<Leaving> leavings{
        {"asker still signed in", ana, false, ana},
        {"asker left, another signed in", ana, true, ben},
        {"asker left, nobody signed in", ana, true, std::nullopt},
        {"asker signed out and in again", ana, true, ana},
        {"nobody signed in when asked, another since", std::nullopt, false, ben},
    };
    // Four questions times five sign-in patterns make 20 rows, each with its own gate.
    constexpr size_t kRows = 20;
    ASSERT_EQ(questions.size() * leavings.size(), kRows);
    // Each request waits at the server for its own gate. Shared with the server's handler, which
    // the fixture's server outlives this test in.
    struct Held {
        std::array<test::WorkGate, kRows> gates;
        std::atomic<size_t> arrived{0};
    };
    const auto held = std::make_shared<Held>();
    // Opens every gate on leaving the test, so a failed ASSERT that returns early leaves no
    // handler waiting at a gate.
    struct OpenAll {
        ~OpenAll() {
            for (auto& gate : held.gates) gate.open();
        }
        Held& held;
    } openAll{*held};
    openAI.on("POST", kQuestionsPath, [held](const test::RecordedRequest&) {
        // Each request waits at its row's gate and is answered successfully, so only accounting
        // differs between rows.
        held->gates.at(held->arrived++).pass();
        return completion(1000, 200);
    });
    const std::string dropped =
        "⚠️ [OpenAI] Call answered after its user left - usage not recorded";
    size_t row = 0;
    for (const auto& question : questions) {
        for (const auto& leaving : leavings) {
            SCOPED_TRACE(std::string(question.what) + ", " + leaving.what);
            users.set(leaving.asker);
            log.clear();
            const auto callsBefore = calls.totalSessionCalls().get();
            const auto reportsBefore = web.reports().size();
            // Captures by reference; the test waits for the future before the next row reuses
            // these variables.
            auto done = TaskPool::shared().run([&] { return question.ask(client).content; });
            // The question is already at the server, under the asker's sign-in, before the users
            // change.
            held->gates[row].waitForArrivals(1);
            if (leaving.leaves) {
                users.set(std::nullopt);
                // Clears the user before ending the account, so the answer lands after both.
                client.endAccount();
            }
            // The user signed in when the answer lands: the same one again, another, or nobody.
            users.set(leaving.next);
            held->gates[row++].open();
            ASSERT_TRUE(loop.runUntil([&] { return done.isReady(); }));
            (void)costs.dailyUsage("");
            loop.runUntilIdle();
            EXPECT_EQ(done.get(), "Offer the annual plan.") << "the caller has its answer";

            // Every asker is the same test user, so the bill goes to it unless the question names
            // another.
            const std::string billed = question.billed.value_or(ana.id);
            // Recorded only when someone was signed in when asked and that sign-in outlasts the
            // answer. Signing the same user out and in again still counts as leaving.
            const bool recorded = leaving.asker && !leaving.leaves;
            EXPECT_EQ(log.contains(dropped), !recorded);
            // Every question type counts one session call when recorded, including those that send
            // no report.
            EXPECT_EQ(calls.totalSessionCalls().get(), callsBefore + (recorded ? 1 : 0));
            EXPECT_EQ(log.contains("   User ID: " + billed), recorded);
            // Only the custom prompts produce a cost line and a usage report.
            EXPECT_EQ(log.contains("💰 [COST] User " + billed), recorded && question.costed);
            // The usage report goes out on the web API's own pool.
            const size_t reports = reportsBefore + (recorded && question.costed ? 1 : 0);
            // Waits on the loop because reports are sent from another pool.
            EXPECT_TRUE(loop.runUntil([&] { return web.reports().size() >= reports; }));
            EXPECT_EQ(web.reports().size(), reports);
            // The user signed in later never appears in the log or the usage.
            EXPECT_FALSE(log.contains(ben.id));
            EXPECT_FALSE(costs.dailyUsage(ben.id));
        }
    }
}

// The language-model client is created before the conversation memory: its source must reach
// whichever memory is forwarded to later, and find nothing before or after.
TEST(ContextSegmentRelay, ForwardsToTheCurrentMemoryOnly) {
    ContextSegmentRelay source;
    // With no memory to forward to, the relay returns nothing.
    EXPECT_TRUE(source.getFastContext("pricing", 5).empty());

    FakeMemory memory;
    ConversationSegment segment;
    segment.text = "We talked pricing";
    memory.segments.set({segment});
    source.forwardTo(&memory);
    // Forwarded queries keep their text and count.
    const auto found = source.getFastContext("pricing", 5);
    source.forwardTo(nullptr);

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, "We talked pricing");
    // The memory was asked exactly once, so the query after detaching never reached it.
    EXPECT_EQ(memory.queries.get(), (std::vector<std::pair<std::string, int>>{{"pricing", 5}}));
    // After forwardTo(nullptr) the relay is empty again.
    EXPECT_TRUE(source.getFastContext("pricing", 5).empty());
}

}  // namespace
}  // namespace velko
