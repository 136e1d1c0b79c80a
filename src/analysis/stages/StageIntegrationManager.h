#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/StageSpecificCoachingEngine.h"
#include "analysis/stages/StageTransitionManager.h"
#include "insight/Coaching.h"
#include "platform/BackgroundJobs.h"
#include "platform/Generation.h"
#include "platform/Guarded.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/TaskPool.h"

namespace velko::stages {

// Where the stage pipeline stands. `error` carries its message.
struct IntegrationStatus {
    enum class Kind { inactive, initializing, active, error };
    Kind kind = Kind::inactive;
    std::string message;
    bool operator==(const IntegrationStatus&) const = default;
};

struct StageIntegrationMetrics {
    int stageDetectionRequests = 0;
    int coachingGenerations = 0;
    int integrationCycles = 0;
    WallTime lastResetTime;
};

// Wires the stage detector, the transition manager and the stage coaching into one pipeline,
// built on the first enableStageAwareCoaching (a developer action) and kept from then on:
// transcript batches on the bus feed the detector (the last of a burst, after 3 s of quiet);
// each new stage brings its first coaching suggestion as a tip; transitions that carry coaching
// become tips; a stage above 0.7 is announced as "ConversationStageUpdate"; and a pause of the
// speaker can bring the stage's quick tip.
//
// The transition manager and the coaching engine come from their sources the first time the
// pipeline needs them, on the main thread: each starts following the detector once made.
//
// Threads: main thread, except generatePauseBasedCoaching (any thread). Destroy it on the main
// thread; it waits for the coaching work it started.
class StageIntegrationManager final : public StagePauseCoaching {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        NotificationCenter& notifications;
        ConversationStageDetector& stageDetector;
        std::function<StageTransitionManager&()> transitionManager;
        std::function<StageSpecificCoachingEngine&()> stageCoaching;
    };

    static constexpr Duration transcriptQuietTime = std::chrono::seconds(3);
    static constexpr Duration metricsInterval = std::chrono::seconds(60);
    static constexpr float stageUpdateConfidence = 0.7F;

    explicit StageIntegrationManager(Dependencies deps);
    ~StageIntegrationManager() override;
    StageIntegrationManager(const StageIntegrationManager&) = delete;
    StageIntegrationManager& operator=(const StageIntegrationManager&) = delete;

    ConversationStageDetector& stageDetector() const { return deps_.stageDetector; }

    // Builds the pipeline if needed, switches it on and resets the detector; once only.
    void enableStageAwareCoaching();
    // The quick tip of the current stage, once switched on; nothing before.
    void generatePauseBasedCoaching(const std::string& text) override;
    // Resets the stage state of the detector, the transition manager and the coaching engine,
    // switched on or not.
    void startNewConversationSession();
    // Main thread, after the detector's own end. The user left: their batch waiting out its
    // quiet time is dropped, and no coaching begun for them becomes a tip. Switched on stays on.
    void endAccount();

    StageIntegrationMetrics integrationMetrics() const { return metrics_.get(); }

    Published<bool> isStageDetectionActive;
    Published<IntegrationStatus> currentIntegrationStatus;
    Published<bool> stageAwareCoachingEnabled;

private:
    void setupIntegrationIfNeeded();
    void setupIntegrationPipeline();
    void connectTranscriptToStageDetection();
    void followTranscripts();
    void connectStageToCoaching();
    void connectStageToContextStore();
    void generateCoachingForStage(ConversationStage stage);
    void handleTransitionEvent(const StageTransitionEvent& event);
    void showTransitionCoachingTip(const StageSpecificCoaching& coaching);
    void sendStageSuggestionToSmartPanel(const StageCoachingSuggestion& suggestion);
    void postStageUpdate(ConversationStage stage, float confidence);
    void logIntegrationMetrics() const;
    StageTransitionManager& transitionManager();
    StageSpecificCoachingEngine& stageCoaching();
    void count(int StageIntegrationMetrics::*counter);

    Dependencies deps_;
    // Made on the main thread, then read by the pause coaching from any thread.
    std::atomic<StageTransitionManager*> transitionManager_{nullptr};
    std::atomic<StageSpecificCoachingEngine*> stageCoaching_{nullptr};
    Guarded<StageIntegrationMetrics> metrics_;
    // Moves on when the user leaves: coaching begun before becomes no tip.
    Generation account_;
    Lifetime lifetime_;
    BackgroundJobs pending_;
    Subscription transcripts_;
    Subscription stageChanges_;
    Subscription transitionEvents_;
    Subscription stageUpdates_;
    TimerHandle metricsTimer_;
};

}  // namespace velko::stages
