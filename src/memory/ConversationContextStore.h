#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/InputValidator.h"
#include "insight/AnalysisEngines.h"
#include "llm/RequestDeduplicationCache.h"
#include "memory/AccountGeneration.h"
#include "memory/ConsolidationRules.h"
#include "memory/ContextAnalysisCycle.h"
#include "memory/MemoryPruning.h"
#include "memory/PendingBatches.h"
#include "memory/SegmentStorage.h"
#include "memory/SegmentStoring.h"
#include "memory/WeightedRetrieval.h"
#include "memory/analysis/ContextCacheManager.h"
#include "memory/analysis/ConversationAnalysis.h"
#include "memory/analysis/FastContextRetrieval.h"
#include "memory/analysis/SummaryPublisher.h"
#include "memory/analysis/WeightedSegmentSource.h"
#include "model/CurrentUserProvider.h"
#include "platform/BackgroundJobs.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/SerialQueue.h"
#include "platform/Stream.h"
#include "platform/TaskPool.h"
#include "speech/ConversationMemory.h"
#include "speech/ParticipantManager.h"
#include "vectorstore/ConversationSessionSource.h"

namespace velko {

// The conversation memory: takes the transcript text of the live call, consolidates it into
// segments of the current conversation session in the vector store, serves recency-weighted
// context, runs the periodic analysis and publishes the summary, stage, participants and topics
// the panels show.
//
// Threads: storeConversationSegment, the session calls and the retrievals may come from any
// thread; the published state changes on the main loop, as do the callbacks; timers live on the
// main loop whichever thread starts them. Blocking work (the vector store, the engines, the
// model) runs on pool workers. The store waits for its workers when it dies; the peers passed in
// must outlive it.
class ConversationContextStore final : public ConversationSessionSource,
                                       public ConversationMemory,
                                       public WeightedSegmentSource,
                                       public SummaryPublisher {
public:
    using Segments = std::vector<ConversationSegment>;
    // The enhanced summary of some segments, for the account they were read for: blocks, throws
    // the model's error, and publishes through the store before it returns.
    using Summarize = std::function<std::string(const Segments&, std::uint64_t account)>;

    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        CurrentUserProvider& users;
        const InputValidator& validator;
        SegmentStorage& storage;
        ParticipantManager& participants;
        AnalysisEngines& engines;
        ContextCacheManager& caches;
        RequestDeduplicationCache& deduplication;
        NotificationCenter& notifications;
        // Builds the summary generator that publishes through the store.
        std::function<Summarize(ConversationContextStore&)> makeSummarizer;
        // The analysis engines' caches of the conversation, told of session starts and ends
        // as the store's own caches are.
        std::vector<SessionScopedCache*> sessionCaches = {};
    };

    static constexpr double analysisInterval = ContextAnalysisCycle::analysisInterval;
    static constexpr double contextWindowSeconds = WeightedRetrieval::contextWindowSeconds;
    static constexpr std::size_t minSegmentLength = SegmentStoring::minSegmentLength;
    static constexpr std::size_t maxPendingSegments = MemoryPruning::maxPendingSegments;
    static constexpr int maxMemoryUsageMB = MemoryPruning::maxMemoryUsageMB;
    static constexpr int conversationRetentionDays = MemoryPruning::conversationRetentionDays;
    static constexpr double consolidationThrottleInterval =
        SegmentStoring::consolidationThrottleInterval;
    static constexpr double temporalCacheTTL = WeightedRetrieval::cacheTTL;
    static constexpr std::size_t batchSize = PendingBatches::batchSize;
    static constexpr double batchTimeout = PendingBatches::batchTimeout;
    static constexpr double memoryCheckInterval = MemoryPruning::memoryCheckInterval;
    static constexpr double pruningInterval = MemoryPruning::pruningInterval;

    explicit ConversationContextStore(Dependencies dependencies);
    ~ConversationContextStore() override;
    ConversationContextStore(const ConversationContextStore&) = delete;
    ConversationContextStore& operator=(const ConversationContextStore&) = delete;

    // Published state, changed on the main loop.
    const Published<bool>& isAnalyzing() const { return cycle_.isAnalyzing(); }
    const Published<std::string>& currentConversationSummary() const { return summary_; }
    const Published<std::vector<std::string>>& activeParticipantList() const {
        return participants_;
    }
    const Published<std::vector<std::string>>& conversationTopics() const { return topics_; }
    const Published<ConversationStage>& conversationStage() const { return stage_; }
    const Published<std::vector<ExtractedTopic>>& currentTopics() const {
        return storing_.currentTopics();
    }
    const Published<std::vector<ExtractedEntity>>& currentEntities() const {
        return storing_.currentEntities();
    }
    const Published<bool>& isAnalyzingTopics() const { return storing_.isAnalyzingTopics(); }

    // Callbacks, set and called on the main thread.
    std::function<void(const ConversationAnalysis&)> onConversationUpdate;
    std::function<void(const std::exception&)> onError;
    // The analysis cycle's contextual actions, one list a cycle, on the main thread.
    Stream<std::vector<ContextualAction>> contextualActions() const {
        return cycle_.contextualActions();
    }

