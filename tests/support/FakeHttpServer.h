#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velko::test {

using FakeHttpFields = std::vector<std::pair<std::string, std::string>>;

// One request as the fake server received it.
struct RecordedRequest {
    std::string method;
    std::string path;      // without the query
    FakeHttpFields query;  // decoded parameters
    FakeHttpFields headers;
    std::string body;
    int remotePort = 0;  // the client's side of the connection: equal ports, same connection
    std::chrono::steady_clock::time_point receivedAt;

    // First header of that name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> queryValue(std::string_view name) const;
};

// What the fake server answers.
struct CannedResponse {
    int status = 200;
    FakeHttpFields headers;  // a Content-Type here is used as the body's type
    std::string body;
    // Real time to wait before answering (keep it short: under a second).
    std::chrono::milliseconds delay{0};
    // When set, the body goes out chunked, one line (ending in '\n') at a time, each after this
    // much real time; for streamed answers and idle time-outs.
    std::chrono::milliseconds chunkDelay{0};
    // When set, the body goes out chunked too, and this runs on the server's thread after each
    // line is written: a test moves its virtual clock there, so time passes between the lines
    // however fast or slow the machine is.
    std::function<void()> afterEachChunk;
    // Close the connection without answering at all.
    bool dropConnection = false;

    static CannedResponse json(std::string body, int status = 200);
    static CannedResponse dropped();
};

// An HTTP server on 127.0.0.1 and an ephemeral port, in the test's own process, up from
// construction to destruction. Routes are a method ("*" for any) and a path. An answer is
// picked in this order: the route's queue of canned answers (first in, first out), then the
// route's handler (an exact path before the longest matching prefix), then the default (404).
//
// Notes: libcurl retries a request once on a fresh connection when a reused connection ends with
// no answer at all, so a dropped connection can be followed by a second request. cpp-httplib
// drops request headers whose value is empty: they are never recorded.
class FakeHttpServer {
public:
    // Runs on a server thread; several may run at once.
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;

    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT"
    std::string baseUrl() const;
    // baseUrl() followed by `path`.
    std::string url(std::string_view path) const;

    // Answers method+path with `handler`, replacing an earlier handler of the same route.
    void on(std::string method, std::string path, Handler handler);
    // Answers every path that starts with `prefix`.
    void onPrefix(std::string method, std::string prefix, Handler handler);
    // Answers the next request of method+path (exact) with `response`, once.
    void enqueue(std::string method, std::string path, CannedResponse response);
    void setDefaultResponse(CannedResponse response);

    std::vector<RecordedRequest> requests() const;
    std::optional<RecordedRequest> lastRequest() const;
    size_t requestCount() const;
    size_t requestCount(std::string_view path) const;
    // Blocks until `count` requests have arrived in total, or `limit` of real time passes;
    // answers whether they arrived.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velko::test
