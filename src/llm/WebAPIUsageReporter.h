#pragma once

#include "accounts/WebAPIClient.h"
#include "llm/UsageReporter.h"

namespace velko {

// Usage reports through the web API client, under the session's bearer token.
class WebAPIUsageReporter final : public UsageReporter {
public:
    explicit WebAPIUsageReporter(WebAPIClient& client) : client_(client) {}

    Future<UsageReportResult> trackAPICall(const UsageReport& report) override {
        return client_.trackAPICall(report);
    }

private:
    WebAPIClient& client_;
};

}  // namespace velko
