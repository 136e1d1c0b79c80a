#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "insight/AnalysisEngines.h"
#include "llm/RequestDeduplicationCache.h"
#include "memory/AccountGeneration.h"
#include "memory/WeightedRetrieval.h"
#include "memory/analysis/ConversationAnalysis.h"
#include "platform/BackgroundJobs.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "platform/Stream.h"
#include "platform/Subject.h"
#include "platform/TaskPool.h"

namespace velko {

// The analysis of the conversation every 8 s while it runs: when the weighted window has moved
// on since the last analysis, the summary, the contextual actions and the topics of the window
// are made on a pool worker and published on the main loop. Start and stop on any thread; the
// timer lives on the main loop whichever thread starts it.
class ContextAnalysisCycle {
public:
    using Segments = std::vector<ConversationSegment>;

    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        // The store's jobs: its clean-up cancels them and its end waits for them.
        BackgroundJobs& jobs;
        // The store's queue, shared with the storing: a tick waits for the segments before it.
        SerialQueue& processingQueue;
        AnalysisEngines& engines;
        RequestDeduplicationCache& deduplication;
        WeightedRetrieval& retrieval;
        // The store's: a tick's results are dropped when its user has left or its session ended.
        AccountGeneration& account;
        // The enhanced summary of some segments, for the account they were read for. Blocks;
        // throws the model's error.
        std::function<std::string(const Segments&, std::uint64_t account)> summarize;
        // When the conversation session began, and starting one when it has not.
        std::function<std::optional<WallTime>()> sessionStartTime;
        std::function<void()> startSession;
        Published<std::string>& summary;
        Published<std::vector<std::string>>& participants;
        Published<std::vector<std::string>>& topics;
        // Told of each analysis; set by the store's callers, main thread.
        const std::function<void(const ConversationAnalysis&)>& onConversationUpdate;
    };

    static constexpr double analysisInterval = 8.0;
    // While the model fails, each failure doubles the wait before the next analysis, from one
    // interval up to this many.
    static constexpr int maxBackoffIntervals = 8;
    // The intervals to wait after `failures` failures in a row: 1, 2, 4, 8, 8 ...
    static int backoffIntervals(int failures);

    explicit ContextAnalysisCycle(Dependencies dependencies);

    void startContextualAnalysis();
    void stopContextualAnalysis();
    // Stops the timer without ending the cycle: the store is cleaning up.
    void cancelTimer();
    // Tells the listeners of a summary, with the keyword readings of `analysedText`. Main thread.
    void notifyConversationUpdate(const std::string& summary, const std::string& analysedText);

    const Published<bool>& isAnalyzing() const { return isAnalyzing_; }
    // One list a cycle, on the main thread.
    Stream<std::vector<ContextualAction>> contextualActions() const {
        return contextualActions_.stream();
    }

private:
    struct State {
        bool analyzing = false;
        TimerHandle timer;
        // The generation the last successful analysis read: with nothing newer, a tick would
        // only ask the model the same question again.
        std::optional<std::uint64_t> analysedGeneration;
        // An analysis is on its way: a slow model is not asked again meanwhile.
        bool inFlight = false;
        // Failed analyses in a row, and the ticks still to pass before the next one.
        int failures = 0;
        int ticksToSkip = 0;
    };
    // What one tick reads: the window's generation, for the account that was signed in.
    struct Tick {
        std::uint64_t generation;
        std::uint64_t account;
    };

    void analysisTimerFired();
    void performContextualAnalysis(std::uint64_t account);
    void analyse(Tick tick, const CancellationToken& token);
    // The generation a tick reads, or none when the last analysis already read it.
    std::optional<std::uint64_t> generationToAnalyse();
    void recordAnalysed(std::uint64_t generation);
    // Whether this tick may ask the model: none on its way, and no back-off to wait out.
    bool claimAnalysis();
    void recordFailure();
    std::string generateContextSummary(std::uint64_t account);
    std::vector<std::string> topicNames(const Segments& segments);
    void updateSmartPanelData(const std::string& summary,
                              const std::vector<ContextualAction>& actions,
                              const Segments& segments, std::vector<std::string> topics);
    void onMain(std::function<void()> task);

    Dependencies deps_;
    Clock& clock_;
    mutable std::mutex mutex_;
    State state_;
    Published<bool> isAnalyzing_;
    Subject<std::vector<ContextualAction>> contextualActions_;
    Lifetime lifetime_;
};

}  // namespace velko
