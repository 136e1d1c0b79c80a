/*
 * Converts topic and entity records to and from keyed JSON, and gives the text forms, ranks, icons
 * and display names of the topic enums. Each reader in the unnamed namespace finds its key through
 * fieldOfKind and wraps the value in an optional. topicFromJson and entityFromJson read every
 * field first and reject the whole record if any one is missing. Dates travel as seconds from the
 * Dates reference point: toJson writes them with referenceSeconds and the readers turn them back
 * with fromReferenceSeconds.
 */
#include "insight/Topics.h"

#include "platform/Json.h"

#include "platform/text/Dates.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko {

namespace {

using Json = nlohmann::ordered_json;

// The value of `key` when it is of the kind `is` checks; nothing when missing or another kind.
const Json* fieldOfKind(const Json& json, const char* key, bool (Json::*is)() const noexcept) {
    // `is` points to one of the json type tests, such as is_string; the member-pointer call below
    // applies it to the found value. A key present with the wrong kind therefore reads the same as
    // a missing key.
    const auto it = json.find(key);
    if (it == json.end() || !((*it).*is)()) return nullptr;
    return &*it;
}

// A null or non-string value gives nothing, as a missing key does.
std::optional<std::string> textField(const Json& json, const char* key) {
    const Json* value = fieldOfKind(json, key, &Json::is_string);
    if (!value) return std::nullopt;
    return value->get<std::string>();
}

// is_number holds for integers as well as floating values, so a stored 1 reads as 1.0f.
std::optional<float> numberField(const Json& json, const char* key) {
    const Json* value = fieldOfKind(json, key, &Json::is_number);
    if (!value) return std::nullopt;
    return value->get<float>();
}

// Only an integer kind passes. A count written as 3.0 reads as nothing, and that rejects the whole
// record.
std::optional<int> countField(const Json& json, const char* key) {
    const Json* value = fieldOfKind(json, key, &Json::is_number_integer);
    if (!value) return std::nullopt;
    return value->get<int>();
}

// Any number kind is accepted and read as double seconds, the form toJson writes through
// Dates::referenceSeconds.
std::optional<WallTime> dateField(const Json& json, const char* key) {
    const Json* value = fieldOfKind(json, key, &Json::is_number);
    if (!value) return std::nullopt;
    return Dates::fromReferenceSeconds(value->get<double>());
}

std::optional<std::vector<std::string>> textsField(const Json& json, const char* key) {
    const Json* value = fieldOfKind(json, key, &Json::is_array);
    if (!value) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : *value) {
        // One non-string item drops the whole list instead of being skipped, so ["a", 2] reads as
        // nothing. An empty array reads as an empty list.
        if (!item.is_string()) return std::nullopt;
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

}  // namespace

// Every underscore becomes a space: "artificial_intelligence" becomes "artificial intelligence". A
// name without underscores comes back unchanged.
std::string topicInWords(std::string_view name) {
    return Text::replacingAll(name, "_", " ");
}

std::string rawValue(EntityType type) {
    switch (type) {
        case EntityType::person: return "person";
        case EntityType::organization: return "organization";
        case EntityType::product: return "product";
        case EntityType::place: return "place";
        case EntityType::date: return "date";
        case EntityType::technicalTerm: return "technical_term";
        case EntityType::businessTerm: return "business_term";
        case EntityType::other: return "other";
    }
    return "other";
}

// A linear search over the eight cases, compared through rawValue, so the match is exact and
// case-sensitive. "technical_term" gives technicalTerm; "Technical_Term" gives nothing.
std::optional<EntityType> entityTypeFromRaw(std::string_view raw) {
    for (const EntityType type : allEntityTypes) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

// The ranks do not follow declaration order: a person (10) outranks an organization (6), which is
// declared right after it.
int rank(EntityType type) {
    switch (type) {
        case EntityType::person: return 10;
        case EntityType::organization: return 6;
        case EntityType::product: return 7;
        case EntityType::place: return 3;
        case EntityType::date: return 5;
        case EntityType::technicalTerm: return 8;
        case EntityType::businessTerm: return 9;
        case EntityType::other: return 1;
    }
    return 1;
}

std::string entityIcon(EntityType type) {
    switch (type) {
        case EntityType::person: return "👤";
        case EntityType::organization: return "🏢";
        case EntityType::product: return "📦";
        case EntityType::place: return "📍";
        case EntityType::date: return "📅";
        case EntityType::technicalTerm: return "⚙️";
        case EntityType::businessTerm: return "💼";
        case EntityType::other: return "🏷️";
    }
    return "🏷️";
}

std::string displayName(EntityType type) {
    switch (type) {
        case EntityType::person: return "Person";
        case EntityType::organization: return "Organization";
        case EntityType::product: return "Product";
        case EntityType::place: return "Place";
        case EntityType::date: return "Date";
        case EntityType::technicalTerm: return "Technical Term";
        case EntityType::businessTerm: return "Business Term";
        case EntityType::other: return "Other";
    }
    return "Other";
}

std::string rawValue(TopicCoachingSuggestionType type) {
    switch (type) {
        case TopicCoachingSuggestionType::topicSpecific: return "topic_specific";
        case TopicCoachingSuggestionType::entityBased: return "entity_based";
        case TopicCoachingSuggestionType::evolutionBased: return "evolution_based";
    }
    return "topic_specific";
}

std::string rawValue(TopicActionType type) {
    switch (type) {
        case TopicActionType::introduce: return "introduce";
        case TopicActionType::explore: return "explore";
        case TopicActionType::develop: return "develop";
        case TopicActionType::synthesize: return "synthesize";
        case TopicActionType::address: return "address";
        case TopicActionType::clarify: return "clarify";
        case TopicActionType::followUp: return "follow_up";
    }
    return "explore";
}

std::string rawValue(EvolutionStageType type) {
    switch (type) {
        case EvolutionStageType::introduction: return "introduction";
        case EvolutionStageType::exploration: return "exploration";
        case EvolutionStageType::development: return "development";
        case EvolutionStageType::objection: return "objection";
        case EvolutionStageType::agreement: return "agreement";
        case EvolutionStageType::resolution: return "resolution";
    }
    return "development";
}

// ordered_json keeps the keys in the order listed, which is the struct's field order.
// firstMentioned is written as reference seconds so that dateField can read it back.
nlohmann::ordered_json toJson(const ExtractedTopic& topic) {
    return Json{{"id", topic.id},
                {"name", topic.name},
                {"relevance", topic.relevance},
                {"firstMentioned", Dates::referenceSeconds(topic.firstMentioned)},
                {"mentionCount", topic.mentionCount},
                {"relatedEntities", topic.relatedEntities},
                {"context", topic.context},
                {"category", topic.category}};
}

nlohmann::ordered_json toJson(const ExtractedEntity& entity) {
    return Json{{"id", entity.id},
                {"text", entity.text},
                {"type", rawValue(entity.type)},
                {"confidence", entity.confidence},
                {"firstMentioned", Dates::referenceSeconds(entity.firstMentioned)},
                {"mentionCount", entity.mentionCount},
                {"context", entity.context}};
}

// Every field is read before any is checked, so the single test below rejects the record if any
// one field is missing or of another kind. A non-object, such as an array, gives nothing.
std::optional<ExtractedTopic> topicFromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) return std::nullopt;
    auto name = textField(json, "name");
    const auto relevance = numberField(json, "relevance");
    const auto firstMentioned = dateField(json, "firstMentioned");
    const auto mentionCount = countField(json, "mentionCount");
    auto relatedEntities = textsField(json, "relatedEntities");
    auto context = textField(json, "context");
    auto category = textField(json, "category");
    if (!name || !relevance || !firstMentioned || !mentionCount || !relatedEntities || !context ||
        !category) {
        return std::nullopt;
    }
    // The stored id is never read: each record read gets a fresh UUID, so reading the same JSON
    // twice gives two different ids. The braces follow ExtractedTopic's field order.
    return ExtractedTopic{Uuid::random(),      std::move(*name),    *relevance,
                          *firstMentioned,     *mentionCount,       std::move(*relatedEntities),
                          std::move(*context), std::move(*category)};
}

std::optional<ExtractedEntity> entityFromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) return std::nullopt;
    auto text = textField(json, "text");
    const auto typeText = textField(json, "type");
    // A missing type text and one that names no case both leave `type` empty, which rejects the
    // entity.
    const auto type = typeText ? entityTypeFromRaw(*typeText) : std::nullopt;
    const auto confidence = numberField(json, "confidence");
    const auto firstMentioned = dateField(json, "firstMentioned");
    const auto mentionCount = countField(json, "mentionCount");
    auto context = textField(json, "context");
    if (!text || !type || !confidence || !firstMentioned || !mentionCount || !context) {
        return std::nullopt;
    }
    // As with topics, the id is new and the values go in ExtractedEntity's field order.
    return ExtractedEntity{Uuid::random(), std::move(*text),   *type, *confidence, *firstMentioned,
                           *mentionCount,  std::move(*context)};
}

}  // namespace velko
