#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velko {

// One topic the topic engine found in a text.
struct ExtractedTopic {
    std::string name;
    std::string category;  // "business", "process" or "general"
    float relevance = 0;   // 0 … 1
};

enum class EntityType {
    person,
    organization,
    product,
    place,
    date,
    technicalTerm,
    businessTerm,
    other,
};

// "person", "organization", "product", "place", "date", "technical_term", "business_term", "other".
std::string rawValue(EntityType type);

// The icon and the name the logs and prompts show: "👤" … "🏷️", "Person" … "Other".
std::string entityIcon(EntityType type);
std::string displayName(EntityType type);

// One named thing (a person, a company, a product, …) found in a text.
struct ExtractedEntity {
    std::string text;
    EntityType type = EntityType::other;
    float confidence = 0;  // 0 … 1
};

// What one extraction found, with the engine's overall confidence.
struct TopicExtraction {
    std::vector<ExtractedTopic> topics;
    std::vector<ExtractedEntity> entities;
    float confidence = 0;
};

// What a topic coaching line grew out of: a topic, a named entity, or how a topic developed.
enum class TopicCoachingSuggestionType { topicSpecific, entityBased, evolutionBased };

// What a topic coaching line asks the user to do with its topic.
enum class TopicActionType { introduce, explore, develop, synthesize, address, clarify, followUp };

// A coaching line the topic-aware coaching engine built for a text.
struct TopicCoachingSuggestion {
    std::string suggestionText;
    float confidence = 0;
    std::optional<std::string> topic;
    TopicCoachingSuggestionType suggestionType = TopicCoachingSuggestionType::topicSpecific;
    TopicActionType actionType = TopicActionType::explore;
};

}  // namespace velko
