#pragma once

#include <string>

#include "insight/Topics.h"

namespace velko::test {

// Topic and entity records with the fields tests look at; the rest as the extractor leaves them
// (no id, the epoch, one mention, no context). Header-only: velko_test_support does not link the
// insight library, its users do.
inline ExtractedTopic topicRecord(std::string name, float relevance, std::string category = "",
                                  std::string context = "") {
    ExtractedTopic made;
    made.name = std::move(name);
    made.relevance = relevance;
    made.category = std::move(category);
    made.context = std::move(context);
    return made;
}

inline ExtractedEntity entityRecord(std::string text, EntityType type, float confidence,
                                    std::string context = "") {
    ExtractedEntity made;
    made.text = std::move(text);
    made.type = type;
    made.confidence = confidence;
    made.context = std::move(context);
    return made;
}

inline TopicCoachingSuggestion suggestionRecord(std::string text, float confidence) {
    TopicCoachingSuggestion made;
    made.suggestionText = std::move(text);
    made.confidence = confidence;
    return made;
}

}  // namespace velko::test
