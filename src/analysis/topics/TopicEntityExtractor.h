#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "analysis/topics/ExtractionMemo.h"
#include "insight/AnalysisEngines.h"
#include "memory/analysis/CacheScope.h"
#include "platform/Clock.h"
#include "platform/Guarded.h"
#include "platform/language/WordTagger.h"

namespace velko::topics {

// The extractor's running statistics.
struct ExtractionMetrics {
    int totalExtractions = 0;
    double totalExecutionTime = 0;    // seconds
    double averageExecutionTime = 0;  // seconds
};

// Finds the topics and entities of conversation text by rules: the word tagger splits the text
// and marks names and nouns and verbs; word lists, keyword tables and regular expressions decide
// what counts, how relevant or certain it is and which category a topic has. Calls no language
// model and keeps no history; what a text gave is remembered for the conversation session (the
// analysis reads the same texts again and again), each answer made of new records of the time
// asked.
//
// Threads: every operation runs on the caller's thread, from several threads at once; the
// tagger may make the first calls wait for its word lists, so never call from the main loop.
class TopicEntityExtractor final : public velko::TopicEntityExtractor, public SessionScopedCache {
public:
    static constexpr std::size_t maxTopicsPerSegment = 8;
    static constexpr std::size_t maxEntitiesPerSegment = 10;

    // The names of the people the system knows (the signed-in user, the conversation's
    // participants); called from any thread.
    using KnownNames = std::function<std::vector<std::string>()>;

    TopicEntityExtractor(const WordTagger& tagger, const Clock& clock, KnownNames knownNames = {});

    TopicExtraction extractTopicsAndEntities(const std::string& text) override;
    TopicExtraction extractTopicsWithPatterns(const std::string& text) override;
    TopicExtraction extractFromText(const std::string& text,
                                    const std::vector<ConversationSegment>& segments) override;
    SegmentExtractionResult extractFromSegment(const std::string& text,
                                               const std::vector<ConversationSegment>& segments,
                                               int maxTopics) override;
    std::vector<ExtractedTopic> extractPatternTopics(const std::string& text) override;
    std::vector<ExtractedTopic> deduplicateTopics(
        const std::vector<ExtractedTopic>& topics) override;
    std::vector<ExtractedEntity> deduplicateEntities(
        const std::vector<ExtractedEntity>& entities) override;

    void sessionDidStart(const CacheScope&) override { memo_.forget(); }
    void sessionDidEnd() override { memo_.forget(); }

    // Records one extraction's duration in seconds.
    void updateMetrics(double executionTime);
    ExtractionMetrics extractionMetrics() const { return metrics_.get(); }
    // For observers; nothing depends on them. Any thread.
    bool isExtracting() const { return extracting_.load() > 0; }
    WallTime lastExtractionTime() const { return lastExtractionTime_.load(); }

private:
    TopicExtraction read(const std::string& text, const std::vector<std::string>& names,
                         WallTime now) const;

    const WordTagger& tagger_;
    const Clock& clock_;
    const KnownNames knownNames_;
    Guarded<ExtractionMetrics> metrics_;
    std::atomic<int> extracting_{0};  // text passes under way
    std::atomic<WallTime> lastExtractionTime_{WallTime::min()};
    ExtractionMemo memo_;
};

}  // namespace velko::topics
