#pragma once

#include "llm/APICallSessionTracker.h"
#include "llm/ContextSegmentSource.h"
#include "llm/PipelineTiming.h"
#include "llm/UserCostTracker.h"
#include "model/CurrentUserProvider.h"

namespace velko {

// Who the language-model questions talk to besides the API: the signed-in user, the two call
// trackers, the conversation memory and the performance monitor.
struct QuestionServices {
    CurrentUserProvider& currentUser;
    UserCostTracker& costTracker;
    APICallSessionTracker& sessionTracker;
    ContextSegmentSource& contextSource;
    PipelineTiming& timing;
};

}  // namespace velko
