#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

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
    std::string message;  // "Success", or why not
    // The answer's JSON object, when there is one. Shared and read-only, so that users of the
    // result need not parse the JSON library's header.
    std::shared_ptr<const nlohmann::json> response;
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
