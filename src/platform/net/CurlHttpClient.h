#pragma once

#include "platform/net/Http.h"

namespace velko {

// HTTP over libcurl. Each calling thread drives its own handles, so requests from many threads
// run at once and a thread's next request reuses its kept-alive connection.
class CurlHttpClient final : public HttpClient {
protected:
    HttpResult perform(const HttpRequest& request, const CancellationToken& token) override;
};

}  // namespace velko
