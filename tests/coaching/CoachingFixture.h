#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coaching/EnhancedContextGatherer.h"
#include "model/ConversationSegment.h"
#include "platform/ManualMainLoop.h"
#include "support/FakeEngines.h"
#include "support/LogCapture.h"
#include "support/TopicRecords.h"

namespace velko::test {

// The texts of the actions, in order.
inline std::vector<std::string> textsOf(const std::vector<ContextualAction>& actions) {
    std::vector<std::string> texts;
    for (const auto& action : actions) texts.push_back(action.text);
    return texts;
}

// One line of a scripted conversation: who said it (none for an unlabelled segment) and how long
// ago.
struct Said {
    std::optional<std::string> speaker;
    std::string text;
    std::chrono::seconds ago{0};
};

// Segments on a virtual clock (the main loop's), and a context gatherer over scripted engines.
class CoachingFixture {
public:
    std::vector<ConversationSegment> conversation(const std::vector<Said>& lines) {
        std::vector<ConversationSegment> segments;
        for (const auto& line : lines) {
            segments.push_back({"seg-" + std::to_string(nextId++),
                                line.text,
                                line.speaker,
                                loop.clock().wallNow() - line.ago,
                                {},
                                std::nullopt});
        }
        return segments;
    }

    // Topics the extractor reports for every text, with the relevance given.
    void setTopics(const std::vector<std::pair<std::string, float>>& topics,
                   const std::vector<ExtractedEntity>& entities = {}) {
        TopicExtraction extraction{{}, entities, 0.8F};
        for (const auto& [name, relevance] : topics) {
            extraction.topics.push_back(test::topicRecord(name, relevance, "business"));
        }
        engines.ruleExtraction.set(extraction);
    }

    void setStage(ConversationStage stage) {
        engines.stage.set(StageDetection{stage, 0.8F, "", {}, {}});
    }

    LogCapture log;
    ManualMainLoop loop;
    FakeEngines engines;
    coaching::EnhancedContextGatherer gatherer{{engines, engines, engines, engines, engines},
                                               loop.clock()};
    int nextId = 0;
};

}  // namespace velko::test
