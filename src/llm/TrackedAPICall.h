#pragma once

#include <cstdint>
#include <string>

#include "llm/AIModel.h"
#include "llm/APICallType.h"
#include "llm/UserTier.h"
#include "platform/Clock.h"

namespace velko {

// One accounted language-model call.
struct TrackedAPICall {
    std::string id;  // upper-case UUID text
    std::string userId;
    WallTime timestamp;  // the moment of accounting
    APICallType callType = APICallType::conversationSummary;
    AIModel model = AIModel::gpt4o;
    int64_t inputTokens = 0;
    int64_t outputTokens = 0;
    double cost = 0;             // US dollars
    int64_t responseTimeMs = 0;  // from the request's start to its answer, as the caller measured
    UserTier userTier = UserTier::free;
};

}  // namespace velko
