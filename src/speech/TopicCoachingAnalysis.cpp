/*
 * Runs topic extraction on the task pool and answers pause analyses with topic coaching or a fixed
 * local suggestion per mode. scheduleTopicExtraction rate-limits under mutex_, then posts
 * extractTopics through jobs_. Results go back to the main loop, guarded by lifetime_.
 * performCoachingAnalysis asks the topic coaching engine when the mode demands it or extraction is
 * enabled. Otherwise, or when the engine returns nothing, it uses the mode's fallback.
 */
#include "speech/TopicCoachingAnalysis.h"

#include <algorithm>

#include "platform/Log.h"

namespace velko {

namespace {

// Per mode: whether topic coaching is asked regardless of the extraction flag, the fallback text
// and confidence, and the line logged when the fallback is used.
struct Fallback {
    bool alwaysAsksTopicCoaching;
    const char* text;
    float confidence;
    const char* log;
};

Fallback fallbackFor(CoachingMode mode) {
    switch (mode) {
        case CoachingMode::fast:
            return {false, "Ask about their main priorities", 0.8F,
                    "📝 [2-PIPELINE] Local coaching suggestion generated"};
        case CoachingMode::balanced:
            return {false, "What aspects are most important to you?", 0.9F,
                    "📝 [2-PIPELINE] Local balanced analysis suggestion generated"};
        case CoachingMode::quality:
            return {true, "Focus on their specific requirements", 0.95F,
                    "📝 [2-PIPELINE] Local quality analysis suggestion generated"};
    }
    // Reached only for a value outside the three listed modes; it gives empty text, confidence 0
    // and an empty log line.
    return {false, "", 0, ""};
}

}  // namespace

TopicCoachingAnalysis::TopicCoachingAnalysis(AnalysisEngines& engines,
                                             StagePauseCoaching& stagePause, MainLoop& loop,
                                             TaskPool& pool)
    : engines_(engines), stagePause_(stagePause), loop_(loop), pool_(pool) {}

// Blocks until every extraction posted through jobs_ has finished, so none touches the members
// after destruction.
TopicCoachingAnalysis::~TopicCoachingAnalysis() {
    jobs_.waitUntilDone();
}

void TopicCoachingAnalysis::setTopicExtractionEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    topicExtractionEnabled_ = enabled;
}

// The check and the new timestamp share one lock, so two callers cannot both pass within 5 s.
// Calls at 0 s, 3 s and 6 s extract at 0 s and 6 s only. A skipped call is dropped, not deferred.
void TopicCoachingAnalysis::scheduleTopicExtraction(const std::string& text,
                                                    const std::optional<std::string>& speaker) {
    {
        std::lock_guard lock(mutex_);
        const TimePoint now = loop_.clock().now();
        if (lastTopicExtractionTime_ &&
            now - *lastTopicExtractionTime_ < seconds(topicExtractionInterval)) {
            return;
        }
        lastTopicExtractionTime_ = now;
    }
    // text and speaker are captured by value because the caller's references may be gone when the
    // job runs on the pool.
    jobs_.post(pool_, [this, text, speaker] { extractTopics(text, speaker); });
}

void TopicCoachingAnalysis::extractTopics(const std::string& text,
                                          const std::optional<std::string>& speaker) {
    const TopicExtraction found = engines_.topics.extractTopicsWithPatterns(text);
    // Topic coaching is asked only if some topic's relevance is strictly above 0.5; a topic at
    // exactly 0.5 does not count.
    const bool relevant =
        std::any_of(found.topics.begin(), found.topics.end(),
                    [](const ExtractedTopic& topic) { return topic.relevance > 0.5F; });
    if (relevant) {
        try {
            for (const auto& suggestion :
                 engines_.topicCoaching.generateTopicAwareSuggestions(text, speaker)) {
                loop_.post(lifetime_.guard([this, suggestion] {
                    if (onTopicCoachingSuggestion) onTopicCoachingSuggestion(suggestion);
                }));
            }
        } catch (const std::exception& error) {
            // An exception here returns before onTopicExtracted is posted, so listeners hear
            // nothing about this extraction.
            Log::line("❌", "SPEECH", std::string("Topic extraction failed: ") + error.what());
            return;
        }
    }
    // Posted whether or not any topic was relevant; topics and entities are copied into the
    // closure.
    loop_.post(lifetime_.guard([this, topics = found.topics, entities = found.entities] {
        if (onTopicExtracted) onTopicExtracted(topics, entities);
    }));
}

void TopicCoachingAnalysis::analyze(CoachingMode mode, const std::string& context) {
    // The suggestion is discarded; an exception from the engine still propagates to the caller.
    static_cast<void>(performCoachingAnalysis(mode, context));
}

CoachingSuggestion TopicCoachingAnalysis::performCoachingAnalysis(CoachingMode mode,
                                                                  const std::string& prompt) {
    const Fallback fallback = fallbackFor(mode);
    // Quality mode always asks; fast and balanced ask only while topic extraction is enabled.
    bool asks = fallback.alwaysAsksTopicCoaching;
    {
        std::lock_guard lock(mutex_);
        asks = asks || topicExtractionEnabled_;
    }
    // The timestamp is read from the loop's wall clock before the engine is asked, so it marks the
    // request, not the answer.
    const WallTime now = loop_.clock().wallNow();
    if (asks) {
        const auto suggestions =
            engines_.topicCoaching.generateTopicAwareSuggestions(prompt, std::nullopt);
        // Only the first suggestion is used. With none, control falls to the fallback, so balanced
        // mode then returns its fixed question with confidence 0.9.
        if (!suggestions.empty()) {
            return {CoachingSuggestionType::suggestion, suggestions.front().suggestionText,
                    suggestions.front().confidence, SuggestionPriority::high, now};
        }
    }
    Log::print(fallback.log);
    return {CoachingSuggestionType::suggestion, fallback.text, fallback.confidence,
            SuggestionPriority::high, now};
}

}  // namespace velko
