#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"

namespace velko {

// One counted language-model call, as the usage report sends it.
struct UsageReport {
    std::string callType;  // raw value of the kind of call
    std::string aiModel;   // raw value of the model that answered
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    double cost = 0;  // US dollars
    // Measured by the caller from the request's start to its answer. A report without one
    // (zero) is refused rather than sent as an instant answer.
    Duration responseTime{};
    std::string userTier;
};

struct UsageReportResult {
    bool success = false;
    std::string message;                     // "Success", or why not
    std::optional<nlohmann::json> response;  // the answer's JSON object, when there is one
};

struct UserProfile {
    std::string id;
    std::string email;
    std::string createdAt;  // "created_at" exactly as received
};

struct AccountStatusResult {
    enum class Status {
        active,
        deleted,
        invalidToken,  // HTTP 401
        error,         // the check did not complete; the message says why
    };
    Status status = Status::error;
    std::string message;
};

}  // namespace velko
