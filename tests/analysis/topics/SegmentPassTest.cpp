/*
 * Checks the segment pass of topic extraction: the free functions that rank topics and entities,
 * name a conversation's type and infer participant roles, and then
 * TopicEntityExtractor::extractFromSegment, which applies them to one text and its segments. The
 * free-function tests feed hand-built records from the fixture helpers (topicRecord, entityRecord,
 * said). The fixture tests run the extractor over a tagger with a fixed word list and a virtual
 * clock. The expected values pin down ordering, cut-offs, limits and the empty case.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TopicsFixture.h"
#include "analysis/topics/SegmentPass.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "platform/VirtualClock.h"
#include "platform/language/TestWordTagger.h"

namespace velko::topics {
namespace {

TEST(SegmentPassTopics, KeepsTheRelevantByImportanceUpToTheLimit) {
    const std::vector<ExtractedTopic> found = {
        topicRecord("platform", 0.95F, "technical"), topicRecord("team", 0.9F, "general"),
        topicRecord("rollout", 0.6F, "process"),     topicRecord("pricing", 0.5F, "business"),
        topicRecord("deadline", 0.7F, "time"),       topicRecord("noise", 0.49F, "business")};

    EXPECT_EQ(namesOf(importantTopics(found, 10)),
              (std::vector<std::string>{"pricing", "platform", "deadline", "rollout", "team"}));
    EXPECT_EQ(namesOf(importantTopics(found, 3)),
              (std::vector<std::string>{"pricing", "platform", "deadline"}));
    EXPECT_TRUE(importantTopics(found, 0).empty());
}

// Persons come first, then the organization, the place and the other term, each group in input
// order. Lee at 0.59 is dropped while Omar and visited at 0.6 stay. With limit 2 only the two
// persons fit.
TEST(SegmentPassEntities, RankTheTypeFirstThenKeepTheirOrder) {
    const std::vector<ExtractedEntity> found = {
        entityRecord("Acme", EntityType::organization, 1.0F),
        entityRecord("Dana", EntityType::person, 0.9F),
        entityRecord("Paris", EntityType::place, 0.9F),
        entityRecord("Omar", EntityType::person, 0.6F),
        entityRecord("visited", EntityType::other, 0.6F),
        entityRecord("Lee", EntityType::person, 0.59F)};

    EXPECT_EQ(textsOf(tellingEntities(found, 6)),
              (std::vector<std::string>{"Dana", "Omar", "Acme", "Paris", "visited"}));
    EXPECT_EQ(textsOf(tellingEntities(found, 2)), (std::vector<std::string>{"Dana", "Omar"}));
}

// Matching ignores case and finds a phrase inside a longer word (NEEDED, showcase). Segment texts
// are searched as well as the main text: the closing case matches only in its segment. A demo
// segment still yields demo next to "our discount". Text and segments that match nothing, or empty
// input, give general.
TEST(SegmentPassConversationType, TriesTheListsInOrderOverTextAndSegments) {
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"Let me show you our pricing", {}, "demo"},
        {"what do you need", {}, "discovery"},
        {"We NEEDED that", {}, "discovery"},
        {"the showcase went fine", {}, "demo"},
        {"fine weather", {"so, next steps then"}, "closing"},
        {"our discount", {"a demo later"}, "demo"},
        {"nothing here", {"nor here"}, "general"},
        {"", {}, "general"},
    };
    for (const auto& [text, segmentTexts, type] : cases) {
        std::vector<ConversationSegment> segments;
        for (const auto& t : segmentTexts) segments.push_back(said(t));
        EXPECT_EQ(classifyConversationType(text, segments), type) << text;
    }
}

// Rules match substrings of the lower-cased context, so "cto" inside "doctor" makes Ben a
// Technical Lead and "pm" inside "development" makes X a Product Manager. The organization Acme
// gets no role. Ann appears twice: her first context alone would give Product Manager, as the X
// case shows, yet she ends as Sales Representative, so the second record decides her entry.
TEST(SegmentPassRoles, FollowTheFirstRuleInsideThePersonsContext) {
    const auto roles = inferParticipantRoles({
        entityRecord("Ann", EntityType::person, 0.9F, "she works in development"),
        entityRecord("Ben", EntityType::person, 0.9F, "Ben saw a doctor"),
        entityRecord("Cy", EntityType::person, 0.9F, "our lead Developer"),
        entityRecord("Di", EntityType::person, 0.9F, "the CEO and founder"),
        entityRecord("Ed", EntityType::person, 0.9F, "the Sales team"),
        entityRecord("Fay", EntityType::person, 0.9F, "a friend"),
        entityRecord("Dana", EntityType::person, 0.9F, "conversation_participant"),
        entityRecord("Acme", EntityType::organization, 1.0F, "the engineer at Acme"),
        entityRecord("Ann", EntityType::person, 0.8F, "Ann the account manager"),
    });
    EXPECT_EQ(roles, (std::map<std::string, std::string>{{"Ann", "Sales Representative"},
                                                         {"Ben", "Technical Lead"},
                                                         {"Cy", "Engineer"},
                                                         {"Di", "Decision Maker"},
                                                         {"Ed", "Sales Representative"},
                                                         {"Fay", "Participant"},
                                                         {"Dana", "Participant"}}));
    // "pm" inside "development" wins over every later rule.
    EXPECT_EQ(inferParticipantRoles(
                  {entityRecord("X", EntityType::person, 0.9F, "the developer in development")}),
              (std::map<std::string, std::string>{{"X", "Product Manager"}}));
}

// Only these words carry tags; Wolf and Vale in the test text are unknown to the tagger.
class SegmentPassTest : public ::testing::Test {
protected:
    VirtualClock clock;
    TestWordTagger tagger{{{"Priya", {NameTag::personalName, WordClass::none}},
                           {"Northwind", {NameTag::organizationName, WordClass::none}},
                           {"pricing", {NameTag::none, WordClass::noun}},
                           {"engineer", {NameTag::none, WordClass::noun}},
                           {"Zeta", {NameTag::none, WordClass::noun}},
                           {"Yonder", {NameTag::none, WordClass::noun}},
                           {"Xeno", {NameTag::none, WordClass::noun}}}};
    TopicEntityExtractor extractor{tagger, clock};
};

// Dana is never in the text: she enters only as a segment's speaker and gets the Participant role.
// Priya's role comes from the engineer mention beside her. The type is demo because the first
// segment asks to show something. The confidence equals that of a plain text extraction of the
// same text.
TEST_F(SegmentPassTest, CondensesTheTextPassWithinTheLimits) {
    const std::string text =
        "Priya the engineer from Northwind asked about pricing for Zeta Yonder Xeno Wolf Vale";
    const auto result = extractor.extractFromSegment(
        text, {said("Can you show the pricing?", "Dana"), said("Sure", "You"), said(text, "Priya")},
        3);

    EXPECT_LE(result.topics.size(), 3U);
    EXPECT_EQ(namesOf(result.topics).front(), "pricing");
    ASSERT_EQ(result.entities.size(), 6U);
    EXPECT_EQ(textsOf(result.entities),
              (std::vector<std::string>{"Priya", "Dana", "Northwind", "Zeta", "Yonder", "Xeno"}));
    EXPECT_EQ(result.conversationType, "demo");
    EXPECT_EQ(result.participantRoles,
              (std::map<std::string, std::string>{{"Priya", "Engineer"}, {"Dana", "Participant"}}));
    EXPECT_FLOAT_EQ(result.confidence, extractor.extractFromText(text, {}).confidence);
}

// No text and no segments: every list stays empty, the type falls back to general and the
// confidence is zero.
TEST_F(SegmentPassTest, NothingToGoOnGivesAnEmptyGeneralResult) {
    const auto result = extractor.extractFromSegment("", {}, 3);
    EXPECT_TRUE(result.topics.empty());
    EXPECT_TRUE(result.entities.empty());
    EXPECT_EQ(result.conversationType, "general");
    EXPECT_TRUE(result.participantRoles.empty());
    EXPECT_EQ(result.confidence, 0.0F);
}

}  // namespace
}  // namespace velko::topics
