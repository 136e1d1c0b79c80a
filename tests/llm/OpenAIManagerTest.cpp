/*
 * Tests for the OpenAI chat client against a local fake server, covering request building, answer
 * parsing, rate-limit backoff with its circuit breaker, error reporting, size and time limits, and
 * base-address handling. The fixture sends each request from a pool worker as a question would,
 * and pumps the manual main loop until the worker's future is ready. It then drains the loop, so
 * that log lines and error-manager callbacks posted back to it are visible before the test
 * inspects them. A `RecordingHttpClient` sits between the client and the server, so tests can read
 * the timeouts each exchange was given.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Json.h"

#include "RecordingHttpClient.h"
#include "llm/OpenAIError.h"
#include "llm/OpenAIManager.h"
#include "llm/TransportError.h"
#include "platform/ManualMainLoop.h"
#include "platform/MemoryKeychain.h"
#include "platform/TaskPool.h"
#include "support/ChatCompletionsReplies.h"
#include "support/Lines.h"
#include "support/LogCapture.h"
#include "support/RealTimeLimit.h"
#include "support/SecretEchoes.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChatCompletionsReplies;
using P = RequestPriority;
using Items = std::vector<ChatContentItem>;

// Stored in the keychain by the fixture constructor: tests expect it in the Authorization header
// and never in an error text or a log line.
constexpr const char* kKey = "sk-proj-Q7rW2mZk9LpX4vN8bH3cJ6dY";
constexpr const char* kPath = "/v1/chat/completions";

ConversationContext textContext() {
    return {{{"system", "You are a sales coach."}, {"user", "How do I answer a price objection?"}}};
}

ConversationContext visionContext() {
    const ImageUrl screenshot{"data:image/png;base64,iVBORw0KGgo="};
    return {{{"system", "Describe the screen."},
             {"user", Items{{"text", "What is this?", std::nullopt},
                            {"image_url", std::nullopt, screenshot},
                            {"image_url", std::nullopt, screenshot}}}}};
}

// The wire form expected for `textContext()`: each message's content is sent as a plain string.
const json kTextMessages = json::parse(R"([
    {"role": "system", "content": "You are a sales coach."},
    {"role": "user", "content": "How do I answer a price objection?"}])");
// The wire form expected for `visionContext()`: a content list becomes typed parts, and each image
// becomes an object with a `url` field.
const json kVisionMessages = json::parse(R"([
    {"role": "system", "content": "Describe the screen."},
    {"role": "user", "content": [
        {"type": "text", "text": "What is this?"},
        {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}},
        {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}}]}])");

// What a request ended in. Failures are kept as text: exception objects are not handed between
// threads.
struct Outcome {
    // Set only when `executeRequest` returned; otherwise `failure` holds the exception text.
    std::optional<GPTResponse> response;
    std::string failure;
    // Set only for a `TransportError`, so tests can check the kind (timed out, too large) without
    // parsing text.
    std::optional<HttpFailureKind> transport;
};

class OpenAIManagerTest : public testing::Test {
protected:
    OpenAIManagerTest() { keys.storeAPIKey(kKey, APIKeyProvider::openAI); }

    // The base address is not checked here: an invalid one only fails when a request is built, as
    // `AddressesThatAreNotURLsAreRefusedBeforeSending` relies on.
    std::unique_ptr<OpenAIManager> makeClient(std::string base, test::RecordingHttpClient& via) {
        return std::make_unique<OpenAIManager>(loop, via, keys, errors, std::move(base));
    }

    // Builds and executes one request on a pool worker, as a question does.
    Outcome send(const std::string& id, P priority = P::normal,
                 const ConversationContext& context = textContext(), bool plain = false) {
        // `context` is captured by reference, which holds because `send` blocks on `done` before
        // returning.
        auto done = TaskPool::shared().run([&, id, priority, plain] {
            Outcome outcome;
            try {
                // `plain` picks the priority-free builder; the priority is still passed to
                // `executeRequest`, which the table in `RequestFollowsThePriorityAndTheContent`
                // shows sets the total timeout.
                auto request = plain ? client->buildRequest(context, id)
                                     : client->buildPriorityRequest(context, id, priority);
                outcome.response = client->executeRequest(std::move(request), id, priority);
            } catch (const OpenAIError& error) {
                outcome.failure = error.what();
            } catch (const TransportError& error) {
                outcome.failure = "transport: " + std::string(error.what());
                outcome.transport = error.failure().kind;
            }
            return outcome;
        });
        // The worker may post work to the main loop while running, so the loop is pumped rather
        // than blocking on the future; `runUntilIdle` then runs whatever is still queued.
        EXPECT_TRUE(loop.runUntil([&] { return done.isReady(); }));
        loop.runUntilIdle();
        return done.get();
    }

    // Gives one comparable string per outcome, so a table can expect "success" and failure texts
    // alike.
    static std::string errorOf(const Outcome& outcome) {
        return outcome.response ? "success" : outcome.failure;
    }

    ManualMainLoop loop;
    test::LogCapture log;
    MemoryKeychain keychain;
    KeychainManager keys{keychain};
    ErrorManager errors{loop};
    test::FakeHttpServer server;
    test::RecordingHttpClient http;
    // Must stay declared after `server` and `http`: its initializer reads both, and members are
    // built in declaration order.
    std::unique_ptr<OpenAIManager> client = makeClient(server.url("/v1"), http);
};

TEST_F(OpenAIManagerTest, RequestFollowsThePriorityAndTheContent) {
    struct Case {
        bool plain;  // buildRequest rather than buildPriorityRequest
        bool vision;
        P priority;
        std::string model;
        int64_t maxTokens;
        std::string timeout;
        long idleMs;
        long totalMs;
        std::string session;
    };
    // Worked row: a low-priority text question goes to gpt-4o-mini with 200 tokens, a 15 s idle
    // timeout and a 20 s total. Vision or the plain builder always picks gpt-4o with 4000 tokens.
    // The plain builder uses a 60 s idle timeout, while its total timeout still follows the
    // priority.
    const std::vector<Case> cases{
        {false, false, P::low, "gpt-4o-mini", 200, "15.0", 15000, 20000, "STANDARD"},
        {false, false, P::normal, "gpt-4o-mini", 200, "20.0", 20000, 20000, "STANDARD"},
        {false, false, P::high, "gpt-4o-mini", 200, "30.0", 30000, 60000, "HIGH PRIORITY"},
        {false, false, P::urgent, "gpt-4o", 4000, "45.0", 45000, 60000, "HIGH PRIORITY"},
        {false, true, P::low, "gpt-4o", 4000, "15.0", 15000, 20000, "STANDARD"},
        {false, true, P::high, "gpt-4o", 4000, "30.0", 30000, 60000, "HIGH PRIORITY"},
        {true, false, P::normal, "gpt-4o", 4000, "60.0", 60000, 20000, "STANDARD"},
        {true, true, P::urgent, "gpt-4o", 4000, "60.0", 60000, 60000, "HIGH PRIORITY"},
    };
    // `on` answers every matching request, unlike `enqueue`, which serves one reply per call.
    server.on("POST", kPath, [](const auto&) { return ChatCompletionsReplies::completion("Ok"); });
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string id = "REQ-" + std::to_string(i);
        const auto context = c.vision ? visionContext() : textContext();
        // Cleared per case so the log checks below see only this request's lines.
        log.clear();
        ASSERT_EQ(errorOf(send(id, c.priority, context, c.plain)), "success") << id;

        const auto recorded = *server.lastRequest();
        EXPECT_EQ(recorded.method, "POST");
        EXPECT_EQ(recorded.path, kPath);
        EXPECT_EQ(recorded.header("Authorization"), std::string("Bearer ") + kKey);
        EXPECT_EQ(recorded.header("Content-Type"), "application/json");
        EXPECT_EQ(recorded.header("User-Agent"), "Velko/1.0");
        const auto body = json::parse(recorded.body);
        EXPECT_EQ(body, (json{{"model", c.model},
                              {"messages", c.vision ? kVisionMessages : kTextMessages},
                              {"max_tokens", c.maxTokens},
                              {"temperature", 0.3},
                              {"stream", false},
                              {"user", id}}))
            << id;
        // The recording client shows the timeouts actually handed to the transport, which the
        // server cannot observe.
        const auto sent = http.sent().back();
        EXPECT_EQ(sent.idleTimeout.count(), c.idleMs) << id;
        EXPECT_EQ(sent.totalTimeout.count(), c.totalMs) << id;
        EXPECT_TRUE(log.contains("🚨 [OpenAI DEBUG] Request timeout: " + c.timeout + "s")) << id;
        EXPECT_TRUE(log.contains("🚨 [OpenAI DEBUG] Using " + c.session + " URLSession")) << id;
        // The vision-model line comes only from the priority builder, never from `buildRequest`.
        EXPECT_EQ(log.count("🖼️ [OpenAI] Using gpt-4o for vision request"),
                  c.vision && !c.plain ? 1u : 0u)
            << id;
    }
}

TEST_F(OpenAIManagerTest, AnswerBecomesAResultUnderTheRequestsId) {
    // Logged when the client is constructed, so it is checked before any request is made.
    EXPECT_TRUE(test::hasLine(
        log.lines(), "🚨 [OpenAI DEBUG] URLSession timeouts - Standard: 10.0s, High Priority: 45s"));
    server.enqueue("POST", kPath,
                   ChatCompletionsReplies::completion(
                       "SUGGESTION: Quote the ROI study\nWARNING:  Do not discount yet\nThanks"));

    const auto outcome = send("REQ-42");
    ASSERT_TRUE(outcome.response) << errorOf(outcome);
    const auto& response = *outcome.response;
    EXPECT_EQ(response.id, "REQ-42");
    EXPECT_EQ(response.content,
              "SUGGESTION: Quote the ROI study\nWARNING:  Do not discount yet\nThanks");
    // Only the SUGGESTION and WARNING lines become insights, with the prefix and the spaces after
    // it removed; the trailing "Thanks" line yields none.
    ASSERT_EQ(response.insights.size(), 2u);
    EXPECT_EQ(response.insights[0].text, "Quote the ROI study");
    EXPECT_EQ(response.insights[1].text, "Do not discount yet");
    // Token usage and the dated model name come from the canned reply, not from the request's
    // model.
    EXPECT_EQ(response.usage, (TokenUsage{812, 64, 876}));
    EXPECT_EQ(response.model, "gpt-4o-mini-2024-07-18");
    EXPECT_EQ(response.timestamp, loop.clock().wallNow());
    EXPECT_TRUE(client->activeRequests().empty());
    EXPECT_TRUE(test::hasLine(log.lines(), "🚨 [OpenAI DEBUG] HTTP status code: 200"));
    EXPECT_TRUE(
        test::hasLine(log.lines(), "🚨 [OpenAI DEBUG] executeRequest CLEANUP - Request ID: REQ-42"));

    // An answer with no choices still succeeds, with placeholder content and a single insight.
    server.enqueue("POST", kPath, ChatCompletionsReplies::noChoices());
    const auto empty = send("REQ-43");
    ASSERT_TRUE(empty.response);
    EXPECT_EQ(empty.response->content, "No response generated");
    EXPECT_EQ(empty.response->insights.size(), 1u);
}

TEST_F(OpenAIManagerTest, RequestIsActiveWhileInFlight) {
    // The delay keeps the exchange open long enough to observe the active set from the test
    // thread.
    auto slow = ChatCompletionsReplies::completion("Ok");
    slow.delay = 300ms;
    server.enqueue("POST", kPath, slow);
    auto done = TaskPool::shared().run([this] {
        return client->executeRequest(client->buildPriorityRequest(textContext(), "REQ-S", P::low),
                                      "REQ-S", P::low);
    });
    // Waiting until the server has the request ensures the client has already registered it as
    // active.
    ASSERT_TRUE(server.waitForRequests(1, 2s));
    EXPECT_EQ(client->activeRequests(), std::set<std::string>{"REQ-S"});
    ASSERT_TRUE(loop.runUntil([&] { return done.isReady(); }));
    EXPECT_EQ(done.get().content, "Ok");
    EXPECT_TRUE(client->activeRequests().empty());
}

TEST_F(OpenAIManagerTest, ConsecutiveRateLimitsBackOffAndOpenTheBreaker) {
    struct Row {
        std::string backoff;
        CircuitState state;
        std::string reported;  // the throttler's wait in the warning
    };
    // Backoff starts at 60 s and grows by 1.5 each time, truncated to whole seconds: 60, 90, 135,
    // 202 (202.5), 303 (303.75). After that it stays at 303. The breaker opens from the second
    // consecutive limit on.
    const std::vector<Row> rows{
        {"60", CircuitState::closed, "60"}, {"90", CircuitState::open, "90"},
        {"135", CircuitState::open, "135"}, {"202", CircuitState::open, "202"},
        {"303", CircuitState::open, "303"}, {"303", CircuitState::open, "303"},
        {"303", CircuitState::open, "303"},
    };
    std::vector<std::string> warnings;
    // Collects the user-facing warnings that the error manager raises for each rate limit.
    errors.onErrorOccurred = [&](const VelkoError& error) { warnings.push_back(error.message); };
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto n = std::to_string(i + 1);
        server.enqueue("POST", kPath, ChatCompletionsReplies::rateLimited());
        log.clear();
        EXPECT_EQ(errorOf(send("RL-" + n)), "OpenAI API rate limit exceeded");

        EXPECT_EQ(client->consecutiveRateLimits(), static_cast<int64_t>(i + 1));
        EXPECT_EQ(client->circuitBreakerState(), rows[i].state) << n;
        EXPECT_TRUE(test::hasLine(log.lines(), "⚠️ [OpenAI] Rate limited (consecutive: " + n +
                                                   ") - backoff: " + rows[i].backoff + "s"));
        // The log is cleared each round, so this shows the OPENED line is written again on every
        // rate limit while the count is two or more.
        EXPECT_EQ(log.count("🔴 [OpenAI] Circuit breaker OPENED due to consecutive rate limits (" +
                            n + ")"),
                  rows[i].state == CircuitState::open ? 1u : 0u);
        EXPECT_EQ(warnings.back(), "OpenAI API rate limit hit, waiting " + rows[i].reported +
                                       " seconds with exponential backoff");
    }
    EXPECT_TRUE(client->requestThrottler().getThrottleStatus().isRateLimited);
}

TEST_F(OpenAIManagerTest, RetryAfterSecondsSetTheBaseDelay) {
    struct Case {
        std::optional<std::string> retryAfter;
        int inARow;
        std::string backoff;
    };
    // The Retry-After seconds replace the 60 s base and are then scaled like the default: 7 twice
    // in a row gives 7 × 1.5 = 10.5, which becomes 10. 20 three times gives 45. Dates, words,
    // trailing junk, "inf" and negatives fall back to 60. Large values such as 1e300, or 2000 ×
    // 2.25 = 4500, are capped at 3600.
    const std::vector<Case> cases{
        {"7", 2, "10"},  // 10.5
        {"20", 3, "45"},      {"0.5", 1, "0"},      {"Wed, 21 Oct 2026 07:28:00 GMT", 1, "60"},
        {"soon", 2, "90"},    {"12abc", 1, "60"},   {"inf", 1, "60"},
        {"-5", 1, "60"},      {"1e300", 1, "3600"}, {std::nullopt, 1, "60"},
        {"86400", 3, "3600"}, {"2000", 3, "3600"},
    };
    for (const auto& c : cases) {
        server.enqueue("POST", kPath, ChatCompletionsReplies::completion("reset"));
        // A success first brings the consecutive count back to zero, so each case starts from the
        // same state.
        ASSERT_EQ(errorOf(send("reset")), "success");
        // Builds up `inARow - 1` plain rate limits, so that the header under test meets the wanted
        // count.
        for (int i = 1; i < c.inARow; ++i) {
            server.enqueue("POST", kPath, ChatCompletionsReplies::rateLimited());
            send("earlier");
        }
        server.enqueue("POST", kPath, ChatCompletionsReplies::rateLimited(c.retryAfter));
        log.clear();
        send("this");
        EXPECT_TRUE(test::hasLine(
            log.lines(), "⚠️ [OpenAI] Rate limited (consecutive: " + std::to_string(c.inARow) +
                             ") - backoff: " + c.backoff + "s"))
            << c.retryAfter.value_or("none");
    }
}

TEST_F(OpenAIManagerTest, SuccessResetsTheCountersAndClosesAHalfOpenBreaker) {
    const auto rateLimitTwice = [this] {
        for (int i = 0; i < 2; ++i) {
            server.enqueue("POST", kPath, ChatCompletionsReplies::rateLimited());
            send("RL");
        }
        ASSERT_EQ(client->circuitBreakerState(), CircuitState::open);
    };
    const std::string resetLine = "✅ [OpenAI] Request succeeded - resetting rate limit counters";
    const std::string closedLine = "✅ [OpenAI] Circuit breaker CLOSED - service recovered";
    const std::string halfOpenLine =
        "🔄 [OpenAI] Circuit breaker recovery check - transitioning to half-open";

    // Two limits in a row open the breaker, as the rate-limit table shows.
    rateLimitTwice();
    loop.advance(60s);  // the checks at 10..60 s see no more than 60 s
    EXPECT_EQ(client->circuitBreakerState(), CircuitState::open);
    log.clear();
    server.enqueue("POST", kPath, ChatCompletionsReplies::completion("Ok"));
    // A success while the breaker is open resets the counters but does not close it: only the
    // half-open state closes on success.
    send("OK-1");
    EXPECT_EQ(client->consecutiveRateLimits(), 0);
    EXPECT_EQ(client->rateLimitFailureCount(), 0);
    EXPECT_EQ(client->circuitBreakerState(), CircuitState::open);
    EXPECT_EQ(log.count(resetLine), 1u);
    EXPECT_EQ(log.count(closedLine), 0u);

    rateLimitTwice();
    // Past 60 s, the periodic recovery check moves the breaker to half-open and logs that once.
    loop.advance(70s);
    EXPECT_EQ(client->circuitBreakerState(), CircuitState::halfOpen);
    EXPECT_EQ(log.count(halfOpenLine), 1u);
    server.enqueue("POST", kPath, ChatCompletionsReplies::completion("Ok"));
    log.clear();
    send("OK-2");
    EXPECT_EQ(client->circuitBreakerState(), CircuitState::closed);
    // The reset line is logged before the closed line.
    EXPECT_TRUE(test::hasLines(log.lines(), {resetLine, closedLine}));

    log.clear();
    server.enqueue("POST", kPath, ChatCompletionsReplies::completion("Ok"));
    // With the counters already at zero, a further success logs no reset line.
    send("OK-3");
    EXPECT_EQ(log.count(resetLine), 0u);
}

TEST_F(OpenAIManagerTest, FailuresAreReportedAsErrorsNeverAsSuccess) {
    // libcurl retries once when a reused connection closes unanswered: drop that one too.
    server.setDefaultResponse(test::CannedResponse::dropped());
    // One rate limit first, so the checks below can show that other failures leave the count at 1
    // and the breaker closed.
    server.enqueue("POST", kPath, ChatCompletionsReplies::rateLimited());
    send("RL");
    struct Case {
        test::CannedResponse reply;
        std::string error;
    };
    // Error bodies are quoted as sent; a body that is not valid UTF-8 becomes "Unknown error".
    // JSON that is cut short or lacks `usage` fails decoding. A dropped connection surfaces as a
    // transport failure, whose text after the prefix varies, hence the `starts_with` below.
    const std::vector<Case> cases{
        {test::CannedResponse::json("Internal error", 500),
         "OpenAI API error (500): Internal error"},
        {test::CannedResponse::json("\xff\xfe\x80 broken", 500),
         "OpenAI API error (500): Unknown error"},
        {test::CannedResponse::json(R"({"error":{"message":"Incorrect API key"}})", 401),
         R"(OpenAI API error (401): {"error":{"message":"Incorrect API key"}})"},
        {test::CannedResponse::json(R"({"id":"chatcmpl-1","choices":[)"),
         "Failed to decode response: The given data was not valid JSON."},
        {test::CannedResponse::json(R"({"id":"c","object":"chat.completion","created":1,)"
                                    R"("model":"gpt-4o","choices":[]})"),
         "Failed to decode response: No value associated with key \"usage\""},
        {test::CannedResponse::dropped(), "transport: "},
    };
    for (const auto& c : cases) {
        server.enqueue("POST", kPath, c.reply);
        const auto outcome = send("FAIL");
        EXPECT_FALSE(outcome.response) << c.error;
        EXPECT_TRUE(errorOf(outcome).starts_with(c.error)) << errorOf(outcome);
        // Non-rate-limit failures neither add to nor reset the consecutive count.
        EXPECT_EQ(client->consecutiveRateLimits(), 1) << c.error;
        EXPECT_EQ(client->circuitBreakerState(), CircuitState::closed);
        EXPECT_TRUE(client->activeRequests().empty());
    }
}

// A hostile or broken server cannot flood the client: an answer or error body past the bound
// ends the exchange with a clear failure, a long error text is cut, and an error that echoes the
// request's headers never carries the API key into the error or the log.
TEST_F(OpenAIManagerTest, HugeAnswersAreRefusedAndErrorTextsAreCutAndCarryNoHeaderValue) {
    // 50 MiB, sent once as a success and once as an error status; both are refused by size before
    // any parsing.
    const std::string huge(50 * 1024 * 1024, 'x');
    for (const int status : {200, 500}) {
        server.enqueue("POST", kPath, test::CannedResponse::json(huge, status));
        const auto outcome = send("HUGE");
        EXPECT_EQ(outcome.transport, HttpFailureKind::tooLarge) << errorOf(outcome);
        EXPECT_NE(errorOf(outcome).find("answer too large"), std::string::npos) << errorOf(outcome);
    }

    // A 3000-byte error body is cut to its start plus a note of the full length, keeping the whole
    // message under 600 characters.
    server.enqueue("POST", kPath, test::CannedResponse::json(std::string(3000, 'e'), 502));
    const std::string cut = errorOf(send("LONG"));
    EXPECT_TRUE(cut.starts_with("OpenAI API error (502): eeee")) << cut;
    EXPECT_TRUE(cut.ends_with("… (3000 bytes in all)")) << cut;
    EXPECT_LT(cut.size(), 600u);

    const std::string echo = R"({"error":"bad request","echo":{"authorization":"Bearer )" +
                             std::string(kKey) + R"(","key":")" + kKey + R"("}})";
    // Each variant returns the request's Authorization value in the error body; the error text
    // must show "[redacted]" and never contain the key.
    for (const auto& [kind, answer] :
         test::secretEchoes("Authorization", std::string("Bearer ") + kKey, echo)) {
        server.enqueue("POST", kPath, answer);
        const std::string echoed = errorOf(send("ECHO"));
        EXPECT_NE(echoed.find("[redacted]"), std::string::npos) << kind << ": " << echoed;
        EXPECT_EQ(echoed.find(kKey), std::string::npos) << kind << ": " << echoed;
    }
    // The log is checked too, since error bodies may be logged apart from the thrown text.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST_F(OpenAIManagerTest, SlowAnswerPastItsTimeOutFailsAsTransport) {
    // A sanitizer slows the exchange itself: its limits and delays stretch alike.
    const int stretch = static_cast<int>(test::realTimeLimit(1ms).count());
    // Timeouts are divided by `50 / stretch`: without a sanitizer the normal 20 s idle limit
    // becomes 400 ms, well under the 900 ms delay.
    http.shrinkTimeouts(50 / stretch);  // 20 s becomes 400 ms
    auto slow = ChatCompletionsReplies::completion("late");
    slow.delay = 900ms * stretch;
    server.enqueue("POST", kPath, slow);
    const auto timedOut = send("SLOW-1", P::normal);
    EXPECT_EQ(timedOut.transport, HttpFailureKind::timedOut) << errorOf(timedOut);

    auto lateButInTime = ChatCompletionsReplies::completion("in time");
    lateButInTime.delay = 100ms * stretch;
    server.enqueue("POST", kPath, lateButInTime);
    const auto urgent = send("SLOW-2", P::urgent);  // 900 ms idle, 1200 ms whole
    ASSERT_TRUE(urgent.response) << errorOf(urgent);
    EXPECT_EQ(urgent.response->content, "in time");
}

TEST_F(OpenAIManagerTest, MissingKeySendsBearerAloneAndTheRefusalComesBack) {
    // With no stored key the request is still sent, and the server's 401 comes back as an ordinary
    // API error.
    keys.deleteAPIKey(APIKeyProvider::openAI);
    server.enqueue("POST", kPath,
                   test::CannedResponse::json(R"({"error":{"message":"Missing bearer"}})", 401));

    EXPECT_EQ(errorOf(send("NOKEY")),
              R"(OpenAI API error (401): {"error":{"message":"Missing bearer"}})");
    const auto authorization = server.lastRequest()->header("Authorization").value_or("");
    // Both forms are accepted: a bare "Bearer" or one with a trailing space.
    EXPECT_TRUE(authorization == "Bearer" || authorization == "Bearer ") << authorization;
}

TEST_F(OpenAIManagerTest, AddressesThatAreNotURLsAreRefusedBeforeSending) {
    // Empty, schemeless, non-HTTP, containing a space, or hostless: each throws `invalidURL` when
    // the request is built.
    for (const char* base : {"", "api.openai.com/v1", "ftp://api.openai.com/v1",
                             "https://api openai.com/v1", "https:///v1"}) {
        const auto invalid = makeClient(base, http);
        try {
            (void)invalid->buildPriorityRequest(textContext(), "X", P::normal);
            ADD_FAILURE() << base;
        } catch (const OpenAIError& error) {
            EXPECT_EQ(error.kind(), OpenAIError::Kind::invalidURL) << base;
            EXPECT_STREQ(error.what(), "Invalid OpenAI API URL");
        }
    }
    // No request reached the server, so every refusal happened before sending.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(OpenAIManagerTest, BaseAddressFollowsTheEnvironment) {
    // Copied into a string at once, because `setenv` in the loop may overwrite the storage
    // `getenv` points to.
    const char* saved = std::getenv("OPENAI_BASE_URL");
    const std::string previous = saved ? saved : "";
    // Unset or empty falls back to the public endpoint; a trailing slash is dropped.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {std::nullopt, "https://api.openai.com/v1"},
        {"", "https://api.openai.com/v1"},
        {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1"},
        {"https://proxy.example/openai/v1", "https://proxy.example/openai/v1"},
    };
    for (const auto& [value, expected] : cases) {
        value ? setenv("OPENAI_BASE_URL", value->c_str(), 1) : unsetenv("OPENAI_BASE_URL");
        EXPECT_EQ(OpenAIManager::baseURLFromEnvironment(), expected);
    }
    // Restores the variable as it was, so other tests in the process are unaffected.
    saved ? setenv("OPENAI_BASE_URL", previous.c_str(), 1) : unsetenv("OPENAI_BASE_URL");
}

// Request tasks on many threads and the main loop's recovery check share the counters.
TEST_F(OpenAIManagerTest, ConcurrentRateLimitsAreEachCounted) {
    // Every request is rate limited, so all twelve tasks add to the same counters.
    server.on("POST", kPath, [](const auto&) { return ChatCompletionsReplies::rateLimited(); });
    std::vector<Future<void>> done;
    for (int i = 0; i < 12; ++i) {
        done.push_back(TaskPool::shared().run([this, i] {
            const auto id = "C-" + std::to_string(i);
            try {
                client->executeRequest(client->buildPriorityRequest(textContext(), id, P::high), id,
                                       P::high);
            } catch (const OpenAIError&) {
            }
        }));
    }
    // The recovery check runs on the main loop while the tasks run on workers, exercising both
    // paths against the shared counters.
    ASSERT_TRUE(loop.runUntil([&] {
        client->checkCircuitBreakerRecovery();
        return std::all_of(done.begin(), done.end(), [](const auto& f) { return f.isReady(); });
    }));
    // Twelve in each counter and twelve log lines: no increment is lost between threads.
    EXPECT_EQ(client->consecutiveRateLimits(), 12);
    EXPECT_EQ(client->rateLimitFailureCount(), 12);
    EXPECT_EQ(log.count("⚠️ [OpenAI] Rate limited (consecutive: "), 12u);
    EXPECT_TRUE(client->activeRequests().empty());
}

}  // namespace
}  // namespace velko
