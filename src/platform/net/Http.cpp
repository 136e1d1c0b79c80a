/*
 * Holds the transport-neutral parts of the HTTP layer: case-insensitive header lookup on a
 * response, readable names for failure kinds, and the process-wide client, which is a
 * CurlHttpClient on the system clock.
 */
#include "platform/net/Http.h"

#include <strings.h>

#include <algorithm>

#include "platform/net/CurlHttpClient.h"

namespace velko {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first, so strncasecmp reads only within both views.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    // When a header repeats, the first one in received order wins.
    const auto found = std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
        return equalsIgnoringCase(header.first, name);
    });
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

std::string_view toString(HttpFailureKind kind) {
    switch (kind) {
        case HttpFailureKind::timedOut: return "timed out";
        case HttpFailureKind::cannotConnect: return "cannot connect";
        case HttpFailureKind::hostNotFound: return "host not found";
        case HttpFailureKind::cancelled: return "cancelled";
        case HttpFailureKind::tooLarge: return "answer too large";
        case HttpFailureKind::other: return "transport failure";
    }
    // Reached only for a value that none of the enum's names match.
    return "transport failure";
}

HttpClient& HttpClient::shared() {
    // Built on the first call, once even when threads race for it, and shared by every caller.
    static CurlHttpClient client;
    return client;
}

}  // namespace velko
