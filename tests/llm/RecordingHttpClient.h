#pragma once

#include <atomic>
#include <vector>

#include "platform/Guarded.h"
#include "platform/net/Http.h"

namespace velko::test {

// The real HTTP client, recording each request as the service handed it over, and optionally
// shrinking its time-outs so a test can meet them in a fraction of a second.
class RecordingHttpClient final : public HttpClient {
public:
    std::vector<HttpRequest> sent() const { return sent_.get(); }
    // Divides the time-outs of every later request by `divisor`.
    void shrinkTimeouts(int divisor) { divisor_ = divisor; }

protected:
    HttpResult perform(const HttpRequest& request, const CancellationToken& token) override {
        sent_.write([&](auto& sent) { sent.push_back(request); });
        HttpRequest scaled = request;
        scaled.idleTimeout /= divisor_.load();
        scaled.totalTimeout /= divisor_.load();
        return HttpClient::shared().send(scaled, token);
    }

private:
    std::atomic<int> divisor_{1};
    Guarded<std::vector<HttpRequest>> sent_;
};

}  // namespace velko::test
