/*
 * Runs one HTTP exchange per call on the calling thread's handles. perform builds a Transfer,
 * whose constructor sets every option, and run drives the multi handle until one of three things
 * happens: libcurl reports the easy handle done, the token is cancelled, or no bytes move for the
 * idle limit. The body and headers arrive through the two callbacks into the Transfer's own
 * HttpResponse. outcome maps libcurl's result code to that response or to an HttpFailure. The
 * destructor detaches and resets the easy handle.
 */
#include "platform/net/CurlHttpClient.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/net/CurlHandles.h"

namespace velko {
namespace {

using std::chrono::milliseconds;

// How long a transfer waits on its sockets before it looks at the token and the idle time again.
constexpr milliseconds pollTick{20};

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // Once one non-blank exists, find_last_not_of cannot fail. For example, " a b \r\n" gives
    // first 1 and last 3, so the length is 3 and the result is "a b".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Where the body goes, up to the request's limit.
struct BodySink {
    std::string& body;
    size_t limit;  // zero: none
    bool overflowed = false;
};

// libcurl callbacks must not throw: a failure to store aborts the transfer instead, and so does
// a body that grows past its limit.
size_t appendBody(char* data, size_t size, size_t count, void* sinkAddress) noexcept {
    auto& sink = *static_cast<BodySink*>(sinkAddress);
    const size_t bytes = size * count;
    // Returning fewer bytes than given makes libcurl abort with a write error, and overflowed lets
    // outcome tell this case apart. Example: with a limit of 1000 and 900 bytes stored, 200 more
    // bytes would make 1100, so the transfer ends as tooLarge.
    if (sink.limit > 0 && sink.body.size() + bytes > sink.limit) {
        sink.overflowed = true;
        return 0;
    }
    try {
        sink.body.append(data, bytes);
        return bytes;
    } catch (...) {
        return 0;
    }
}

// Keeps the headers of the last response only: a redirect or an interim 1xx starts over.
size_t collectHeader(char* data, size_t size, size_t count, void* headers) noexcept {
    try {
        auto& list = *static_cast<HttpHeaders*>(headers);
        const std::string_view line(data, size * count);
        const auto colon = line.find(':');
        // A status line begins a new response. Lines without a colon, such as the blank line that
        // ends the headers, are skipped. Names keep their case as sent.
        if (line.starts_with("HTTP/")) {
            list.clear();
        } else if (colon != std::string_view::npos) {
            list.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
        }
        // The full count is returned unless storing throws, which aborts the transfer.
        return size * count;
    } catch (...) {
        return 0;
    }
}

// Codes not listed here, such as TLS or send and receive errors, become other.
HttpFailureKind failureKind(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return HttpFailureKind::timedOut;
        case CURLE_COULDNT_CONNECT: return HttpFailureKind::cannotConnect;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailureKind::hostNotFound;
        default: return HttpFailureKind::other;
    }
}

// These methods send their body even when it is empty, with a size of zero.
bool methodCarriesBody(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

// One exchange on the calling thread's handles. Everything libcurl points at lives here, and
// the handles are reset when it ends, so nothing dangles into the thread's next request.
class Transfer {
public:
    Transfer(detail::CurlHandles& handles, const HttpRequest& request, const Clock& clock)
        : easy_(handles.easy), multi_(handles.multi), request_(request), clock_(clock) {
        configure();
    }
    ~Transfer() {
        if (added_) curl_multi_remove_handle(multi_, easy_);
        curl_easy_reset(easy_);
        curl_slist_free_all(headerList_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    HttpResult run(const CancellationToken& token);

private:
    void configure();
    void setHeaders();
    void setMethodAndBody();
    std::optional<CURLcode> finished() const;
    curl_off_t bytesMoved() const;
    int pollMilliseconds(Duration sinceActivity) const;
    HttpResult outcome(CURLcode code);

    CURL* easy_;
    CURLM* multi_;
    const HttpRequest& request_;
    const Clock& clock_;
    curl_slist* headerList_ = nullptr;
    bool added_ = false;
    std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
    HttpResponse response_;
    // Declared after response_, so it binds to a body string that is already built, since members
    // initialise in declaration order.
    BodySink body_{response_.body, request_.maxResponseBytes};
};

void Transfer::configure() {
    curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which matters when many threads run
    // transfers.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Only http and https are allowed, both for the first URL and for any redirect.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, request_.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.totalTimeout.count()));
    // libcurl writes its detailed message into this member. The pointer stays valid for the
    // transfer's life.
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_.data());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &response_.headers);
    setHeaders();
    setMethodAndBody();
}

void Transfer::setHeaders() {
    // An empty "Expect:" stops libcurl from waiting for "100 Continue" before large bodies.
    headerList_ = curl_slist_append(headerList_, "Expect:");
    for (const auto& [name, value] : request_.headers) {
        // "Name;" is libcurl's way to send a header whose value is empty.
        const auto line = value.empty() ? name + ";" : name + ": " + value;
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    // libcurl keeps a pointer to this list rather than a copy. The destructor frees the list only
    // after curl_easy_reset has dropped that pointer.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
}

void Transfer::setMethodAndBody() {
    const auto& method = request_.method;
    // HEAD asks for no body in the answer, and any request body is not sent.
    if (method == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
        return;
    }
    // A GET with a body falls through and goes out as a custom GET that carries the body.
    if (method == "GET" && request_.body.empty()) {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        return;
    }
    // Once the body is set, POST is libcurl's default. Every other verb, such as DELETE or PUT, is
    // named explicitly.
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (methodCarriesBody(method) || !request_.body.empty()) {
        // With the size given, libcurl does not measure the body by a terminating zero, so binary
        // bodies go out whole. The body is not copied, so request_.body must outlive run.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request_.body.size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
    }
}

HttpResult Transfer::run(const CancellationToken& token) {
    // A token that is already cancelled fails before the handle is added, so nothing is sent.
    if (token.isCancelled()) return HttpFailure{HttpFailureKind::cancelled, "request cancelled"};
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
        return HttpFailure{HttpFailureKind::other, "libcurl refused the transfer"};
    }
    // From here on, the destructor removes the handle from the multi.
    added_ = true;
    auto moved = bytesMoved();
    auto lastActivity = clock_.now();
    for (;;) {
        // Taken before reading: whatever arrived up to now is read below and counts as activity,
        // so only a silence of the whole limit, on the clock, ends the exchange.
        const auto now = clock_.now();
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            return HttpFailure{HttpFailureKind::other, "libcurl transfer loop failed"};
        }
        // Completion is checked before cancellation, so a transfer that finished during this
        // perform returns its result even if the token was just cancelled.
        if (const auto code = finished()) return outcome(*code);
        if (token.isCancelled())
            return HttpFailure{HttpFailureKind::cancelled, "request cancelled"};
        if (const auto nowMoved = bytesMoved(); nowMoved != moved) {
            moved = nowMoved;
            lastActivity = now;
        }
        // A zero idleTimeout turns this check off. Example: with a limit of 5000 ms, last activity
        // at 10000 and now at 15000, the limit is reached and the transfer fails as timedOut.
        if (request_.idleTimeout.count() > 0 && now - lastActivity >= request_.idleTimeout) {
            return HttpFailure{
                HttpFailureKind::timedOut,
                "no data for " + std::to_string(request_.idleTimeout.count()) + " ms"};
        }
        // Waits for socket activity for at most pollMilliseconds, so cancellation and idle time
        // are checked again at least every 20 ms.
        curl_multi_poll(multi_, nullptr, 0, pollMilliseconds(now - lastActivity), nullptr);
    }
}

std::optional<CURLcode> Transfer::finished() const {
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        // Messages about any other handle are consumed and ignored.
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
            return message->data.result;
        }
    }
    return std::nullopt;
}

