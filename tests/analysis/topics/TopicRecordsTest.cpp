/*
 * Tests the text and JSON forms of extracted topics and entities. Entity types are read only from
 * their exact raw strings and are ranked with people first. JSON uses ordered keys, so key order
 * is checked, and reading back always assigns a new valid id. Every key but the id must be present
 * with a value of the right kind.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Json.h"

#include "insight/Topics.h"
#include "platform/text/Uuid.h"

namespace velko {
namespace {

using namespace std::chrono;

// Half seconds survive the JSON form's seconds exactly.
const WallTime mentioned = sys_days{2026y / 12 / 15} + 9h + 30min + 500ms;

// Positional fields, in the order the JSON keys are checked below: id, name, relevance, first
// mention, mention count, related entities, context and category.
ExtractedTopic sampleTopic() {
    return {Uuid::random(),   "pricing",        0.75F,     mentioned, 2,
            {"Acme", "Dana"}, "our pricing is", "business"};
}

ExtractedEntity sampleEntity() {
    return {Uuid::random(), "Acme", EntityType::organization, 1.0F, mentioned, 1, "from Acme"};
}

// Every type round-trips through its raw value, which uses snake_case such as "technical_term".
// Any other case, camelCase, padding or an empty string reads as nullopt.
TEST(EntityTypeText, ReadsOnlyTheExactTextForms) {
    for (const EntityType type : allEntityTypes) {
        EXPECT_EQ(entityTypeFromRaw(rawValue(type)), type) << rawValue(type);
    }
    EXPECT_EQ(entityTypeFromRaw("technical_term"), EntityType::technicalTerm);
    for (const char* text : {"Person", "technicalTerm", "PERSON", " person", ""}) {
        EXPECT_EQ(entityTypeFromRaw(text), std::nullopt) << text;
    }
}

TEST(EntityTypeRank, OrdersPeopleFirstAndOtherLast) {
    // stable_sort by descending rank keeps allEntityTypes order among equal ranks, so the expected
    // list pins both the ranks and that order.
    std::vector<EntityType> types(allEntityTypes.begin(), allEntityTypes.end());
    std::stable_sort(types.begin(), types.end(),
                     [](EntityType a, EntityType b) { return rank(a) > rank(b); });
    EXPECT_EQ(types, (std::vector<EntityType>{EntityType::person, EntityType::businessTerm,
                                              EntityType::technicalTerm, EntityType::product,
                                              EntityType::organization, EntityType::date,
                                              EntityType::place, EntityType::other}));
}

TEST(TopicJson, WritesEveryFieldInOrderAndReadsBackWithANewId) {
    const ExtractedTopic topic = sampleTopic();
    const auto json = toJson(topic);

    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "name", "relevance", "firstMentioned", "mentionCount",
                                        "relatedEntities", "context", "category"}));
    EXPECT_EQ(json["id"], topic.id);

    // Parsing the dumped text checks the string form survives. The read record gets a fresh valid
    // id instead of the stored one.
    const auto read = topicFromJson(nlohmann::ordered_json::parse(json.dump()));
    ASSERT_TRUE(read);
    EXPECT_NE(read->id, topic.id);
    EXPECT_TRUE(Uuid::isValid(read->id));
    EXPECT_EQ(read->name, topic.name);
    EXPECT_EQ(read->relevance, topic.relevance);
    EXPECT_EQ(read->firstMentioned, topic.firstMentioned);
    EXPECT_EQ(read->mentionCount, topic.mentionCount);
    EXPECT_EQ(read->relatedEntities, topic.relatedEntities);
    EXPECT_EQ(read->context, topic.context);
    EXPECT_EQ(read->category, topic.category);
}

// A missing id is accepted. Each damaged case breaks one other key, and an array in place of an
// object is refused.
TEST(TopicJson, NeedsEveryKeyButTheIdWithAValueOfItsKind) {
    auto withoutId = toJson(sampleTopic());
    withoutId.erase("id");
    EXPECT_TRUE(topicFromJson(withoutId));

    const std::vector<std::pair<std::string, nlohmann::ordered_json>> damaged = {
        {"category", nullptr}, {"name", 7},
        {"relevance", "high"}, {"firstMentioned", "yesterday"},
        {"mentionCount", 1.5}, {"relatedEntities", {"Acme", 3}},
        {"context", false},
    };
    for (const auto& [key, value] : damaged) {
        auto json = toJson(sampleTopic());
        // A null in the list marks a key to remove rather than a value to write.
        if (value.is_null()) {
            json.erase(key);
        } else {
            json[key] = value;
        }
        EXPECT_FALSE(topicFromJson(json)) << key;
    }
    EXPECT_FALSE(topicFromJson(nlohmann::ordered_json::array()));
}

TEST(EntityJson, RoundTripsAndRejectsTypesOutsideTheTextForms) {
    const ExtractedEntity entity = sampleEntity();
    const auto json = toJson(entity);
    // The exact dump pins key order, key names, the raw type string and that confidence prints as
    // 1.0. The time value is copied from the JSON itself, so its encoding is not fixed here.
    EXPECT_EQ(json.dump(),
              R"({"id":")" + entity.id +
                  R"(","text":"Acme","type":"organization","confidence":1.0,"firstMentioned":)" +
                  nlohmann::ordered_json(json["firstMentioned"]).dump() +
                  R"(,"mentionCount":1,"context":"from Acme"})");

    const auto read = entityFromJson(json);
    ASSERT_TRUE(read);
    EXPECT_NE(read->id, entity.id);
    EXPECT_EQ(read->text, "Acme");
    EXPECT_EQ(read->type, EntityType::organization);
    EXPECT_EQ(read->confidence, 1.0F);
    EXPECT_EQ(read->firstMentioned, mentioned);
    EXPECT_EQ(read->context, "from Acme");

    // The entity reader accepts the same type strings as entityTypeFromRaw, and a missing type
    // fails the read.
    const std::vector<std::pair<std::string, bool>> types = {
        {"Person", false}, {"technicalTerm", false}, {"technical_term", true}, {"place", true}};
    for (const auto& [type, reads] : types) {
        auto typed = json;
        typed["type"] = type;
        EXPECT_EQ(entityFromJson(typed).has_value(), reads) << type;
    }
    auto untyped = json;
    untyped.erase("type");
    EXPECT_FALSE(entityFromJson(untyped));
}

}  // namespace
}  // namespace velko
