/*
 * Runs an HTTP server on a loopback port inside the test process. cpp-httplib reads each request
 * and passes it to one catch-all handler, which records it, picks an answer and sends it whole,
 * chunked line by line, or not at all. Impl owns the server, its listening thread and the state
 * that test threads and server threads share under one mutex: received requests, handlers,
 * per-route answer queues and the fallback. A condition variable on that mutex wakes waiters on
 * each request and on shutdown, so test waits and answer delays end early when the server stops.
 */
#include "support/FakeHttpServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace velko::test {
namespace {

using std::chrono::milliseconds;

// Sizes are compared first, so strncasecmp reads exactly a.size() bytes and the views need no
// terminating zero.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first field with that name wins, so with duplicates the earliest one in the vector's order
// is returned.
std::optional<std::string> findField(const FakeHttpFields& fields, std::string_view name,
                                     bool ignoringCase) {
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& field) {
        return ignoringCase ? equalsIgnoringCase(field.first, name) : field.first == name;
    });
    if (found == fields.end()) return std::nullopt;
    return found->second;
}

// Copies the pairs in the multimap's own iteration order, which need not be the order the request
// carried them in.
template <typename Multimap>
FakeHttpFields fieldsOf(const Multimap& map) {
    return FakeHttpFields(map.begin(), map.end());
}

using SocketQuery = int (*)(int, sockaddr*, socklen_t*);

// `query` is getsockname or getpeername, giving the local or the peer port. It returns -1 when the
// query fails, as it does for descriptors that are not sockets, and -1 for any non-IPv4 address.
int portOf(int fd, SocketQuery query) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (query(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family != AF_INET) return -1;
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// cpp-httplib hands a handler no socket, and lets an idle kept-alive connection hold a server
// thread for seconds after stop(). The server's end of a connection is an open descriptor whose
// own port is the server's: shutting it down (never closing it: the library still owns it) ends
// the exchange at once without an answer. Without `clientPort`, every connection ends.
void shutDownConnections(int serverPort, std::optional<int> clientPort) {
    // With the error_code overload, an unreadable directory yields no entries instead of throwing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const auto name = entry.path().filename().string();
        int fd = -1;
        // from_chars leaves fd at -1 on a name that does not parse, and such names are skipped.
        std::from_chars(name.data(), name.data() + name.size(), fd);
        if (fd < 0 || portOf(fd, &getsockname) != serverPort) continue;
        // The listening socket also has the server's port but has no peer, so getpeername fails,
        // peerPort is -1 and the socket stays open.
        const int peerPort = portOf(fd, &getpeername);
        if (peerPort > 0 && (!clientPort || peerPort == *clientPort)) ::shutdown(fd, SHUT_RDWR);
    }
}

// Cuts after each '\n' and keeps it, and keeps a final unterminated piece: "a\nb" gives "a\n" then
// "b", and an empty body gives no lines.
std::vector<std::string> splitLines(const std::string& body) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < body.size()) {
        // The body size minus one caps a missing '\n' at the last byte. For "a\nb" at start 2,
        // find gives npos, min gives 2 and end is 3, so the piece is "b".
        const auto end = std::min(body.find('\n', start), body.size() - 1) + 1;
        lines.push_back(body.substr(start, end - start));
        start = end;
    }
    return lines;
}

// A method of "*" matches any method; with `prefix` set, `path` matches every request path that
// starts with it.
struct Route {
    std::string method;
    std::string path;
    bool prefix = false;

    bool matches(const RecordedRequest& request) const {
        if (method != "*" && method != request.method) return false;
        return prefix ? request.path.starts_with(path) : request.path == path;
    }
    // Exact paths first, then longer prefixes, then a named method before "*".
    auto rank() const { return std::make_tuple(!prefix, path.size(), method != "*"); }
    // addHandler uses this field-by-field equality to find the identical route it replaces.
    bool operator==(const Route&) const = default;
};

}  // namespace

// Header names are compared case-insensitively; queryValue below compares names exactly.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    return findField(headers, name, true);
}

std::optional<std::string> RecordedRequest::queryValue(std::string_view name) const {
    return findField(query, name, false);
}

// The Content-Type set here is the one fill takes out and passes as the body's type.
CannedResponse CannedResponse::json(std::string body, int status) {
    CannedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = std::move(body);
    return response;
}

// Only the flag is set: serve shuts the connection before fill runs, so status and body never go
// out.
CannedResponse CannedResponse::dropped() {
    CannedResponse response;
    response.dropConnection = true;
    return response;
}

// cpp-httplib listens with a backlog of 5: a burst of new clients beyond that loses SYNs and
// waits a second for the retry. Listening again on the bound socket widens the backlog.
class WideBacklogServer final : public httplib::Server {
public:
    // svr_sock_ is the server's bound socket. start calls this after bind_to_any_port and before
    // listen_after_bind, so accepting begins with the wider backlog.
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

struct FakeHttpServer::Impl {
    WideBacklogServer server;
    std::thread thread;
    // Set by the listening thread when listen_after_bind returns, so start can tell a failed start
    // from one still coming up.
    std::atomic<bool> listenEnded{false};
    int port = -1;

