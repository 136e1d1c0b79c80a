/*
 * Checks TopicEntityExtractor and the rules in TopicRules against a TestWordTagger whose word
 * table fixes each word's name tag, word class and, in one fixture, usage counts.
 * extractTopicsAndEntities makes entities and topics from tagged words and a confidence from text
 * length and counts. extractTopicsWithPatterns adds table-driven pattern topics to long texts.
 * extractFromText merges the text pass with keyword topics and speakers taken from the segments,
 * and updates the metrics and the extraction time. The free rules are checked with worked numbers:
 * relevance, everyday weight, the context window and deduplication.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TopicsFixture.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "analysis/topics/TopicRules.h"
#include "platform/VirtualClock.h"
#include "platform/language/TestWordTagger.h"
#include "support/LogCapture.h"

namespace velko::topics {
namespace {

using Tags = TestWordTagger::Tags;

// Each tag pairs a name tag with a word class. A word missing from the tagger's table is given
// neither.
constexpr Tags person{NameTag::personalName, WordClass::none};
constexpr Tags organisation{NameTag::organizationName, WordClass::none};
constexpr Tags place{NameTag::placeName, WordClass::none};
constexpr Tags noun{NameTag::none, WordClass::noun};
constexpr Tags verb{NameTag::none, WordClass::verb};

class TopicExtractorTest : public ::testing::Test {
protected:
    // The extractor keeps the tagger and clock it is given. They are declared before it, so both
    // exist when it is built.
    explicit TopicExtractorTest(std::map<std::string, Tags> words = {})
        : tagger(std::move(words)), extractor(tagger, clock) {}

    VirtualClock clock;
    TestWordTagger tagger;
    TopicEntityExtractor extractor;
};

class TaggedTextTest : public TopicExtractorTest {
protected:
    TaggedTextTest()
        : TopicExtractorTest({{"Alice", person},
                              {"Acme", organisation},
                              {"Paris", place},
                              {"visited", verb},
                              {"Pricing", noun},
                              {"pricing", noun},
                              {"plan", noun},
                              {"budget", noun},
                              {"fee", noun},
                              {"Bobby", person},
                              {"Carol", person},
                              {"Dennis", person},
                              {"Ellen", person}}) {}
};

// Personal and organisation names get 1.0, place names 0.9 and the tagged verb 0.6, in that order.
// "from" yields nothing.
TEST_F(TaggedTextTest, NamesAndWordsBecomeEntitiesMostConfidentFirst) {
    const auto found = extractor.extractTopicsAndEntities("Alice from Acme visited Paris.");

    EXPECT_EQ(linesOf(found.entities), (std::vector<EntityLine>{
                                           {"Alice", EntityType::person, 1.0F},
                                           {"Acme", EntityType::organization, 1.0F},
                                           {"Paris", EntityType::place, 0.9F},
                                           {"visited", EntityType::other, 0.6F},
                                       }));
    EXPECT_EQ(linesOf(found.topics), (std::vector<TopicLine>{{"visited", 1.0F, "general"}}));
    // min(30 / 200, 1) × (0.1 × 1 topic + 0.15 × 4 entities).
    EXPECT_FLOAT_EQ(found.confidence, 0.105F);
    const auto& alice = found.entities[0];
    // The context runs from the text start to 20 characters past the end of "Alice": 5 + 20 = 25
    // characters.
    EXPECT_EQ(alice.context, "Alice from Acme visited P");
    EXPECT_EQ(alice.mentionCount, 1);
    EXPECT_EQ(alice.firstMentioned, clock.wallNow());
}

// Words of every length and case, all of them nouns to the tagger.
class NounsTest : public TopicExtractorTest {
protected:
    NounsTest()
        : TopicExtractorTest({{"It", noun},
                              {"works", verb},
                              {"Jo", noun},
                              {"jo", noun},
                              {"ok", noun},
                              {"Basically", noun},
                              {"fine", noun},
                              {"Budget", noun},
                              {"talks", noun}}) {}
};

// "It" and "Basically" are tagged nouns yet dropped as stop words. Capitalised "Jo" is kept while
// "jo" and "ok" are not, and "works" counts though tagged a verb.
TEST_F(NounsTest, ShortWordsNeedACapitalAndStopWordsNeverCount) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"It works. Jo and jo said ok", {"Jo", "works"}},
        {"Basically, this is really fine!", {"fine"}},
        {"... -- !!", {}},
        // Runs of white space are tokens too, but never entities.
        {"Budget   \t\n   talks", {"Budget", "talks"}},
        // Words the tagger gives no class name nothing.
        {"Honestly, quite costly", {}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<std::string> texts;
        for (const auto& e : extractor.extractTopicsAndEntities(text).entities)
            texts.push_back(e.text);
        // Entity order is not under test here, so both lists are sorted before comparing.
        std::sort(texts.begin(), texts.end());
        auto sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(texts, sorted) << text;
    }
}

// Words of talk, with how often each is used as a noun and as a verb.
class SpokenWordsTest : public TopicExtractorTest {
protected:
    // The two numbers after the word class are the noun and verb usage counts that the topic
    // filter weighs.
    SpokenWordsTest()
        : TopicExtractorTest({{"thanks", {NameTag::none, WordClass::noun, 9, 17}},
                              {"sense", {NameTag::none, WordClass::noun, 103, 26}},
                              {"offers", {NameTag::none, WordClass::verb, 4, 150}},
                              {"meeting", {NameTag::none, WordClass::verb, 39, 237}},
                              {"pricing", {NameTag::none, WordClass::verb, 3, 4}},
                              {"company", {NameTag::none, WordClass::noun, 105, 0}},
                              {"contract", {NameTag::none, WordClass::noun, 21, 16}}}) {}
};

// Thanks and agreement are no subject, nor a word used as a verb forty times as often as a noun;
// a word as common as "company" needs more mentions than "contract" to weigh as much.
TEST_F(SpokenWordsTest, OnlyWordsThatNameASubjectBecomeTopicsOrEntities) {
    // Padding to 1000 characters makes one mention worth 1/10, so relevance is length/10 + 0.1.
    // Contract has 8 letters and gets 0.9; meeting and pricing have 7 and get 0.8.
    std::string text = "thanks that makes sense so the company meeting offers pricing and contract";
    text += std::string(1000 - text.size(), ' ');

    const auto found = extractor.extractTopicsAndEntities(text);

    // "company" has 105 noun uses, above 50, so its 0.8 is scaled by √(50/105).
    EXPECT_EQ(linesOf(found.topics), (std::vector<TopicLine>{
                                         {"contract", 0.9F, "business"},
                                         {"meeting", 0.8F, "general"},
                                         {"pricing", 0.8F, "business"},
                                         {"company", 0.8F * std::sqrt(50.0F / 105.0F), "general"},
                                     }));
    auto entities = textsOf(found.entities);
    std::sort(entities.begin(), entities.end());
    EXPECT_EQ(entities, (std::vector<std::string>{"company", "contract", "meeting", "pricing"}));
}

// The weight is 1 up to 50 uses and √(50/n) above that, so 200 uses give √0.25 = 0.5.
TEST(EverydayWeight, FullUpToFiftyUsesThenFallingWithTheSquareRoot) {
    EXPECT_EQ(everydayWeight(0), 1.0F);
    EXPECT_EQ(everydayWeight(50), 1.0F);
    EXPECT_FLOAT_EQ(everydayWeight(200), 0.5F);
    EXPECT_FLOAT_EQ(topicRelevance(6, 1, 1000, everydayWeight(200)), 0.35F);  // (0.6 + 0.1) / 2
}

// The people the system knows are persons in any letter case, spelt as it knows them; the
// generic speaker labels are nobody.
TEST(KnownNames, MakeTheirWordsPersonsWhateverTheCase) {
    VirtualClock clock;
    const TestWordTagger tagger;
    // The third argument supplies the names the system knows. "Dana Whitfield" makes "Dana" a
    // person, while "Participant", "you" and a blank entry name nobody.
    TopicEntityExtractor extractor(tagger, clock, [] {
        return std::vector<std::string>{"Dana Whitfield", "Participant", "you", " "};
    });

    // "dana" and "DANA" become a single entity spelt "Dana". The tagger has no words, so no topics
    // come from the text.
    const auto found = extractor.extractTopicsAndEntities("so dana and DANA told the participant");

    EXPECT_EQ(linesOf(found.entities),
              (std::vector<EntityLine>{{"Dana", EntityType::person, 1.0F}}));
    EXPECT_TRUE(found.topics.empty());
}

// Empty and whitespace-only texts give no finds and 0 confidence. Two non-blank characters already
// give the 0.1 floor.
TEST_F(TopicExtractorTest, BlankTextFindsNothingAndAFindIsWorthATenthAtLeast) {
    EXPECT_EQ(extractor.extractTopicsAndEntities("Jo").confidence, 0.1F);
    for (const std::string text : {"", "   \n\t \r\n"}) {
        const auto found = extractor.extractTopicsAndEntities(text);
        EXPECT_TRUE(found.topics.empty());
        EXPECT_TRUE(found.entities.empty());
        EXPECT_EQ(found.confidence, 0.0F);
    }
}

// Relevance is length/10 plus occurrences over hundreds of characters, capped at 1. For example 4
// letters, 1 mention and 2000 characters give 0.4 + 1/20 = 0.45. Twelve letters reach 1.2 before
// the cap even with no occurrence.
TEST(TopicRelevance, GrowsWithLengthAndMentionsUpToOne) {
    struct Case {
        std::size_t length, occurrences, textLength;
        float relevance;
    };
    const std::vector<Case> cases = {
        {8, 3, 250, 1.0F},   // 0.8 + 3 / 2
        {8, 1, 50, 1.0F},    // 0.8 + 1 / 1
        {4, 1, 1000, 0.5F},  // 0.4 + 1 / 10
        {4, 1, 2000, 0.45F}, {12, 0, 100, 1.0F},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(topicRelevance(c.length, c.occurrences, c.textLength), c.relevance)
            << c.length << " " << c.occurrences << " " << c.textLength;
    }
}

TEST_F(TaggedTextTest, TopicRelevanceCountsMentionsInsideLongerWords) {
    // "plan" once on its own and once inside "planning", in 1,000 characters: 0.4 + 2 / 10.
    std::string text = "The plan needs planning";
    // The text is padded to 1000 characters so the hundreds divisor is 10, and it is closed with a
    // period.
    text += std::string(1000 - text.size(), ' ');
    text.back() = '.';

    EXPECT_EQ(linesOf(extractor.extractTopicsAndEntities(text).topics),
              (std::vector<TopicLine>{{"plan", 0.6F, "general"}}));
}

// Both spellings collapse: the entity keeps the first, "Pricing", while the topic name is lower
// case. 0.7 for seven letters plus two mentions in 33 characters passes the cap of 1.
TEST_F(TaggedTextTest, OneSpellingInTwoCasesIsOneEntityAndOneTopic) {
    const auto found = extractor.extractTopicsAndEntities("Pricing first, then pricing again");

    // "first" and "then" are stop words, "again" no noun.
    ASSERT_EQ(found.entities.size(), 1U);
    EXPECT_EQ(found.entities[0].text, "Pricing");
    EXPECT_FLOAT_EQ(found.entities[0].confidence, 0.9F);
    EXPECT_EQ(linesOf(found.topics), (std::vector<TopicLine>{{"pricing", 1.0F, "business"}}));
    // The first of equal relevance stays, with its own context.
    EXPECT_EQ(found.topics[0].context, "Pricing first, then pricing");
}

// In the 21-character text, "fee" ends at 20, and 20 + 20 is clipped to 20, before the final "!".
// "budget" starts at 10, so its window opens at 0 and ends at the same place.
TEST_F(TaggedTextTest, TheContextWindowStopsBeforeTheTextsLastCharacter) {
    const auto found = extractor.extractTopicsAndEntities("we need a budget fee!");

    const auto fee = std::find_if(found.entities.begin(), found.entities.end(),
                                  [](const auto& e) { return e.text == "fee"; });
    ASSERT_NE(fee, found.entities.end());
    EXPECT_EQ(fee->context, "we need a budget fee");
    const auto budget = std::find_if(found.topics.begin(), found.topics.end(),
                                     [](const auto& t) { return t.name == "budget"; });
    ASSERT_NE(budget, found.topics.end());
    EXPECT_EQ(budget->context, "we need a budget fee");
}

// Positions 30 to 32 give characters 10 to 51. Positions 0 to 2 give 0 to 21. In a one-character
// text the window stops before that character and is empty.
TEST(TopicContext, RunsTwentyCharactersEitherSide) {
    const std::string text = "0123456789abcdefghijKLMNOPQRSTUVWXYZ0123456789abcdefghij-tail";
    const TextUnderExtraction source(text, {});
    EXPECT_EQ(extractContext(30, 32, source), "abcdefghijKLMNOPQRSTUVWXYZ0123456789abcdef");
    EXPECT_EQ(extractContext(0, 2, source), "0123456789abcdefghijKL");
    EXPECT_EQ(extractContext(0, 1, TextUnderExtraction("x", {})), "");
}

// Pattern topics match without regard to case and come out in table order. Each carries its
// category, "general" here, in the context field.
TEST_F(TopicExtractorTest, PatternTopicsMatchAnywhereInTableOrder) {
    // "ai" is a word of its own or nothing: speech is full of "said" and "again".
    EXPECT_TRUE(extractor.extractPatternTopics("she said it again by email").empty());
    EXPECT_EQ(namesOf(extractor.extractPatternTopics("so um the ai part")),
              std::vector<std::string>{"artificial_intelligence"});
    const auto all = extractor.extractPatternTopics("Our TEAM read the Data on the platform");
    EXPECT_EQ(namesOf(all),
              (std::vector<std::string>{"data_analysis", "product_discussion", "team_dynamics"}));
    EXPECT_EQ(linesOf(all)[2], (TopicLine{"team_dynamics", 0.6F, "general"}));
    EXPECT_EQ(all[2].context, "general");
    EXPECT_TRUE(extractor.extractPatternTopics("Nothing of the kind here").empty());
}

// At exactly 100 characters the result equals the plain pass. From 101 the pattern topics follow
// the text topics and the confidence is multiplied by 1.05.
TEST_F(TaggedTextTest, PatternTopicsJoinOnlyAboveAHundredCharacters) {
    const std::string hundred = "Our data on pricing" + std::string(80, ' ') + ".";
    ASSERT_EQ(hundred.size(), 100U);

    const auto plain = extractor.extractTopicsAndEntities(hundred);
    const auto at100 = extractor.extractTopicsWithPatterns(hundred);
    EXPECT_EQ(namesOf(at100.topics), namesOf(plain.topics));
    EXPECT_EQ(at100.confidence, plain.confidence);

    const std::string longer = hundred + "!";
    const auto at101 = extractor.extractTopicsWithPatterns(longer);
    EXPECT_EQ(namesOf(at101.topics), (std::vector<std::string>{"pricing", "data_analysis"}));
    EXPECT_FLOAT_EQ(at101.confidence,
                    extractor.extractTopicsAndEntities(longer).confidence * 1.05F);
}

// Keyword topics come from the segment texts with 0.3 per mention: two "pricing" give 0.6, one
// "budget" 0.3. Their context is the category. The text is empty, so the confidence is 0.
TEST_F(TopicExtractorTest, KeywordTopicsAndParticipantsComeFromTheSegments) {
    const auto found = extractor.extractFromText(
        "", {said("pricing and pricing", "unknown"), said("our budget", "Unknown"),
             said("so", "User"), said("fine", "Dana"), said("ok", "Dana"), said("yes")});

    EXPECT_EQ(linesOf(found.topics), (std::vector<TopicLine>{{"pricing", 0.6F, "business"},
                                                             {"budget", 0.3F, "business"}}));
    EXPECT_EQ(found.topics[0].context, "business");
    // Dana speaks twice but gives one participant at 0.9. Generic labels in any case give none.
    EXPECT_EQ(linesOf(found.entities),
              (std::vector<EntityLine>{{"Dana", EntityType::person, 0.9F}}));
    EXPECT_EQ(found.entities[0].context, "conversation_participant");
    EXPECT_EQ(found.confidence, 0.0F);

    // Keywords match inside words, so "repricing" counts as "pricing".
    const auto labels =
        extractor.extractFromText("", {said("repricing the workflow", "You"),
                                       said("USER here", "user"), said("hi", "Participant")});
    EXPECT_EQ(linesOf(labels.topics), (std::vector<TopicLine>{{"pricing", 0.3F, "business"},
                                                              {"workflow", 0.3F, "process"}}));
    EXPECT_TRUE(labels.entities.empty());
}

// The labels the app gives speakers it cannot name, taken by a tagger for names.
class SpeakerLabelTest : public TopicExtractorTest {
protected:
    // The tagger marks the generic labels as personal names, so only the label filter can keep
    // them out.
    SpeakerLabelTest()
        : TopicExtractorTest({{"Speaker", person},
                              {"Participant", person},
                              {"Unknown", person},
                              {"User", person},
                              {"SPEAKER", person},
                              {"Dana", person},
                              {"agreed", verb}}) {}
};

// Labels are rejected whatever their case and with spaces around them; only a real name becomes a
// person.
TEST_F(SpeakerLabelTest, GenericSpeakerLabelsAreNeverPeople) {
    const struct {
        std::string label;
        bool isPerson;
    } cases[] = {{"You", false},         {"you", false},     {"Participant", false},
                 {"PARTICIPANT", false}, {"Speaker", false}, {"speaker", false},
                 {"Unknown", false},     {"unknown", false}, {"User", false},
                 {"user", false},        {" You ", false},   {"Dana", true}};
    for (const auto& c : cases) {
        const auto found = extractor.extractFromText("", {said("fine", c.label)});
        EXPECT_EQ(found.entities.size(), c.isPerson ? 1U : 0U) << c.label;
    }
    // In the text pass too, labels tagged as persons are dropped. The untagged "said" gives
    // nothing and the verb "agreed" is kept.
    const auto named = extractor.extractTopicsAndEntities(
        "Speaker Participant Unknown User SPEAKER said Dana agreed");
    EXPECT_EQ(textsOf(named.entities), (std::vector<std::string>{"Dana", "agreed"}));
}

TEST_F(TaggedTextTest, TheTextPassRaisesTheConfidenceUncappedAndCounts) {
    test::LogCapture log;
    // Eleven entities in 200 characters: the plain confidence is capped at 1.0.
    std::string text = "Alice Acme Paris Pricing visited budget plan Bobby Carol Dennis Ellen.";
    text += std::string(200 - text.size(), ' ');

    // The text pass keeps ten of the eleven tagged words, and its confidence stops at 1.0.
    const auto plain = extractor.extractTopicsAndEntities(text);
    EXPECT_EQ(plain.entities.size(), 10U);
    EXPECT_EQ(plain.confidence, 1.0F);

    const auto found = extractor.extractFromText(text, {said("pricing talk", "Dana")});
    // The merged confidence, 1.1, exceeds the text pass's cap. Only the extractFromText call is
    // counted in the metrics, though extractTopicsAndEntities ran first.
    EXPECT_FLOAT_EQ(found.confidence, 1.1F);
    EXPECT_EQ(found.entities.size(), 11U);  // ten and the speaker: no cut after the merge
    EXPECT_TRUE(log.contains("🏷️ [TOPIC] Extracted 4 topics, 11 entities"));
    EXPECT_EQ(extractor.extractionMetrics().totalExtractions, 1);
    EXPECT_FALSE(extractor.isExtracting());
    EXPECT_EQ(extractor.lastExtractionTime(), clock.wallNow());
}

// Topic names are deduplicated case-sensitively, so "API" survives beside "api". The highest
// relevance wins and, of equal ones, the first ("second" over "third"). The result is sorted by
// relevance, highest first.
TEST(TopicDeduplication, KeepsTheFirstOfTheHighestScoreAndSortsByIt) {
    auto topic = [](std::string name, float relevance, std::string context) {
        return topicRecord(std::move(name), relevance, "", std::move(context));
    };
    const auto topics = deduplicateTopics({topic("api", 0.4F, "first"), topic("cost", 0.7F, ""),
                                           topic("api", 0.9F, "second"),
                                           topic("api", 0.9F, "third"), topic("API", 0.5F, "")});
    EXPECT_EQ(linesOf(topics),
              (std::vector<TopicLine>{{"api", 0.9F, ""}, {"cost", 0.7F, ""}, {"API", 0.5F, ""}}));
    EXPECT_EQ(topics[0].context, "second");

    auto entity = [](std::string text, float confidence) {
        return entityRecord(std::move(text), EntityType::other, confidence);
    };
    // Entities are deduplicated ignoring case: of the three spellings of acme, the first with 0.9,
    // "ACME", stays. They are then sorted by confidence.
    const auto entities = deduplicateEntities(
        {entity("acme", 0.6F), entity("Dana", 0.8F), entity("ACME", 0.9F), entity("Acme", 0.9F)});
    EXPECT_EQ(linesOf(entities), (std::vector<EntityLine>{{"ACME", EntityType::other, 0.9F},
                                                          {"Dana", EntityType::other, 0.8F}}));
}

}  // namespace
}  // namespace velko::topics