    // Sessions. Any thread.
    std::optional<ConversationSession> currentSession() const override;
    std::optional<Lookup> currentOrNewSession() override;
    ConversationSession startNewConversationSession();
    // Stores what is still queued, then ends the session in the store. Asked again before that
    // end has landed (the listening's stop, the shut-down and the services' own end each ask for
    // it at a quit), it only stores what came since: a session is ended once.
    void endConversationSession();
    // The process is quitting: from now on no session starts. Whatever is still on its way to the
    // vector store joins the session the shut-down ends, not a new one.
    void beginShutdown();
    // Waits until the stores and flushes handed to workers are done, or `deadline` on the main
    // loop's clock; answers whether they are. Not on the main loop.
    bool waitForPendingWork(TimePoint deadline);
    std::optional<WallTime> currentSessionStartTime() const;

    // Tasks: tracked ones are cancelled by cleanup().
    void trackTask(BackgroundJobs::CancellableJob work,
                   TaskPriority priority = TaskPriority::normal);
    std::size_t activeTaskCount() const { return jobs_.cancellableCount(); }
    void cleanup();

    // Storing. Any thread; never fails, refusals are logged.
    void storeConversationSegment(const std::string& text,
                                  const std::optional<std::string>& speaker,
                                  WallTime timestamp) override {
        storing_.storeConversationSegment(text, speaker, timestamp);
    }
    // The last segment stored or consolidated.
    std::optional<StoredSegmentRecord> lastStoredSegment() const {
        return storing_.lastStoredSegment();
    }

    // Weighted retrieval. Blocks: pool workers only. Never fails.
    Segments getTemporallyWeightedSegments() override {
        return retrieval_.getTemporallyWeightedSegments();
    }
    CacheScope currentScope() const override;
    Segments getFastContextSegments(std::size_t limit) {
        return retrieval_.getFastContextSegments(limit);
    }
    // The segments that matter for a question, cached per query for the current session.
    FastContextRetrieval& fastContextRetrieval() { return fastContext_; }

    // Memory bound, run on the storing path.
    int estimateMemoryUsage() const { return pruning_.estimateMemoryUsage(); }

    // Batched analysis of queued texts.
    void addPendingSegment(const std::string& text) { batches_.add(text); }
    std::size_t pendingSegmentCount() const { return batches_.count(); }
    void processPendingBatch() { batches_.processPendingBatch(); }
    void startBatchTimer(bool immediate) { batches_.startBatchTimer(immediate); }
    bool hasBatchTimer() const { return batches_.hasBatchTimer(); }

    // The analysis cycle. Main thread.
    void startContextualAnalysis() override { cycle_.startContextualAnalysis(); }
    void stopContextualAnalysis() override { cycle_.stopContextualAnalysis(); }
    void startSession();
    // Stores what is still queued as the session's final batch. Blocks: pool workers only.
    void flushPendingSegments() { batches_.flush(); }

    // The number of the signed-in account and its conversation session, that a summary is
    // published with.
    std::uint64_t currentAccount() const { return account_.current(); }

    // The rest of the speech manager's view.
    void queryRelevantSegments(const std::string& query, int limit) override;

    // What the enhanced summary reads and writes.
    void publishSummary(const std::string& summary, ConversationStage stage,
                        std::uint64_t account) override;
    void recordGeneratedSummary(const std::string& summary, WallTime at,
                                std::uint64_t account) override;
    std::optional<std::string> lastGeneratedSummary() const;
    ConversationStage currentConversationStage() const override { return stage_.get(); }
    std::vector<std::string> activeParticipants() const override { return participants_.get(); }

private:
    // The fields written from several threads, behind one lock.
    struct State {
        std::optional<ConversationSession> session;
        // The session most recently started for the signed-in user, ended or not.
        std::optional<ConversationSession> lastSession;
        // The session whose end was last asked for. It stays current until that end lands on the
        // main loop, so that what was said before the end joins it.
        std::optional<std::string> endingSessionId;
        bool shuttingDown = false;
        std::optional<WallTime> sessionStartTime;
        std::optional<std::string> lastGeneratedSummary;
        std::optional<WallTime> lastSummaryTimestamp;
    };

    // Sessions.
    void handleAccountEnded();
    ConversationSession beginSessionLocked(State& state);
    void afterSessionStarted(const ConversationSession& session);
    // What is queued for storing, and the pending batch, stored. Blocks: on the processing queue.
    void storeQueuedSegments();

    // Runs `task` on the main loop unless the store has gone by then.
    void onMain(std::function<void()> task);
    // Pool work the destructor waits for, untracked.
    void runInBackground(std::function<void()> work, TaskPriority priority);

    Dependencies deps_;
    MainLoop& loop_;
    Clock& clock_;
    Summarize summarize_;

    mutable std::mutex mutex_;
    State state_;

    Published<std::string> summary_;
    Published<std::vector<std::string>> participants_;
    Published<std::vector<std::string>> topics_;
    Published<ConversationStage> stage_;

    AccountGeneration account_;
    // The parts, built here rather than by the application: they share the store's jobs (which
    // its end waits for), its queue, its session and its published state. Each after those it
    // uses.
    WeightedRetrieval retrieval_;
    FastContextRetrieval fastContext_;
    BackgroundJobs jobs_;
    PendingBatches batches_;
    MemoryPruning pruning_;
    // Storing and the analysis cycle take turns on it.
    SerialQueue processingQueue_;
    SegmentStoring storing_;
    ContextAnalysisCycle cycle_;
    Lifetime lifetime_;
    // Last, so they end first: their handlers use the rest.
    std::vector<ObserverToken> accountObservers_;
};

}  // namespace velko
