/*
 * Tests the web API client against a fake HTTP server with a bearer token set. Usage tracking
 * posts a JSON report, while the profile fetch and the account-status check read JSON answers;
 * each call returns a task whose result is read with get or after isReady. Without a token, or
 * with an origin that is not a web address, nothing is sent. The tests fix how each HTTP status
 * and body maps to a result, a 64 KB answer limit, and that the token never shows in a result or a
 * log line, even when the server echoes it.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"

#include "accounts/WebAPIClient.h"
#include "support/FakeHttpServer.h"
#include "support/LogCapture.h"
#include "support/SecretEchoes.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::CannedResponse;
using Status = AccountStatusResult::Status;

// Only this length appears in the log, and its first characters are searched for in every log
// line.
constexpr const char* kToken = "tok-0123456789abcdefghijklmnop";  // longer than 20 characters

// The response time of 1,234,200 microseconds is sent as 1235 milliseconds, since it is rounded
// up.
UsageReport report() {
    return UsageReport{"contextual_action",
                       "gpt-4o-mini",
                       1200,
                       85,
                       0.000243,
                       std::chrono::microseconds(1'234'200),
                       "free"};
}

class WebAPIClientTest : public ::testing::Test {
protected:
    // Each test starts with the token set; the first one clears it again.
    WebAPIClientTest() { client.setAuthToken(kToken); }

    test::LogCapture log;
    test::FakeHttpServer server;
    TaskPool pool;
    // Declared after the server and the pool, the client is built after them and destroyed before
    // them.
    WebAPIClient client{HttpClient::shared(), pool, server.baseUrl()};
};

TEST_F(WebAPIClientTest, WithoutATokenNothingIsSentAndEachCallSaysWhy) {
    client.clearAuthToken();
    auto track = client.trackAPICall(report());
    auto profile = client.fetchUserProfile();
    auto status = client.checkAccountStatus();
    // Without a token all three tasks are ready at once, so none of them waits on the network.
    ASSERT_TRUE(track.isReady() && profile.isReady() && status.isReady());
    EXPECT_FALSE(track.result().success);
    EXPECT_EQ(track.result().message, "No auth token");
    EXPECT_FALSE(profile.result().has_value());
    EXPECT_EQ(status.result().status, Status::error);
    EXPECT_EQ(status.result().message, "No auth token");
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(log.contains("⚠️ [WebAPI] No auth token available for tracking API call"));
    EXPECT_TRUE(log.contains("⚠️ [WebAPI] No auth token available for fetching user profile"));
    EXPECT_TRUE(log.contains("⚠️ [WebAPI] No auth token available for account status check"));
}

TEST_F(WebAPIClientTest, UsageReportSendsTheSevenKeysWithTheBearerTokenAndLogsOnlyItsLength) {
    server.enqueue("POST", "/api/usage/track-call", CannedResponse::json(R"({"recorded":true})"));
    const auto result = client.trackAPICall(report()).get();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "Success");
    ASSERT_TRUE(result.response);
    EXPECT_EQ(*result.response, nlohmann::json({{"recorded", true}}));

    const auto request = server.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/api/usage/track-call");
    EXPECT_EQ(request->header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(request->header("Content-Type"), "application/json");
    const auto body = nlohmann::json::parse(request->body);
    EXPECT_EQ(body, nlohmann::json({{"callType", "contextual_action"},
                                    {"aiModel", "gpt-4o-mini"},
                                    {"inputTokens", 1200},
                                    {"outputTokens", 85},
                                    {"cost", 0.000243},
                                    {"responseTimeMs", 1235},  // rounded up, never down to 0
                                    {"userTier", "free"}}));
    // An integer is required, not a fraction of milliseconds.
    EXPECT_TRUE(body["responseTimeMs"].is_number_integer());

    EXPECT_TRUE(log.contains("   - Cost: $0.000243"));
    // The 30 counts the characters of the token, whose text is never logged.
    EXPECT_TRUE(log.contains("   - Auth token: present (30 characters)"));
    EXPECT_TRUE(log.contains("✅ [WebAPI] API call tracked successfully"));
    for (const auto& line : log.lines()) {
        // Searching for a prefix ensures that not even part of the token reaches the log.
        EXPECT_EQ(line.find("tok-0123"), std::string::npos) << line;
    }
}

TEST_F(WebAPIClientTest, UsageReportWithoutAMeasuredResponseTimeIsRefused) {
    auto unmeasured = report();
    // A zero duration counts as unmeasured and is refused before anything is sent.
    unmeasured.responseTime = Duration::zero();
    const auto result = client.trackAPICall(unmeasured).get();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Response time not measured");
    EXPECT_EQ(server.requestCount(), 0u);

    // The shortest measured call still reports a time.
    unmeasured.responseTime = std::chrono::microseconds(300);
    server.enqueue("POST", "/api/usage/track-call", CannedResponse::json("{}"));
    ASSERT_TRUE(client.trackAPICall(unmeasured).get().success);
    // 300 microseconds is 0.3 ms, rounded up to 1, so a measured call never reports 0.
    EXPECT_EQ(nlohmann::json::parse(server.lastRequest()->body)["responseTimeMs"], 1);
}

TEST_F(WebAPIClientTest, UsageReportAnswersOtherThanOkAreFailuresWithTheServersReason) {
    struct Case {
        CannedResponse answer;
        bool success;
        std::string message;
        bool hasResponse;
    };
    const std::vector<Case> cases{
        {CannedResponse::json("accepted, thanks"), true, "Success", false},
        {CannedResponse::json(R"({"error":"quota exceeded"})", 500), false, "quota exceeded",
         false},
        {CannedResponse::json("", 500), false, "HTTP 500", false},
        {CannedResponse::json(R"({"error":42})", 404), false, "HTTP 404", false},
        {CannedResponse::json(R"({"ok":true})", 201), false, "HTTP 201", false},
    };
    for (const auto& c : cases) {
        server.enqueue("POST", "/api/usage/track-call", c.answer);
        const auto result = client.trackAPICall(report()).get();
        SCOPED_TRACE(c.answer.status);
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.response != nullptr, c.hasResponse);
    }
    EXPECT_TRUE(log.contains("   Server error message: quota exceeded"));
    EXPECT_TRUE(log.contains("⚠️ [WebAPI] Failed to track API call. Status: 500"));
}

TEST_F(WebAPIClientTest, ATransportFailureIsAFailedResultWithItsDescription) {
    server.enqueue("POST", "/api/usage/track-call", CannedResponse::dropped());
    server.enqueue("POST", "/api/usage/track-call", CannedResponse::dropped());  // curl's retry
    const auto result = client.trackAPICall(report()).get();
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.message.empty());
    // The log line ends with the same description the result returns.
    EXPECT_TRUE(log.contains("❌ [WebAPI] Error tracking API call: " + result.message));
}

TEST_F(WebAPIClientTest, ProfileNeedsAllThreeUserFields) {
    struct Case {
        CannedResponse answer;
        std::optional<std::string> createdAt;
        std::string logLine;
    };
    // Only the first answer, with id, email and created_at, yields a profile; a missing
    // created_at, a user that is no object, a body that is no JSON and a 404 all yield none.
    const std::vector<Case> cases{
        {CannedResponse::json(R"({"user":{"id":"u-1","email":"a@example.com",)"
                              R"("created_at":"2026-03-01T10:00:00.000Z"},"plan":"pro"})"),
         "2026-03-01T10:00:00.000Z", "✅ [WebAPI] User profile fetched for user u-1"},
        {CannedResponse::json(R"({"user":{"id":"u-1","email":"a@example.com"}})"), std::nullopt,
         ""},
        {CannedResponse::json(R"({"user":"u-1"})"), std::nullopt, ""},
        {CannedResponse::json("<html>"), std::nullopt, "❌ [WebAPI] Error fetching user profile: "},
        {CannedResponse::json(R"({"error":"gone"})", 404), std::nullopt,
         "⚠️ [WebAPI] Failed to fetch user profile. Status: 404"},
    };
    for (const auto& c : cases) {
        // Clearing per case keeps a line from an earlier answer from satisfying this case's check.
        log.clear();
        server.enqueue("GET", "/api/user/profile", c.answer);
        const auto profile = client.fetchUserProfile().get();
        SCOPED_TRACE(c.answer.body);
        // Comparing createdAt checks both that a profile came back and that the field is kept as
        // the server wrote it.
        EXPECT_EQ(profile ? std::optional(profile->createdAt) : std::nullopt, c.createdAt);
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.contains(c.logLine));
        }
    }
    EXPECT_EQ(server.lastRequest()->header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(WebAPIClientTest, AccountStatusAnswersMapToTheirStatuses) {
    struct Case {
        CannedResponse answer;
        Status status;
        std::string message;
    };
    // Status words match case-sensitively, so "Active" is an error whose message quotes it. Both
    // 401 answers give invalidToken, taking the body's message when it has one. Other non-200
    // codes give an error named by the code, even if the body says active. A 200 that is no JSON
    // or has a non-string status gives "Unknown error". A known status with no message gives
    // "Unknown status".
    const std::vector<Case> cases{
        {CannedResponse::json(R"({"status":"active","message":"ok"})"), Status::active, "ok"},
        {CannedResponse::json(R"({"status":"deleted"})"), Status::deleted, "Unknown status"},
        {CannedResponse::json(R"({"status":"Active"})"), Status::error, "Unknown status: Active"},
        {CannedResponse::json("not json", 401), Status::invalidToken, "Unknown status"},
        {CannedResponse::json(R"({"message":"token revoked"})", 401), Status::invalidToken,
         "token revoked"},
        {CannedResponse::json(R"({"status":"active"})", 500), Status::error, "HTTP 500"},
        {CannedResponse::json("", 404), Status::error, "HTTP 404"},
        {CannedResponse::json("{broken"), Status::error, "Unknown error"},
        {CannedResponse::json(R"({"status":7})"), Status::error, "Unknown error"},
    };
    for (const auto& c : cases) {
        server.enqueue("GET", "/api/user/account-status", c.answer);
        const auto result = client.checkAccountStatus().get();
        SCOPED_TRACE(c.answer.body);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
    }
    // Exactly one request per case: no answer here makes the check try again.
    EXPECT_EQ(server.requestCount("/api/user/account-status"), cases.size());
    EXPECT_TRUE(log.contains("🔑 [WebAPI] Invalid token during account status check"));
    EXPECT_TRUE(log.contains("⚠️ [WebAPI] Unknown account status: Active"));
}

// A server that repeats the bearer header in its errors never gets the token into a result or a
// log line, whichever call it answers.
TEST_F(WebAPIClientTest, ErrorsThatEchoTheTokenNeverCarryIt) {
    const std::string token(kToken);
    // The body repeats the token in error, message and status, the three fields the tests above
    // show being quoted in result messages.
    const auto echoes =
        test::secretEchoes("Authorization", "Bearer " + token,
                           R"({"error":"bad token )" + token + R"(","message":"token )" + token +
                               R"( revoked","status":")" + token + R"("})");
    for (const auto& echo : echoes) {
        SCOPED_TRACE(echo.kind);
        server.setDefaultResponse(echo.response);  // every path answers with it
        const auto track = client.trackAPICall(report()).get();
        EXPECT_EQ(track.message.find(token), std::string::npos) << track.message;
        // Whatever echo is served, no profile comes back.
        EXPECT_FALSE(client.fetchUserProfile().get());
        const auto status = client.checkAccountStatus().get();
        EXPECT_EQ(status.message.find(token), std::string::npos) << status.message;
    }
    server.setDefaultResponse(CannedResponse::json(R"({"status":")" + token + R"("})"));
    // An unknown status is still quoted, with the token replaced by a placeholder.
    EXPECT_EQ(client.checkAccountStatus().get().message, "Unknown status: [redacted]");
    EXPECT_TRUE(log.contains("[redacted]"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

// The API's answers are small: a body past 64 KB ends the exchange as a clear failure.
TEST_F(WebAPIClientTest, AHugeAnswerIsRefusedUnread) {
    // 50 << 20 is 52,428,800 bytes, far past the 65536-byte limit, so both calls fail with the
    // same size message.
    server.setDefaultResponse(CannedResponse::json(std::string(50 << 20, 'x')));
    const auto track = client.trackAPICall(report()).get();
    EXPECT_FALSE(track.success);
    EXPECT_EQ(track.message, "the answer is larger than 65536 bytes");
    const auto status = client.checkAccountStatus().get();
    EXPECT_EQ(status.status, Status::error);
    EXPECT_EQ(status.message, "the answer is larger than 65536 bytes");
}

TEST(WebAPIClient, AnOriginThatIsNoWebAddressSendsNothing) {
    test::LogCapture log;
    TaskPool pool;
    // An origin with no scheme cannot form a web address, so every call fails before sending
    // anything.
    WebAPIClient client(HttpClient::shared(), pool, "velko.invalid");
    client.setAuthToken(kToken);
    EXPECT_EQ(client.checkAccountStatus().get().message, "Invalid URL");
    EXPECT_EQ(client.trackAPICall(report()).get().message, "Invalid URL");
    EXPECT_FALSE(client.fetchUserProfile().get());
    // The logged text is the origin joined with the path, exactly as it would have been requested.
    EXPECT_TRUE(log.contains("❌ [WebAPI] Invalid URL: velko.invalid/api/user/account-status"));
}

}  // namespace
}  // namespace velko
