/*
 * Tests for the fake HTTP server: each test sets handlers, prefix routes or queued canned answers
 * on the fixture's server_, sends real requests through the shared HttpClient, and compares the
 * reply as "status body" text. Queued answers, route precedence, the default answer and the
 * request log each get their own test.
 */
#include <gtest/gtest.h>

#include "platform/net/Http.h"
#include "support/FakeHttpServer.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using test::FakeHttpServer;
using test::RecordedRequest;

// Wraps a body in a default CannedResponse; the tests below expect it to answer with status 200.
CannedResponse text(std::string body) {
    CannedResponse response;
    response.body = std::move(body);
    return response;
}

class FakeHttpServerTest : public testing::Test {
protected:
    // Status and body, or the failure's kind as text.
    std::string answer(std::string method, std::string_view path) {
        HttpRequest request;
        request.method = std::move(method);
        request.url = server_.url(path);
        // A transport failure is reduced to the name of its kind, so the tests can compare a
        // failure and an answer as plain strings.
        const auto result = HttpClient::shared().send(request);
        if (const auto* failure = std::get_if<HttpFailure>(&result)) {
            return std::string(toString(failure->kind));
        }
        const auto& response = std::get<HttpResponse>(result);
        return std::to_string(response.status) + " " + response.body;
    }

    FakeHttpServer server_;
};

TEST_F(FakeHttpServerTest, QueuedAnswersComeFirstInOrderThenTheHandler) {
    server_.on("POST", "/v1/messages", [](const RecordedRequest&) { return text("handled"); });
    // Queued answers are used up in the order they were queued, ahead of any handler; the "*"
    // entry matches POST and still comes second because it was queued second.
    server_.enqueue("POST", "/v1/messages", CannedResponse::json("overloaded", 529));
    server_.enqueue("*", "/v1/messages", CannedResponse::json("broken", 500));

    EXPECT_EQ(answer("POST", "/v1/messages"), "529 overloaded");
    EXPECT_EQ(answer("POST", "/v1/messages"), "500 broken");
    // Once the queue is empty the handler answers every later call.
    EXPECT_EQ(answer("POST", "/v1/messages"), "200 handled");
    EXPECT_EQ(answer("POST", "/v1/messages"), "200 handled");
}

TEST_F(FakeHttpServerTest, RoutesPreferExactPathThenLongestPrefixThenNamedMethod) {
    server_.onPrefix("*", "/api/", [](const RecordedRequest&) { return text("api"); });
    server_.onPrefix("GET", "/api/v2/", [](const RecordedRequest&) { return text("v2"); });
    server_.onPrefix("*", "/api/v2/", [](const RecordedRequest&) { return text("any v2"); });
    server_.on("GET", "/api/v2/heartbeat", [](const RecordedRequest&) { return text("old"); });
    // A second handler on the same method and exact path replaces the first, so "beat" answers and
    // "old" never does.
    server_.on("GET", "/api/v2/heartbeat", [](const RecordedRequest&) { return text("beat"); });

    EXPECT_EQ(answer("GET", "/api/v2/heartbeat"), "200 beat");
    // Both "/api/" and "/api/v2/" match; the longer prefix wins, and its GET route beats its "*"
    // route.
    EXPECT_EQ(answer("GET", "/api/v2/collections"), "200 v2");
    EXPECT_EQ(answer("DELETE", "/api/v2/collections"), "200 any v2");
    EXPECT_EQ(answer("GET", "/api/v1/other"), "200 api");
    // Nothing matches, so the server's built-in default answers with 404 and "no route".
    EXPECT_EQ(answer("GET", "/elsewhere"), "404 no route");
}

TEST_F(FakeHttpServerTest, DefaultAnswerCanBeReplaced) {
    server_.setDefaultResponse(CannedResponse::json("{}", 204));

    // The expected text ends after the space: with status 204 the "{}" body does not reach the
    // client.
    EXPECT_EQ(answer("PUT", "/anything"), "204 ");
}

TEST_F(FakeHttpServerTest, RecordsRequestsAndWaitsForThem) {
    // No request has been sent yet, so the 50 ms wait returns false.
    EXPECT_FALSE(server_.waitForRequests(1, 50ms));
    EXPECT_EQ(server_.lastRequest(), std::nullopt);

    answer("GET", "/a");
    answer("GET", "/b?x=1");
    answer("GET", "/a");

    EXPECT_TRUE(server_.waitForRequests(3, 1s));
    EXPECT_EQ(server_.requestCount(), 3u);
    EXPECT_EQ(server_.requestCount("/a"), 2u);
    const auto recorded = server_.requests();
    ASSERT_EQ(recorded.size(), 3u);
    // The recorded path has no query string; its values are read with queryValue.
    EXPECT_EQ(recorded[1].path, "/b");
    EXPECT_EQ(recorded[1].queryValue("x"), "1");
    EXPECT_LE(recorded[0].receivedAt, recorded[2].receivedAt);
}

}  // namespace
}  // namespace velko
