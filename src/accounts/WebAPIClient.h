#pragma once

#include <optional>
#include <string>

#include "accounts/WebAPITypes.h"
#include "platform/Future.h"
#include "platform/Guarded.h"
#include "platform/TaskPool.h"
#include "platform/net/Http.h"

namespace velko {

// The client of the maker's web API: usage reports, the user profile and the account status,
// each authorised by the session's bearer token. Requests run on the task pool; no operation
// throws: each answers a result that says what happened, and logs its steps under "[WebAPI]".
// The token lives only in memory here: the session owner hands it over and clears it.
class WebAPIClient {
public:
    WebAPIClient(HttpClient& http, TaskPool& pool, std::string baseURL);

    const std::string& baseURL() const { return baseURL_; }

    // Thread-safe; a request in flight keeps the token it started with.
    void setAuthToken(std::string token);
    void clearAuthToken();
    bool hasAuthToken() const;

    Future<UsageReportResult> trackAPICall(const UsageReport& report);
    Future<std::optional<UserProfile>> fetchUserProfile();
    Future<AccountStatusResult> checkAccountStatus();

    static constexpr std::chrono::seconds trackTimeout{60};
    static constexpr std::chrono::seconds queryTimeout{30};

private:
    // The GET or POST request to `path` with the bearer header, or nothing (logged) when the
    // address is not a web address.
    std::optional<HttpRequest> request(const char* method, const char* path,
                                       const std::string& token) const;

    HttpClient& http_;
    TaskPool& pool_;
    const std::string baseURL_;
    Guarded<std::optional<std::string>> authToken_;
};

}  // namespace velko
