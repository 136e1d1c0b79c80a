#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/stages/SegmentSources.h"
#include "analysis/stages/StageAnalysis.h"
#include "analysis/stages/StagePatternLearning.h"
#include "insight/AnalysisEngines.h"
#include "platform/BackgroundJobs.h"
#include "platform/Generation.h"
#include "platform/Guarded.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/TaskPool.h"

namespace velko::stages {

using StageDetectionResult = StageDetection;

// The detector's stage as the panels read it.
struct StageInfo {
    ConversationStage stage = ConversationStage::discovery;
    float confidence = 0;
    std::optional<double> timeSinceLastTransition;  // seconds; none before the first change
};

// Works out the conversation's stage from its recent words, keeps it as published state and
// announces each change as "ConversationStageChanged" with the StageTransition as object.
// Every 300 s it learns stage words from the recent conversation.
//
// Threads: detectStage may run on any thread; the published state changes on the main thread.
// Destroy it on the main thread: it waits for its background work, and drops the results that
// work posted back.
class ConversationStageDetector final : public velko::ConversationStageDetector {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        NotificationCenter& notifications;
        SimilarSegmentQuery& similar;
        RecentSegmentSource recent;
    };

    static constexpr std::size_t minimumSegmentsForDetection = 3;
    static constexpr float stageConfidenceThreshold = 0.6F;
    static constexpr Duration learningUpdateInterval = std::chrono::seconds(300);
    static constexpr Duration transcriptWindow = std::chrono::seconds(600);

    explicit ConversationStageDetector(Dependencies deps);
    ~ConversationStageDetector() override;
    ConversationStageDetector(const ConversationStageDetector&) = delete;
    ConversationStageDetector& operator=(const ConversationStageDetector&) = delete;

    // A confident result becomes the published stage: at once on the main thread; from a worker
    // through the main loop, without waiting for it, so the published stage may not show it yet
    // when this returns.
    StageDetectionResult detectStage(const std::string& text,
                                     const std::vector<ConversationSegment>& recent) override;
    // Queues the text into the recent transcript window and detects in the background.
    void processTranscript(const std::string& text);
    // Main thread: records a change of stage and publishes the confidence in any case.
    void updateStage(ConversationStage stage, float confidence);
    // Main thread: a result confident enough becomes the published stage.
    void publishIfConfident(const StageDetectionResult& result);
    StageInfo getCurrentStageInfo() const;
    // Back to discovery at 0 with no history and no transcript window; learned words stay.
    void reset();
    // Main thread. The user left: everything is as the detector was built, the words learned
    // from their conversation included, and no detection or learning begun before publishes.
    void endAccount();

    // One learning run, when 300 s have passed since the last successful one.
    void learnFromConversationPatterns();
    StagePatterns stagePatterns() const { return patterns_.get(); }
    WallTime lastPatternUpdate() const { return lastPatternUpdate_.get(); }

    // Per user: endAccount sets each back to its value at build.
    Published<ConversationStage> currentStage;
    Published<float> stageConfidence;
    Published<std::vector<StageTransition>> stageHistory;
    Published<bool> isLearningFromPatterns;

private:
    StageDetectionResult detectStageFor(const std::string& text,
                                        const std::vector<ConversationSegment>& recent,
                                        Generation::Number account);
    SingleStageResult analyzeStagePatterns(const std::vector<ConversationSegment>& segments);
    ConversationSegment segmentOf(const std::string& text) const;
    void runLearning(Generation::Number account);
    void scheduleLearning();

    Dependencies deps_;
    // Per user too: the words are learnt from the user's own conversation.
    Guarded<StagePatterns> patterns_;
    Guarded<WallTime> lastPatternUpdate_;
    Guarded<std::vector<ConversationSegment>> recentSegments_;
    // Moves on when the user leaves: a detection or learning run begun before publishes nothing.
    Generation account_;
    TimerHandle learningTimer_;
    Lifetime lifetime_;
    // The detections and learning runs on the pool, which read this object and its peers.
    BackgroundJobs jobs_;
};

}  // namespace velko::stages
