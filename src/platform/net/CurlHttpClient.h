#pragma once

#include "platform/Clock.h"
#include "platform/net/Http.h"

namespace velko {

// HTTP over libcurl. Each calling thread drives its own handles, so requests from many threads
// run at once and a thread's next request reuses its kept-alive connection. Idle time-outs are
// measured on `clock` (the whole-exchange limit is libcurl's own, in real time).
class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(const Clock& clock = Clock::system()) : clock_(clock) {}

protected:
    HttpResult perform(const HttpRequest& request, const CancellationToken& token) override;

private:
    const Clock& clock_;
};

}  // namespace velko
