#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Clock.h"

namespace velko {

// One topic found in a text. Plain value; identified by `id`, never compared field by field.
struct ExtractedTopic {
    std::string id;  // a UUID, new for every record made
    // A tagger topic's lower-case word, a keyword topic's keyword ("pricing"), a pattern topic's
    // name ("artificial_intelligence").
    std::string name;
    float relevance = 0;  // 0 … 1
    WallTime firstMentioned;
    int mentionCount = 1;
    std::vector<std::string> relatedEntities;
    // The text around the mention, a keyword topic's category, or "general".
    std::string context;
    std::string category;  // "business", "technical", "process", "time" or "general"
};

// A topic's name as a line says it: a pattern topic's underscores are spaces ("team dynamics").
std::string topicInWords(std::string_view name);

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

// Every case, in declaration order.
inline constexpr std::array<EntityType, 8> allEntityTypes{
    EntityType::person, EntityType::organization,  EntityType::product,      EntityType::place,
    EntityType::date,   EntityType::technicalTerm, EntityType::businessTerm, EntityType::other};

// "person", "organization", "product", "place", "date", "technical_term", "business_term", "other".
std::string rawValue(EntityType type);
// The type whose text form is exactly `raw`, if any.
std::optional<EntityType> entityTypeFromRaw(std::string_view raw);
// How telling an entity of the type is: person 10, business term 9, technical term 8, product 7,
// organization 6, date 5, place 3, other 1.
int rank(EntityType type);

// The icon and the name the logs and prompts show: "👤" … "🏷️", "Person" … "Other".
std::string entityIcon(EntityType type);
std::string displayName(EntityType type);

// One named thing (a person, a company, a place, …) found in a text.
struct ExtractedEntity {
    std::string id;    // a UUID, new for every record made
    std::string text;  // as written, or the speaker label of a participant
    EntityType type = EntityType::other;
    float confidence = 0;  // 0 … 1
    WallTime firstMentioned;
    int mentionCount = 1;
    // The text around the mention, or "conversation_participant".
    std::string context;
};

// The keyed JSON form, keys in field order. Reading ignores "id" (the record read gets a new
// one) and needs every other key with a value of its kind; anything else reads as nothing.
nlohmann::ordered_json toJson(const ExtractedTopic& topic);
nlohmann::ordered_json toJson(const ExtractedEntity& entity);
std::optional<ExtractedTopic> topicFromJson(const nlohmann::ordered_json& json);
std::optional<ExtractedEntity> entityFromJson(const nlohmann::ordered_json& json);

// What one extraction found, with the engine's overall confidence.
struct TopicExtraction {
    std::vector<ExtractedTopic> topics;
    std::vector<ExtractedEntity> entities;
    float confidence = 0;
};
using TopicExtractionResult = TopicExtraction;

// What the segment pass condenses a stretch of conversation into.
struct SegmentExtractionResult {
    std::vector<ExtractedTopic> topics;        // at most the number asked for
    std::vector<ExtractedEntity> entities;     // at most twice that
    std::string conversationType = "general";  // "discovery", "demo", "negotiation", "closing"
    std::map<std::string, std::string> participantRoles;  // entity text → role
    float confidence = 0;
};

// What a topic coaching line grew out of: a topic, a named entity, or how a topic developed.
enum class TopicCoachingSuggestionType { topicSpecific, entityBased, evolutionBased };

// What a topic coaching line asks the user to do with its topic.
enum class TopicActionType { introduce, explore, develop, synthesize, address, clarify, followUp };

// The phases a topic goes through in a conversation, in order.
enum class EvolutionStageType {
    introduction,
    exploration,
    development,
    objection,
    agreement,
    resolution
};

// "topic_specific", "entity_based", "evolution_based".
std::string rawValue(TopicCoachingSuggestionType type);
// "introduce", "explore", "develop", "synthesize", "address", "clarify", "follow_up".
std::string rawValue(TopicActionType type);
// "introduction" … "resolution".
std::string rawValue(EvolutionStageType type);

// A coaching line the topic-aware coaching engine built for a text.
struct TopicCoachingSuggestion {
    std::string id;  // a UUID, new for every suggestion
    TopicCoachingSuggestionType suggestionType = TopicCoachingSuggestionType::topicSpecific;
    std::optional<std::string> topicName;   // topic-specific and evolution-based lines
    std::optional<std::string> entityName;  // entity-based lines
    std::string suggestionText;
    float confidence = 0;
    // The topic's relevance, or the entity's confidence for entity-based lines.
    float relevanceScore = 0;
    TopicActionType actionType = TopicActionType::explore;
    // Short pointers to the history the line rests on.
    std::vector<std::string> contextReferences;
    std::optional<EvolutionStageType> evolutionStage;  // evolution-based lines only
    WallTime timestamp;
};

}  // namespace velko