    mutable std::mutex mutex;
    // Signalled on every request and when the server stops.
    mutable std::condition_variable changed;
    // Guarded by `mutex`; only the destructor sets it, and that ends every pause.
    bool stopping = false;
    std::vector<RecordedRequest> received;
    std::vector<std::pair<Route, Handler>> handlers;
    // Keyed by (method, exact path); a drained queue stays in the map, empty.
    std::map<std::pair<std::string, std::string>, std::deque<CannedResponse>> queues;
    // A 404 with body "no route" until setDefaultResponse replaces it.
    CannedResponse fallback;

    Impl();
    ~Impl();

    void start();
    // Replaces the handler of an identical route.
    void addHandler(Route route, Handler handler);
    void serve(const httplib::Request& raw, httplib::Response& response);
    RecordedRequest record(const httplib::Request& raw);
    CannedResponse answerFor(const RecordedRequest& request);
    std::optional<CannedResponse> takeQueued(const RecordedRequest& request);
    void fill(httplib::Response& response, const CannedResponse& answer);
    void streamLines(httplib::Response& response, const std::string& contentType,
                     const CannedResponse& answer);
    // Sleeps in real time; ends early when the server stops.
    void pause(milliseconds duration);
};

FakeHttpServer::Impl::Impl() {
    fallback.status = 404;
    fallback.body = "no route";
    // Kept-alive connections each hold a server thread: leave room for many clients.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Otherwise Nagle's algorithm holds the body back behind the headers for a delayed ACK.
    server.set_tcp_nodelay(true);
    // Catch-all routes: our own matching picks the answer once cpp-httplib has read the body.
    const auto handler = [this](const httplib::Request& raw, httplib::Response& response) {
        serve(raw, response);
    };
    // Each pattern ".*" matches any path, so every request of these six methods reaches serve.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // Started last, after the routes are registered, so no request can arrive before the handler
    // exists.
    start();
}

void FakeHttpServer::Impl::start() {
    // Binds an ephemeral port and returns it; a result of zero or below means the bind failed.
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("fake HTTP server: cannot bind 127.0.0.1");
    server.widenBacklog();
    thread = std::thread([this] {
        server.listen_after_bind();
        listenEnded = true;
    });
    // This cpp-httplib cannot signal readiness: watch it come up.
    while (!server.is_running() && !listenEnded) std::this_thread::sleep_for(milliseconds(1));
    // If listening ended before the server ran, it failed. The thread is joined before throwing
    // because destroying a joinable std::thread calls std::terminate.
    if (listenEnded) {
        thread.join();
        throw std::runtime_error("fake HTTP server: listening failed");
    }
}

// Setting `stopping` and notifying wakes handlers in pause first. stop() then ends accepting, and
// shutting every connection frees pool threads held by kept-alive clients, so join returns
// promptly.
FakeHttpServer::Impl::~Impl() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    server.stop();
    shutDownConnections(port, std::nullopt);
    thread.join();
}

void FakeHttpServer::Impl::addHandler(Route route, Handler handler) {
    std::lock_guard lock(mutex);
    // An identical route is removed and the new one appended, so a replaced route moves to the
    // end.
    std::erase_if(handlers, [&](const auto& entry) { return entry.first == route; });
    handlers.emplace_back(std::move(route), std::move(handler));
}

// Runs on a pool thread. Recording comes first, so even delayed or dropped requests are counted
// and waiters wake before any delay.
void FakeHttpServer::Impl::serve(const httplib::Request& raw, httplib::Response& response) {
    const auto request = record(raw);
    const auto answer = answerFor(request);
    pause(answer.delay);
    if (answer.dropConnection) {
        // Only this client's connection is cut, found by its remote port; the response is left
        // unset.
        shutDownConnections(port, raw.remote_port);
        return;
    }
    fill(response, answer);
}

RecordedRequest FakeHttpServer::Impl::record(const httplib::Request& raw) {
    RecordedRequest request{raw.method,
                            raw.path,
                            fieldsOf(raw.params),
                            fieldsOf(raw.headers),
                            raw.body,
                            raw.remote_port,
                            std::chrono::steady_clock::now()};
    {
        std::lock_guard lock(mutex);
        received.push_back(request);
    }
    changed.notify_all();
    return request;
}

