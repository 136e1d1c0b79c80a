#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Cancellation.h"

namespace velko {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    // Sent as is. With a body and no Content-Type header, libcurl labels it as a form.
    std::string body;
    // The whole exchange, connecting included; zero means no limit.
    std::chrono::milliseconds totalTimeout{30000};
    // Longest stretch with no byte sent or received; zero means no limit.
    std::chrono::milliseconds idleTimeout{0};
    // Largest answer body taken; a longer one ends the exchange as tooLarge. Zero means no limit.
    size_t maxResponseBytes = 0;
    // Follows at most `maxRedirects` hops; one more ends the exchange as a failure.
    bool followRedirects = false;
};

// As many hops as any honest server needs: a loop of redirects ends here instead of going round
// until some header limit stops it.
inline constexpr long maxRedirects = 10;

// Any status the server answered, 4xx and 5xx included: those are answers, not failures.
struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // names as the server sent them, in order
    std::string body;

    // The first header of that name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

enum class HttpFailureKind { timedOut, cannotConnect, hostNotFound, cancelled, tooLarge, other };

std::string_view toString(HttpFailureKind kind);

// The exchange did not produce an answer.
struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::other;
    std::string message;
};

using HttpResult = std::variant<HttpResponse, HttpFailure>;

// Blocking HTTP exchanges, callable from any thread at once. Services take one injected, so that
// tests can hand them a fake; the app uses shared().
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Blocks until the answer, a transport failure, a time-out, or the token's cancellation.
    HttpResult send(const HttpRequest& request, const CancellationToken& token = {}) {
        return perform(request, token.orWhen(ending_.token()));
    }

    // Cancels every exchange in flight and every later one, whatever its own token: the process
    // is ending, and no server may hold it up.
    void endAllRequests() { ending_.cancel(); }

    // The process's libcurl client.
    static HttpClient& shared();

protected:
    virtual HttpResult perform(const HttpRequest& request, const CancellationToken& token) = 0;

private:
    CancellationSource ending_;
};

}  // namespace velko
