#pragma once

#include "accounts/WebAPITypes.h"
#include "platform/Future.h"

namespace velko {

// Where the cost accounting sends its usage reports: the maker's web API in the app.
class UsageReporter {
public:
    virtual ~UsageReporter() = default;

    // Sends one report; answers whether it was accepted and, if not, why. Returns at once and
    // never fails: every failure is an answer that says so.
    virtual Future<UsageReportResult> trackAPICall(const UsageReport& report) = 0;
};

}  // namespace velko