// The handler is copied out under the lock and called outside it. Handlers can then run
// concurrently and call back into the server, for example enqueue or requests, without deadlock.
CannedResponse FakeHttpServer::Impl::answerFor(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex);
        if (auto queued = takeQueued(request)) return std::move(*queued);
        const auto best =
            std::max_element(handlers.begin(), handlers.end(), [&](const auto& a, const auto& b) {
                return std::make_pair(a.first.matches(request), a.first.rank()) <
                       std::make_pair(b.first.matches(request), b.first.rank());
            });
        // When nothing matches, max_element still returns some entry, so its match is checked
        // again.
        if (best == handlers.end() || !best->first.matches(request)) return fallback;
        handler = best->second;
    }
    return handler(request);
}

// The caller holds `mutex`. The request's own method is tried before "*", so a method-specific
// queued answer goes first; paths must match exactly.
std::optional<CannedResponse> FakeHttpServer::Impl::takeQueued(const RecordedRequest& request) {
    for (const auto& method : {request.method, std::string("*")}) {
        const auto queue = queues.find({method, request.path});
        if (queue == queues.end() || queue->second.empty()) continue;
        auto answer = std::move(queue->second.front());
        queue->second.pop_front();
        return answer;
    }
    return std::nullopt;
}

// Content-Type is pulled out of the headers because set_content and the chunked provider take the
// type separately; without one it is text/plain.
void FakeHttpServer::Impl::fill(httplib::Response& response, const CannedResponse& answer) {
    response.status = answer.status;
    std::string contentType = "text/plain";
    for (const auto& [name, value] : answer.headers) {
        if (equalsIgnoringCase(name, "Content-Type")) {
            contentType = value;
        } else {
            response.set_header(name, value);
        }
    }
    if (answer.chunkDelay.count() > 0 || answer.afterEachChunk) {
        streamLines(response, contentType, answer);
    } else {
        response.set_content(answer.body, contentType);
    }
}

void FakeHttpServer::Impl::streamLines(httplib::Response& response, const std::string& contentType,
                                       const CannedResponse& answer) {
    // The lines and the counter live in shared_ptrs because cpp-httplib keeps copies of the
    // provider and calls it repeatedly after streamLines returns.
    auto lines = std::make_shared<std::vector<std::string>>(splitLines(answer.body));
    auto next = std::make_shared<size_t>(0);
    const auto delay = answer.chunkDelay;
    response.set_chunked_content_provider(
        contentType,
        [this, lines, next, delay, after = answer.afterEachChunk](size_t, httplib::DataSink& sink) {
            // Each call pauses, then writes at most one line. A failed write returns false, which
            // ends the response.
            if (*next < lines->size()) {
                pause(delay);
                const auto& line = (*lines)[(*next)++];
                if (!sink.write(line.data(), line.size())) return false;
                if (after) after();
            }
            // Reached in the same call that writes the last line; with an empty body, the first
            // call only marks the stream done.
            if (*next == lines->size()) sink.done();
            return true;
        });
}

// The predicate keeps waits going through request notifications, so only the timeout or `stopping`
// ends them; the mutex is released while waiting.
void FakeHttpServer::Impl::pause(milliseconds duration) {
    if (duration.count() <= 0) return;
    std::unique_lock lock(mutex);
    changed.wait_for(lock, duration, [this] { return stopping; });
}

// Impl's constructor starts the server, so a bind or listen failure throws from here.
FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {}

// Defaulted here, where Impl is complete, so unique_ptr can destroy it.
FakeHttpServer::~FakeHttpServer() = default;

int FakeHttpServer::port() const {
    return impl_->port;
}

std::string FakeHttpServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeHttpServer::url(std::string_view path) const {
    return baseUrl() + std::string(path);
}

void FakeHttpServer::on(std::string method, std::string path, Handler handler) {
    impl_->addHandler({std::move(method), std::move(path), false}, std::move(handler));
}

void FakeHttpServer::onPrefix(std::string method, std::string prefix, Handler handler) {
    impl_->addHandler({std::move(method), std::move(prefix), true}, std::move(handler));
}

// The route's queue is created on first use.
void FakeHttpServer::enqueue(std::string method, std::string path, CannedResponse response) {
    std::lock_guard lock(impl_->mutex);
    impl_->queues[{std::move(method), std::move(path)}].push_back(std::move(response));
}

void FakeHttpServer::setDefaultResponse(CannedResponse response) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(response);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::optional<RecordedRequest> FakeHttpServer::lastRequest() const {
    std::lock_guard lock(impl_->mutex);
    if (impl_->received.empty()) return std::nullopt;
    return impl_->received.back();
}

size_t FakeHttpServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received.size();
}

// Compares the path without its query against `path` exactly.
size_t FakeHttpServer::requestCount(std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<size_t>(std::count_if(impl_->received.begin(), impl_->received.end(),
                                             [&](const auto& r) { return r.path == path; }));
}

bool FakeHttpServer::waitForRequests(size_t count, milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    // Returns at once when enough requests are already in; otherwise record's notification
    // re-checks the count, and the final check decides the result.
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->received.size() >= count; });
}

}  // namespace velko::test