// Bytes of headers and body in either direction so far: any change is activity.
curl_off_t Transfer::bytesMoved() const {
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    long headerBytes = 0;
    curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    curl_easy_getinfo(easy_, CURLINFO_HEADER_SIZE, &headerBytes);
    // The sum is compared with the last one seen, so any change counts as activity.
    return downloaded + uploaded + headerBytes;
}

int Transfer::pollMilliseconds(Duration sinceActivity) const {
    auto wait = pollTick;
    if (request_.idleTimeout.count() > 0) {
        // Example: with a limit of 5000 ms and 4990.5 ms since activity, ceil gives 10 ms, which
        // the clamp to 0 to 20 keeps. The poll then wakes just as the limit is reached. After only
        // 100 ms it waits the full 20.
        const auto idleLeft = std::chrono::ceil<milliseconds>(request_.idleTimeout - sinceActivity);
        wait = std::clamp(idleLeft, milliseconds{0}, pollTick);
    }
    return static_cast<int>(wait.count());
}

HttpResult Transfer::outcome(CURLcode code) {
    if (code == CURLE_OK) {
        // Every completed exchange is a response whatever its status, a 404 included.
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response_.status);
        return std::move(response_);
    }
    // Checked before the other codes, since the size abort reaches libcurl as a write error.
    if (body_.overflowed) {
        return HttpFailure{HttpFailureKind::tooLarge,
                           "the answer is larger than " + std::to_string(body_.limit) + " bytes"};
    }
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        return HttpFailure{HttpFailureKind::other,
                           "more than " + std::to_string(maxRedirects) +
                               " redirects: the server keeps sending the request elsewhere"};
    }
    std::string message = curl_easy_strerror(code);
    // The buffer starts zeroed, so a non-empty first byte means libcurl wrote a detail.
    if (errorBuffer_.front() != '\0') message += std::string(": ") + errorBuffer_.data();
    return HttpFailure{failureKind(code), std::move(message)};
}

}  // namespace

HttpResult CurlHttpClient::perform(const HttpRequest& request, const CancellationToken& token) {
    // The request and clock are held by reference, and they stay valid for the whole call.
    Transfer transfer(detail::curlHandlesOfThisThread(), request, clock_);
    return transfer.run(token);
}

}  // namespace velko
