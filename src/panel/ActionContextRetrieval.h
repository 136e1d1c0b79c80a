#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "model/ConversationSegment.h"
#include "platform/BackgroundJobs.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/TaskPool.h"

namespace velko {

// Where a clicked action's context comes from: the conversation memory.
class ActionContextSource {
public:
    virtual ~ActionContextSource() = default;
    // The store's recent, recency-weighted segments of the session, at most `limit`. Blocks
    // (pool workers only); throws when the memory fails.
    virtual std::vector<ConversationSegment> recentContextSegments(std::size_t limit) = 0;
    // The fast keyword retrieval for `query`, at most `limit`. Blocks; throws when it fails.
    virtual std::vector<ConversationSegment> fastContext(const std::string& query,
                                                         std::size_t limit) = 0;
};

// The smart panel's context fetch for a clicked action, with the timing statistics the panel
// keeps of it. Main thread; the memory is read on a pool worker, which it waits for when it goes.
// The source must outlive it.
class ActionContextRetrieval {
public:
    using Segments = std::vector<ConversationSegment>;

    static constexpr std::size_t timingWindow = 100;
    static constexpr double slowRetrievalSeconds = 0.5;

    ActionContextRetrieval(MainLoop& loop, TaskPool& pool, ActionContextSource& source);
    ~ActionContextRetrieval();
    ActionContextRetrieval(const ActionContextRetrieval&) = delete;
    ActionContextRetrieval& operator=(const ActionContextRetrieval&) = delete;

    // Counts and times one fetch: the store's path (`semanticMode`, where the query plays no
    // part) or the fast keyword path. `done` runs on the main loop with the segments; a failure
    // gives none and is only logged. Nothing runs once this object is gone.
    void retrieveContextForAction(std::string query, std::size_t limit, bool semanticMode,
                                  std::function<void(Segments)> done);

    // Records one retrieval time (seconds) in the window of the latest 100.
    void trackContextRetrievalPerformance(double seconds);

    int totalContextRequests() const { return totalContextRequests_; }
    double lastRetrievalTime() const { return lastRetrievalTime_; }
    const std::deque<double>& contextRetrievalTimes() const { return contextRetrievalTimes_; }
    double averageRetrievalTime() const { return averageRetrievalTime_; }

private:
    struct Outcome {
        Segments segments;
        Duration elapsed{};
        std::string error;  // empty on success
    };
    void finish(const Outcome& outcome, bool semanticMode,
                const std::function<void(Segments)>& done);

    MainLoop& loop_;
    TaskPool& pool_;
    ActionContextSource& source_;
    int totalContextRequests_ = 0;
    double lastRetrievalTime_ = 0;
    std::deque<double> contextRetrievalTimes_;
    double averageRetrievalTime_ = 0;
    Lifetime lifetime_;
    BackgroundJobs fetches_;
};

}  // namespace velko
