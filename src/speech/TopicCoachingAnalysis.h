#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "insight/AnalysisEngines.h"
#include "insight/Coaching.h"
#include "platform/BackgroundJobs.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/TaskPool.h"
#include "speech/CoachingAnalysis.h"
#include "speech/TopicMentions.h"

namespace velko {

// The speech manager's coaching on the analysis engines: topic extraction after stored
// utterances (at most one every 5 s across the process), with topic coaching for relevant
// topics, and the three pause analyses, which ask the topic coaching and fall back to a local
// line.
//
// Threads: any; the callbacks run on the main loop. The peers passed in must outlive it. Destroy
// it on the main thread: it waits for its extractions and drops the results they posted back.
class TopicCoachingAnalysis final : public CoachingAnalysis {
public:
    static constexpr double topicExtractionInterval = 5.0;

    TopicCoachingAnalysis(AnalysisEngines& engines, StagePauseCoaching& stagePause, MainLoop& loop,
                          TaskPool& pool);
    ~TopicCoachingAnalysis() override;
    TopicCoachingAnalysis(const TopicCoachingAnalysis&) = delete;
    TopicCoachingAnalysis& operator=(const TopicCoachingAnalysis&) = delete;

    void scheduleTopicExtraction(const std::string& text,
                                 const std::optional<std::string>& speaker) override;
    void analyze(CoachingMode mode, const std::string& context) override;
    // Hands the pause to the stage pipeline, which coaches only once stage-aware coaching is
    // switched on (a developer action).
    void generatePauseBasedCoaching(const std::string& context) override {
        stagePause_.generatePauseBasedCoaching(context);
    }

    // Topic coaching is asked in fast and balanced mode only while topic extraction is on.
    void setTopicExtractionEnabled(bool enabled);
    // Blocking (it waits for the topic coaching); throws its error.
    CoachingSuggestion performCoachingAnalysis(CoachingMode mode, const std::string& prompt);

    TopicsExtracted onTopicExtracted;
    std::function<void(const TopicCoachingSuggestion&)> onTopicCoachingSuggestion;

private:
    void extractTopics(const std::string& text, const std::optional<std::string>& speaker);

    AnalysisEngines& engines_;
    StagePauseCoaching& stagePause_;
    MainLoop& loop_;
    TaskPool& pool_;
    std::mutex mutex_;
    std::optional<TimePoint> lastTopicExtractionTime_;
    bool topicExtractionEnabled_ = false;
    Lifetime lifetime_;
    BackgroundJobs jobs_;
};

}  // namespace velko
