#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/PipelineStageTiming.h"
#include "link/ServerPayload.h"
#include "link/ServerResponseHandler.h"
#include "llm/GPTResponse.h"
#include "platform/BackgroundJobs.h"
#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/UserDefaults.h"

namespace velko {

// A uniform index below `count` (at least 1); thread-safe.
using RandomIndex = std::function<std::size_t(std::size_t count)>;
RandomIndex systemRandomIndex();

// Who the user is and what the meeting is for, as the settings say.
struct UserContext {
    std::string role;
    std::string product;
    std::string meetingType;
    std::optional<std::vector<std::string>> goals;
};
// "UserRole", "Product", "MeetingType" (each with its default) and the texts of "MeetingGoals".
UserContext loadUserContext(const UserDefaults& defaults);

// Canned hints: "fallback-" or "immediate-" and a fresh UUID, a random text of their list, a
// suggestion of confidence 0.7 for 50 ms.
FeedbackPayload makeFallbackFeedback(const RandomIndex& random);
FeedbackPayload makeImmediateFeedback(const RandomIndex& random);
// The first warning, else insight, else suggestion of the answer as the tip; the other insights'
// texts as its suggestions. Without insights, the answer's text as a suggestion of 0.8.
FeedbackPayload makeFeedbackPayload(const GPTResponse& response);

// Feedback the data pipeline makes on the spot when it cannot or should not ask the server,
// handed to the tip queue as a server answer would be, with the same stage timing.
//
// Delivery runs on the caller's thread; the display stage ends on the main loop. The local
// analysis runs on the pool; the feedback waits for it when it goes.
class PipelineLocalFeedback {
public:
    struct Services {
        MainLoop& loop;
        TaskPool& pool;
        UserDefaults& defaults;
        PipelineStageTiming& timing;
        ServerResponseHandler& tips;
        // The memory's cached query for the text, at most `limit` segments; may throw.
        std::function<void(const std::string& text, int limit)> querySegments;
        RandomIndex random;
    };

    explicit PipelineLocalFeedback(Services services);
    ~PipelineLocalFeedback();
    PipelineLocalFeedback(const PipelineLocalFeedback&) = delete;
    PipelineLocalFeedback& operator=(const PipelineLocalFeedback&) = delete;

    FeedbackPayload makeFallbackFeedback() const { return velko::makeFallbackFeedback(random_); }
    void deliverLocalResponse(FeedbackPayload feedback, const std::string& key);
    // Immediate feedback now (under `requestId` + "-immediate"), the analysis's later.
    void processLocally(const std::string& requestId, TimePoint start);
    void analyzeLocally(const std::string& requestId);

private:
    MainLoop& loop_;
    TaskPool& pool_;
    UserDefaults& defaults_;
    PipelineStageTiming& timing_;
    ServerResponseHandler& tips_;
    std::function<void(const std::string&, int)> querySegments_;
    RandomIndex random_;
    DelayedCalls displayUpdates_;
    Lifetime lifetime_;
    BackgroundJobs analyses_;
};

}  // namespace velko
