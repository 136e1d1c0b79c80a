/*
 * Shared helpers for the topic tests: a tolerant float comparison, reduced views of records that
 * gtest can compare and print, name and text lists, a single process-wide tagger, and a builder
 * for plain segments.
 */
#pragma once

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "insight/Topics.h"
#include "model/ConversationSegment.h"
#include "platform/language/WordNetTagger.h"
#include "support/TopicRecords.h"

namespace velko::topics {

using test::entityRecord;
using test::topicRecord;

// Scores are sums of single-precision steps: 0.8 + 0.1 is not exactly 0.9.
inline bool nearlyEqual(float a, float b) {
    // An absolute tolerance of 1e-6 absorbs the rounding of summed scores.
    return std::fabs(a - b) < 1e-6F;
}

// What a test compares of a record: everything but the id, the time and the context.
struct EntityLine {
    std::string text;
    EntityType type;
    float confidence;
    // Text and type must match exactly; only the confidence is compared within tolerance.
    bool operator==(const EntityLine& other) const {
        return text == other.text && type == other.type &&
               nearlyEqual(confidence, other.confidence);
    }
};

struct TopicLine {
    std::string name;
    float relevance;
    std::string category;
    bool operator==(const TopicLine& other) const {
        return name == other.name && category == other.category &&
               nearlyEqual(relevance, other.relevance);
    }
};

// These printers let gtest show a readable line when a list comparison fails.
inline std::ostream& operator<<(std::ostream& out, const EntityLine& e) {
    return out << e.text << "/" << rawValue(e.type) << "/" << e.confidence;
}
inline std::ostream& operator<<(std::ostream& out, const TopicLine& t) {
    return out << t.name << "/" << t.relevance << "/" << t.category;
}

inline std::vector<EntityLine> linesOf(const std::vector<ExtractedEntity>& entities) {
    std::vector<EntityLine> lines;
    for (const auto& e : entities) lines.push_back({e.text, e.type, e.confidence});
    return lines;
}

inline std::vector<TopicLine> linesOf(const std::vector<ExtractedTopic>& topics) {
    std::vector<TopicLine> lines;
    for (const auto& t : topics) lines.push_back({t.name, t.relevance, t.category});
    return lines;
}

inline std::vector<std::string> namesOf(const std::vector<ExtractedTopic>& topics) {
    std::vector<std::string> names;
    for (const auto& t : topics) names.push_back(t.name);
    return names;
}

inline std::vector<std::string> textsOf(const std::vector<ExtractedEntity>& entities) {
    std::vector<std::string> texts;
    for (const auto& e : entities) texts.push_back(e.text);
    return texts;
}

// The real tagger, loaded once for the test program as the app loads it once.
inline const WordNetTagger& wordNetTagger() {
    // The function-local static is initialized once, even under concurrent first calls. It is
    // allocated with new and never deleted, so it outlives every test until the program exits.
    static const auto* tagger = new WordNetTagger();
    return *tagger;
}

inline ConversationSegment said(std::string text,
                                std::optional<std::string> speaker = std::nullopt) {
    // Every segment built here has the id "id"; stored() in the query tests overwrites it.
    return {"id", std::move(text), std::move(speaker), {}, {}, std::nullopt};
}

}  // namespace velko::topics
