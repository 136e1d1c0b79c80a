#pragma once

#include <atomic>
#include <vector>

#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/SegmentSources.h"
#include "analysis/stages/StageCoachingSuggestions.h"
#include "platform/BackgroundJobs.h"
#include "platform/Generation.h"
#include "platform/Guarded.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/TaskPool.h"

namespace velko::stages {

// Running figures of the engine's generations; nothing else reads them.
struct StageCoachingMetrics {
    int totalRequests = 0;
    double totalExecutionTime = 0;  // seconds
    double averageExecutionTime = 0;
    double maxExecutionTime = 0;
};

// Turns the detected stage into coaching suggestions from built-in texts: every new stage of the
// detector gets a fresh list (guidance, questions, actions), and a stage whose confidence above
// 0.8 holds still for 2 s gets a quick "Stage Coach" tip. It follows the detector from the moment
// it is made.
//
// Threads: generateStageCoaching blocks (it reads the conversation memory): worker tasks only.
// Published state changes on the main thread. Destroy it on the main thread; it waits for the
// generations it started.
class StageSpecificCoachingEngine {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        NotificationCenter& notifications;
        ConversationStageDetector& stageDetector;
        RecentSegmentSource recent;
    };

    static constexpr std::size_t coachingSuggestionLimit = 3;
    static constexpr float confidentStageThreshold = 0.8F;
    static constexpr Duration confidentStageDelay = std::chrono::seconds(2);

    explicit StageSpecificCoachingEngine(Dependencies deps);
    ~StageSpecificCoachingEngine();
    StageSpecificCoachingEngine(const StageSpecificCoachingEngine&) = delete;
    StageSpecificCoachingEngine& operator=(const StageSpecificCoachingEngine&) = delete;

    // Guidance, questions and actions for the stage, published as the current list. Throws the
    // conversation memory's error, and then keeps the list it had.
    std::vector<StageCoachingSuggestion> generateStageCoaching(ConversationStage stage);
    // The stage's quick tip.
    StageCoachingSuggestion generateQuickTip(ConversationStage stage) const;
    StageCoachingMetrics coachingMetrics() const { return metrics_.get(); }
    // Main thread, after the detector's own end. The user left: the coaching is as the engine
    // was built, following the detector afresh; no generation or tip of their call comes after.
    void endAccount();

    // Per user, but for the flag of the generations under way: endAccount sets them back to
    // their values at build.
    Published<std::vector<StageCoachingSuggestion>> currentStageCoaching;
    Published<bool> isGeneratingCoaching;  // while any generation runs
    Published<WallTime> lastCoachingUpdate;

private:
    void followDetector();
    std::vector<StageCoachingSuggestion> generate(ConversationStage stage,
                                                  Generation::Number account);
    void handleCoachingStageChange(ConversationStage stage);
    void handleConfidentStage(ConversationStage stage);
    void postStageCoachingTip(const StageCoachingSuggestion& suggestion);
    void recordCoachingMetrics(Duration duration);
    void generationStarted(int change);

    Dependencies deps_;
    Guarded<StageCoachingMetrics> metrics_;
    std::atomic<int> generations_{0};
    // Moves on when the user leaves: a generation begun before publishes nothing.
    Generation account_;
    Lifetime lifetime_;
    BackgroundJobs pending_;
    Subscription stageChanges_;
    Subscription confidentStages_;
};

}  // namespace velko::stages
