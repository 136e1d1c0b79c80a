/*
 * Tests for HttpClient against a local FakeHttpServer, a stalled server, a loopback port with no
 * listener, and bad URLs. Every send returns a variant holding either an HttpResponse or an
 * HttpFailure with a kind, and the helpers responseOf and failureOf unwrap whichever one the test
 * expects. Most tests use the process-wide shared client through the fixture. The idle-time and
 * shutdown tests build their own CurlHttpClient so that they can use a virtual clock or end that
 * client's requests without touching the shared one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/VirtualClock.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/net/Http.h"
#include "support/FakeHttpServer.h"
#include "support/StalledServer.h"

namespace velko {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using test::FakeHttpServer;
using test::RecordedRequest;

// On a transport failure this records a non-fatal test failure with the failure's message and
// returns an empty HttpResponse, so the test's later checks fail instead of throwing.
HttpResponse responseOf(const HttpResult& result) {
    if (const auto* failure = std::get_if<HttpFailure>(&result)) {
        ADD_FAILURE() << "transport failure: " << failure->message;
        return {};
    }
    return std::get<HttpResponse>(result);
}

// The mirror of responseOf: a real answer counts as a test failure, reported with its status, and
// yields an empty HttpFailure.
HttpFailure failureOf(const HttpResult& result) {
    if (const auto* response = std::get_if<HttpResponse>(&result)) {
        ADD_FAILURE() << "answered with status " << response->status;
        return {};
    }
    return std::get<HttpFailure>(result);
}

// A handler that returns the request's body unchanged, so a test can compare what was sent, what
// the server received and what came back.
CannedResponse echoBody(const RecordedRequest& request) {
    CannedResponse response;
    response.headers = {{"Content-Type", "application/octet-stream"}};
    response.body = request.body;
    return response;
}

// The fake server waits for the given delay before sending "late", which lets tests push an
// exchange past its time-outs.
CannedResponse delayed(std::chrono::milliseconds delay) {
    CannedResponse response;
    response.delay = delay;
    response.body = "late";
    return response;
}

// A port bound on loopback that nobody listens on: connecting to it is refused.
class UnlistenedPort {
public:
    // sin_port is left at zero, so bind takes any free loopback port and getsockname reads back
    // which one. listen is never called, so a connection to that port is refused while the socket
    // keeps the port reserved.
    UnlistenedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // The port is released only when this object goes away at the end of the test.
    ~UnlistenedPort() { ::close(fd_); }
    // Copying is deleted because a copy would close the same descriptor a second time.
    UnlistenedPort(const UnlistenedPort&) = delete;
    UnlistenedPort& operator=(const UnlistenedPort&) = delete;

    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

class HttpTest : public testing::Test {
protected:
    // The path can carry a query string; it is appended to the fixture server's base URL.
    HttpRequest request(std::string method, std::string_view path) const {
        HttpRequest request;
        request.method = std::move(method);
        request.url = server_.url(path);
        return request;
    }

    // Tests that pass no token send with a default-constructed CancellationToken.
    static HttpResult send(const HttpRequest& request, const CancellationToken& token = {}) {
        return HttpClient::shared().send(request, token);
    }

    // Sends and answers how much real time the exchange took.
    static std::pair<HttpResult, std::chrono::milliseconds> timedSend(
        const HttpRequest& request, const CancellationToken& token = {}) {
        // A steady clock is used so that changes to the wall clock cannot distort the measured
        // time.
        const auto start = std::chrono::steady_clock::now();
        auto result = send(request, token);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return {std::move(result), std::chrono::duration_cast<std::chrono::milliseconds>(elapsed)};
    }

    FakeHttpServer server_;
};

TEST_F(HttpTest, GetSendsHeadersAndQueryAndReturnsTheAnswer) {
    server_.on("GET", "/v1/items", [](const RecordedRequest&) {
        auto response = CannedResponse::json(R"({"items":[]})");
        response.headers.emplace_back("X-Request-Id", "abc-123");
        return response;
    });
    // The server must decode "%20" in the query, so queryValue("q") gives "a b".
    auto get = request("GET", "/v1/items?limit=5&q=a%20b");
    get.headers = {{"Authorization", "Bearer secret"}};

    const auto response = responseOf(send(get));

    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.isSuccess());
    EXPECT_EQ(response.body, R"({"items":[]})");
    // The header must arrive with the exact spelling the server used, while header() lookups below
    // ignore case.
    const HttpHeaders::value_type requestId{"X-Request-Id", "abc-123"};
    EXPECT_NE(std::find(response.headers.begin(), response.headers.end(), requestId),
              response.headers.end())
        << testing::PrintToString(response.headers);
    EXPECT_EQ(response.header("x-request-id"), "abc-123");
    EXPECT_EQ(response.header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(response.header("X-Missing"), std::nullopt);
    // value() throws if the server recorded no request, which ends the test.
    const auto recorded = server_.lastRequest().value();
    EXPECT_EQ(recorded.method, "GET");
    EXPECT_EQ(recorded.path, "/v1/items");
    EXPECT_EQ(recorded.queryValue("limit"), "5");
    EXPECT_EQ(recorded.queryValue("q"), "a b");
    EXPECT_EQ(recorded.header("authorization"), "Bearer secret");
    EXPECT_EQ(recorded.body, "");
}

TEST_F(HttpTest, PostSendsBodyAndContentType) {
    server_.on("POST", "/v1/chat", echoBody);
    auto post = request("POST", "/v1/chat");
    post.headers = {{"Content-Type", "application/json"}};
    post.body = R"({"model":"m","messages":[]})";

    const auto response = responseOf(send(post));

    EXPECT_EQ(response.body, post.body);
    const auto recorded = server_.lastRequest().value();
    EXPECT_EQ(recorded.body, post.body);
    EXPECT_EQ(recorded.header("Content-Type"), "application/json");
    // Content-Length must equal the byte count of the body.
    EXPECT_EQ(recorded.header("Content-Length"), std::to_string(post.body.size()));
    // The request carries no Expect header, so the body is sent with the headers and does not wait
    // for an interim answer.
    EXPECT_EQ(recorded.header("Expect"), std::nullopt);
}

TEST_F(HttpTest, EveryMethodArrivesWithItsBody) {
    // A "*" route on the prefix "/" catches every method and path.
    server_.onPrefix("*", "/", echoBody);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PUT", "replace"}, {"PATCH", "change"}, {"DELETE", ""}, {"POST", ""}, {"HEAD", ""}};
    for (const auto& [method, body] : cases) {
        SCOPED_TRACE(method);
        auto sent = request(method, "/resource");
        sent.body = body;
        const auto response = responseOf(send(sent));
        EXPECT_EQ(response.status, 200);
        const auto recorded = server_.lastRequest().value();
        EXPECT_EQ(recorded.method, method);
        EXPECT_EQ(recorded.body, body);
    }
}

TEST_F(HttpTest, ErrorStatusesAreAnswersNotFailures) {
    // Error statuses still arrive as HttpResponse values; only isSuccess tells them apart. One
    // answer is queued per pass, so each request uses up its own.
    for (const int status : {400, 401, 404, 429, 500, 503}) {
        SCOPED_TRACE(status);
        server_.enqueue("GET", "/status", CannedResponse::json(R"({"error":"x"})", status));
        const auto response = responseOf(send(request("GET", "/status")));
        EXPECT_EQ(response.status, status);
        EXPECT_FALSE(response.isSuccess());
        EXPECT_EQ(response.body, R"({"error":"x"})");
    }
}

// The 200 ms total limit ends the exchange long before the server's 1000 ms delay. The bounds
// allow 10 ms of early firing and keep well below the delay.
TEST_F(HttpTest, TotalTimeOutEndsASlowExchange) {
    server_.on("GET", "/slow", [](const RecordedRequest&) { return delayed(1000ms); });
    auto get = request("GET", "/slow");
    get.totalTimeout = 200ms;

    const auto [result, elapsed] = timedSend(get);

    EXPECT_EQ(failureOf(result).kind, HttpFailureKind::timedOut);
    EXPECT_GE(elapsed, 190ms);
    EXPECT_LT(elapsed, 800ms);
}

// Nothing arrives during the delay, so 200 ms of silence is enough to end the exchange.
TEST_F(HttpTest, IdleTimeOutEndsAnExchangeThatGoesQuiet) {
    server_.on("GET", "/slow", [](const RecordedRequest&) { return delayed(1000ms); });
    auto get = request("GET", "/slow");
    get.idleTimeout = 200ms;

    const auto [result, elapsed] = timedSend(get);

    EXPECT_EQ(failureOf(result).kind, HttpFailureKind::timedOut);
    EXPECT_GE(elapsed, 190ms);
    EXPECT_LT(elapsed, 800ms);
}

// The idle time is measured on a virtual clock that the server moves 300 ms after each line it
// writes: six lines take 1.8 s on that clock, four times the limit, with never 450 ms between
// two, however fast or slow the machine runs.
TEST_F(HttpTest, IdleTimeOutRestartsWithEveryByteReceived) {
    VirtualClock clock;
    CurlHttpClient client(clock);
    server_.on("GET", "/stream", [&clock](const RecordedRequest&) {
        CannedResponse response;
        response.body = "1\n2\n3\n4\n5\n6\n";
        response.afterEachChunk = [&clock] { clock.advance(300ms); };
        return response;
    });
    auto get = request("GET", "/stream");
    get.idleTimeout = 450ms;
    const TimePoint start = clock.now();

    const HttpResult result = client.send(get);

    EXPECT_EQ(responseOf(result).body, "1\n2\n3\n4\n5\n6\n");
    // The clock moves only through the server's six 300 ms steps, so the total must be exactly
    // 1800 ms.
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(1800));
}

// Connecting to the bound port that has no listener must be reported as cannotConnect, not as a
// generic failure.
TEST_F(HttpTest, RefusedConnectionCannotConnect) {
    const UnlistenedPort closed;
    HttpRequest get;
    get.url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";

    EXPECT_EQ(failureOf(send(get)).kind, HttpFailureKind::cannotConnect);
}

TEST_F(HttpTest, UnresolvableHostIsNotFound) {
    // A label over 63 characters fails in the local resolver: no query leaves the machine.
    HttpRequest get;
    get.url = "http://" + std::string(70, 'a') + ".invalid/";

    EXPECT_EQ(failureOf(send(get)).kind, HttpFailureKind::hostNotFound);
}

// A file URL, an ftp URL and an http URL without a host all fail with the kind other.
TEST_F(HttpTest, SchemesOtherThanHttpAreRefused) {
    const std::vector<std::string> urls = {"file:///etc/hostname", "ftp://127.0.0.1:1/x",
                                           "http://"};
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        HttpRequest get;
        get.url = url;
        EXPECT_EQ(failureOf(send(get)).kind, HttpFailureKind::other);
    }
}

// The server would answer only when the test ends (it waits 60 s, cut short when it stops): the
// request can only come back cancelled, and only because the token was cancelled while it ran.
TEST_F(HttpTest, CancellingFromAnotherThreadAbortsPromptly) {
    server_.on("GET", "/slow", [](const RecordedRequest&) { return delayed(60000ms); });
    CancellationSource source;
    std::thread canceller([&] {
        // The canceller waits until the server has recorded the request, so the token is cancelled
        // while the exchange is running and not before it starts.
        if (server_.waitForRequests(1, 60s)) source.cancel();
    });

    const HttpResult result = send(request("GET", "/slow"), source.token());
    // The thread is joined before the checks so that it never outlives the source and the server
    // it refers to.
    canceller.join();

    EXPECT_EQ(failureOf(result).kind, HttpFailureKind::cancelled);
}

// The app's end: every exchange of the client that a stalled server holds ends at once, whatever
// its own token and time-out, and every later one is refused unsent. Other clients go on.
TEST(HttpClientEnd, EndingAllRequestsFreesEveryWaitingThreadAtOnceAndRefusesTheNext) {
    test::StalledServer stalled;
    CurlHttpClient client;
    CancellationSource own;  // never cancelled
    std::vector<std::thread> senders;
    std::atomic<int> cancelled = 0;
    for (int i = 0; i < 3; ++i) {
        senders.emplace_back([&, i] {
            HttpRequest request;
            request.url = stalled.server.url("/stalled/" + std::to_string(i));
            request.totalTimeout = 60s;
            // Request 0 carries a token of its own that is never cancelled, and the others carry
            // default tokens; endAllRequests must end all three either way.
            const auto result = client.send(request, i == 0 ? own.token() : CancellationToken());
            const auto* failure = std::get_if<HttpFailure>(&result);
            if (failure && failure->kind == HttpFailureKind::cancelled) ++cancelled;
        });
    }
    // Waiting until all three requests have arrived means endAllRequests meets exchanges already
    // in flight.
    ASSERT_TRUE(stalled.server.waitForRequests(3, 10s));
    const auto start = std::chrono::steady_clock::now();
    client.endAllRequests();
    for (auto& sender : senders) sender.join();
    // Well under the 60 s time-out, so the end can only have come from endAllRequests.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(cancelled, 3);

    HttpRequest later;
    later.url = stalled.server.url("/later");
    const auto refused = client.send(later);
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(refused));
    EXPECT_EQ(std::get<HttpFailure>(refused).kind, HttpFailureKind::cancelled);
    // The count stays at three, so the later request never reached the server.
    EXPECT_EQ(stalled.server.requestCount(), 3u);

    FakeHttpServer other;
    HttpRequest elsewhere;
    elsewhere.url = other.url("/");
    // The shared client is separate from the ended one and still gets an answer.
    EXPECT_TRUE(std::holds_alternative<HttpResponse>(HttpClient::shared().send(elsewhere)));
}

TEST_F(HttpTest, AlreadyCancelledTokenSendsNothing) {
    CancellationSource source;
    source.cancel();

    // The token was cancelled before sending, so no request reaches the server.
    EXPECT_EQ(failureOf(send(request("GET", "/"), source.token())).kind,
              HttpFailureKind::cancelled);
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(HttpTest, DroppedConnectionIsATransportFailure) {
    server_.on("POST", "/drop", [](const RecordedRequest&) { return CannedResponse::dropped(); });
    auto post = request("POST", "/drop");
    post.body = "{}";

    // The server closes the connection without answering, and the client reports this with the
    // kind other.
    EXPECT_EQ(failureOf(send(post)).kind, HttpFailureKind::other);
    // At least one request is required rather than exactly one, so the test does not fix how many
    // times the request arrives.
    EXPECT_GE(server_.requestCount("/drop"), 1u);
}

TEST_F(HttpTest, BodiesThatAreNotTextPassThroughByteExact) {
    server_.on("POST", "/echo", echoBody);
    auto post = request("POST", "/echo");
    // All 256 byte values, including NUL, followed by four invalid UTF-8 bytes: a body of 260
    // bytes that must arrive and return unchanged.
    for (int byte = 0; byte < 256; ++byte) post.body.push_back(static_cast<char>(byte));
    post.body += "\xC3\x28\xFF\xFE";  // invalid UTF-8 sequences

    const auto response = responseOf(send(post));

    EXPECT_EQ(server_.lastRequest().value().body, post.body);
    EXPECT_EQ(response.body, post.body);
}

TEST_F(HttpTest, RedirectsAreFollowedOnlyWhenAsked) {
    server_.on("GET", "/old", [](const RecordedRequest&) {
        CannedResponse response;
        response.status = 302;
        response.headers = {{"Location", "/new"}};
        return response;
    });
    server_.on("GET", "/new", [](const RecordedRequest&) { return CannedResponse::json("{}"); });
    auto get = request("GET", "/old");

    const auto unfollowed = responseOf(send(get));
    EXPECT_EQ(unfollowed.status, 302);
    EXPECT_EQ(unfollowed.header("Location"), "/new");
    // Without followRedirects the 302 itself is the answer, and the client never requests "/new".
    EXPECT_EQ(server_.requestCount("/new"), 0u);

    get.followRedirects = true;
    const auto followed = responseOf(send(get));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "{}");
    EXPECT_EQ(followed.header("Location"), std::nullopt);  // only the final answer's headers
    EXPECT_EQ(server_.requestCount("/new"), 1u);
}

CannedResponse redirectTo(std::string location) {
    CannedResponse response;
    response.status = 302;
    response.headers = {{"Location", std::move(location)}};
    return response;
}

// A redirect loop ends after a few hops with a failure that says so; a chain within the limit
// reaches its answer.
TEST_F(HttpTest, RedirectsAreFollowedUpToTheLimit) {
    server_.on("GET", "/loop", [](const RecordedRequest&) { return redirectTo("/loop"); });
    // "/hop/N" sends the request on to "/hop/N-1"; "/hop/0" answers.
    server_.onPrefix("GET", "/hop/", [](const RecordedRequest& request) {
        // substr(5) skips "/hop/". For example, "/hop/3" redirects to 2, then 1, then 0, which
        // answers: four requests in all.
        const int left = std::stoi(request.path.substr(5));
        if (left == 0) return CannedResponse::json("{\"arrived\":true}");
        return redirectTo("/hop/" + std::to_string(left - 1));
    });
    struct Case {
        std::string path;
        bool answered;
        size_t requests;
    };
    // maxRedirects comes from the HTTP header. The original request plus maxRedirects hops gives
    // the limit + 1 requests seen in each case. A chain one hop longer than the limit stops after
    // the same number of requests and fails.
    const auto limit = static_cast<size_t>(maxRedirects);
    const std::vector<Case> cases = {
        {"/loop", false, limit + 1},
        {"/hop/3", true, 4},
        {"/hop/" + std::to_string(limit), true, limit + 1},
        {"/hop/" + std::to_string(limit + 1), false, limit + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto get = request("GET", c.path);
        get.followRedirects = true;
        // The server's count grows across cases, so each case measures only its own difference.
        const auto before = server_.requestCount();

        const auto result = send(get);

        EXPECT_EQ(server_.requestCount() - before, c.requests);
        if (c.answered) {
            EXPECT_EQ(responseOf(result).body, "{\"arrived\":true}");
        } else {
            // The expected message names 10, so this check holds only while maxRedirects is 10.
            EXPECT_EQ(failureOf(result).message,
                      "more than 10 redirects: the server keeps sending the request elsewhere");
        }
    }
}

TEST_F(HttpTest, AThreadReusesItsConnection) {
    server_.on("GET", "/ping", [](const RecordedRequest&) { return CannedResponse::json("{}"); });

    responseOf(send(request("GET", "/ping")));
    responseOf(send(request("GET", "/ping")));

    const auto recorded = server_.requests();
    ASSERT_EQ(recorded.size(), 2u);
    // The same client port on both requests means the second request went over the first one's TCP
    // connection.
    EXPECT_EQ(recorded[0].remotePort, recorded[1].remotePort);
}

TEST_F(HttpTest, EightThreadsSendAtOnce) {
    server_.on("POST", "/echo", echoBody);
    constexpr int threads = 8;
    constexpr int perThread = 5;
    std::atomic<int> matched{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto post = request("POST", "/echo");
                post.body = "sender " + std::to_string(t) + " request " + std::to_string(i);
                const auto result = send(post);
                const auto* response = std::get_if<HttpResponse>(&result);
                // Every body is unique to its thread and its number, so an answer delivered to the
                // wrong request would not match.
                if (response && response->status == 200 && response->body == post.body) ++matched;
            }
        });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(matched.load(), threads * perThread);
    // 8 threads × 5 requests = 40, each of which must be matched and recorded.
    EXPECT_EQ(server_.requestCount("/echo"), static_cast<size_t>(threads * perThread));
}

}  // namespace
}  // namespace velko
