/*
 * Runs real recogniser output through the extractor and the topic-aware coaching engine, with a
 * WordNet-backed tagger and a store that holds nothing. Each spoken line goes through hear, which
 * returns the topics, entities and suggestion texts it yields. The expected values check that
 * fillers and conversational words never become topics or suggestions, and how lower-case names
 * are recognised. A final test condenses a whole recorded call into a three-topic summary.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TopicsFixture.h"
#include "analysis/topics/TopicAwareCoachingEngine.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "model/ConversationParties.h"
#include "platform/NotificationCenter.h"
#include "platform/VirtualClock.h"
#include "platform/text/Text.h"

namespace velko::topics {
namespace {

// What the recogniser writes: lower case, no punctuation, fillers. The first lines are the
// recorded calls of the speech and end-to-end fixtures as the recogniser decodes them, mistakes
// included ("before we signed", "any price", "a discount mean to look like").
const char* const buyer1 = "honestly the price seems too expensive for our budget this quarter";
const char* const seller1 = "thanks for taking the time today";
const char* const seller2 = "can send you the proposal and the new price";
const char* const seller3 = "what would a discount mean to look like for your team";
const char* const buyer2 =
    "our competitor offers a discount and we need approval from our finance director before we "
    "signed";
const char* const seller4 = "i will send the contract to your finance director this week";

// Spoken words no suggestion may be about.
const std::vector<std::string> conversationalWords = {
    "thanks", "sense",  "mean", "understand", "taking", "honestly", "okay",  "really",
    "thing",  "lot",    "way",  "kind",       "makes",  "offers",   "seems", "today",
    "time",   "signed", "look", "stuff",      "week",   "quarter",  "need",  "sure"};

// The tracker, the query interface and the engine share one clock, notification centre and
// extractor; the engine reads the current conversation through the lambda over recent.
class SpokenTextTest : public ::testing::Test {
protected:
    // Every SessionScopedCache gets a session before any line is heard. The coaching tests show
    // the engine keeping no context while no session has started.
    SpokenTextTest() {
        for (SessionScopedCache* cache :
             std::initializer_list<SessionScopedCache*>{&tracker, &queries, &engine}) {
            cache->sessionDidStart({"user-1", "session-1"});
        }
    }

    // Everything of a line that coaching turns into words: the extraction and the topic
    // suggestions made for it in a conversation with nothing stored yet.
    struct Heard {
        std::vector<std::string> topics;
        std::vector<EntityLine> entities;
        std::vector<std::string> suggestions;
    };
    // recent is replaced by this one line, so the engine sees nothing from earlier cases. Entity
    // confidences are stored as 0 because sameEntities compares only text and type. Suggestions
    // keep the engine's order.
    Heard hear(const std::string& line, const std::optional<std::string>& speaker) {
        recent = {said(line, speaker)};
        Heard heard;
        const auto found = extractor.extractTopicsWithPatterns(line);
        heard.topics = namesOf(found.topics);
        for (const auto& entity : found.entities) {
            heard.entities.push_back({entity.text, entity.type, 0});
        }
        for (const auto& suggestion : engine.generateTopicAwareSuggestions(line, speaker)) {
            heard.suggestions.push_back(suggestion.suggestionText);
        }
        return heard;
    }

    VirtualClock clock;
    NotificationCenter notifications;
    // "Dana Whitfield" lets the lower-case "dana" come out as the person Dana; "Participant" and
    // "You" are the speaker labels the cases use.
    std::vector<std::string> knownNames{"Dana Whitfield", "Participant", "You"};
    TopicEntityExtractor extractor{wordNetTagger(), clock, [this] { return knownNames; }};
    std::vector<ConversationSegment> recent;
    // The store answers every query with nothing, so no suggestion here can rest on stored
    // history.
    SegmentQuery nothingStored = [](const std::string&, int, const std::optional<TimeRange>&) {
        return std::vector<ConversationSegment>{};
    };
    TopicEvolutionTracker tracker{clock, notifications};
    TopicQueryInterface queries{{clock, notifications, extractor, nothingStored}};
    TopicAwareCoachingEngine engine{{clock, notifications, extractor, tracker, queries,
                                     nothingStored, [this] { return recent; }}};
};

// Entities are compared by text and type: their confidences follow the Part's rules unchanged.
bool sameEntities(std::vector<EntityLine> a, std::vector<EntityLine> b) {
    const auto byText = [](const EntityLine& x, const EntityLine& y) { return x.text < y.text; };
    std::sort(a.begin(), a.end(), byText);
    std::sort(b.begin(), b.end(), byText);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const EntityLine& x, const EntityLine& y) {
                          return x.text == y.text && x.type == y.type;
                      });
}

// Wraps the texts in braces for failure messages, so an empty list shows as "{}".
std::string listed(const std::vector<std::string>& texts) {
    return "{" + Text::joined(texts, " | ") + "}";
}

// A speaker named Dana is named in the suggestion, while "Participant", "You" or no speaker give
// "them". The budget suggestion drops "for budget" because its text already names the topic.
// buyer2 and the integration line yield more topics than suggestions; no case has more than three
// suggestions.
TEST_F(SpokenTextTest, TopicsNamesAndSuggestionsOfSpokenLines) {
    using E = EntityType;
    const struct {
        std::string line;
        std::optional<std::string> speaker;
        std::vector<std::string> topics;
        std::vector<EntityLine> entities;
        std::vector<std::string> suggestions;
    } cases[] = {
        {buyer1,
         "Participant",
         {"price", "budget"},
         {{"price", E::other, 0}, {"budget", E::other, 0}},
         {"Ask them about their budget range for price", "Ask them about their budget range"}},
        {seller1, "You", {}, {}, {}},
        {seller2,
         "You",
         {"proposal", "price"},
         {{"proposal", E::other, 0}, {"price", E::other, 0}},
         {"Ask them to elaborate on proposal", "Ask them about their budget range for price"}},
        {seller3,
         "You",
         {"discount", "team"},
         {{"discount", E::other, 0}, {"team", E::other, 0}},
         {"Ask them to elaborate on discount", "Ask them who else is involved in team"}},
        {buyer2,
         "Dana",
         {"competitor", "discount", "approval", "finance", "director"},
         {{"competitor", E::other, 0},
          {"discount", E::other, 0},
          {"approval", E::other, 0},
          {"finance", E::other, 0},
          {"director", E::other, 0}},
         {"Ask Dana to elaborate on competitor", "Ask Dana to elaborate on discount",
          "Ask Dana to elaborate on approval"}},
        {seller4,
         "You",
         {"contract", "finance", "director"},
         {{"contract", E::other, 0}, {"finance", E::other, 0}, {"director", E::other, 0}},
         {"Ask them to elaborate on contract", "Ask them to elaborate on finance",
          "Ask them to elaborate on director"}},
        {"well to be honest we're not sure we needed yet", "Participant", {}, {}, {}},
        // Hand-written lines with the fillers of real speech.
        {"okay so um that makes sense i mean i understand what you're taking about honestly",
         "Participant",
         {},
         {},
         {}},
        {"uh the thing is we have a lot of stuff going on so it kind of depends on the budget",
         "Participant",
         {"budget"},
         {{"budget", E::other, 0}},
         {"Ask them about their budget range"}},
        {"yeah um so the integration timeline is really tight and uh we need it before the "
         "contract renewal",
         "Participant",
         {"integration", "timeline", "contract", "renewal"},
         {{"integration", E::other, 0},
          {"timeline", E::other, 0},
          {"contract", E::other, 0},
          {"renewal", E::other, 0}},
         {"Ask them to elaborate on integration", "Clarify their timeline",
          "Ask them to elaborate on contract"}},
        // Names in lower case: a participant the system knows, and what WordNet knows only as a
        // name. "acme" is an ordinary word to WordNet (a peak): no organisation it knows.
        {"dana from acme in paris",
         std::nullopt,
         {"acme"},
         {{"Dana", E::person, 0}, {"paris", E::place, 0}, {"acme", E::other, 0}},
         {"Ask them to elaborate on acme"}},
        {"we met dana and the folks from greenpeace in london",
         "Participant",
         {},
         {{"Dana", E::person, 0}, {"greenpeace", E::organization, 0}, {"london", E::place, 0}},
         {}},
    };
    // Each case checks the topics in order, the entities as an unordered set and the suggestions
    // in order, and then that no suggestion uses a conversational word.
    for (const auto& c : cases) {
        const Heard heard = hear(c.line, c.speaker);
        EXPECT_EQ(heard.topics, c.topics) << c.line << "\n" << listed(heard.topics);
        EXPECT_TRUE(sameEntities(heard.entities, c.entities)) << c.line;
        EXPECT_EQ(heard.suggestions, c.suggestions) << c.line << "\n" << listed(heard.suggestions);
        for (const auto& suggestion : heard.suggestions) {
            // Lower-casing before splitting catches a conversational word at the start of a
            // sentence, such as "Thanks".
            for (const auto& word : Text::words(Text::lowercased(suggestion))) {
                EXPECT_EQ(std::count(conversationalWords.begin(), conversationalWords.end(), word),
                          0)
                    << suggestion;
            }
        }
    }
}

// The memory's summary reads the whole call: its three topics are what the call was about.
TEST_F(SpokenTextTest, TheSummaryOfARecordedCallNamesWhatItWasAbout) {
    // The six recorded lines in call order, the seller's as "You" and the buyer's as
    // "Participant". The summary reads their joined text with limit 3. Its expected topics differ
    // from the first topics of the single lines. Roles come out empty; no speaker here is more
    // than a label.
    const std::vector<ConversationSegment> call = {
        said(seller1, "You"), said(seller2, "You"),        said(buyer1, "Participant"),
        said(seller3, "You"), said(buyer2, "Participant"), said(seller4, "You")};
    const auto summary = extractor.extractFromSegment(joinedSegmentTexts(call), call, 3);

    EXPECT_EQ(namesOf(summary.topics),
              (std::vector<std::string>{"competitor", "approval", "contract"}));
    EXPECT_EQ(summary.conversationType, "discovery");  // "need" is a discovery phrase
    EXPECT_TRUE(summary.participantRoles.empty());
}

}  // namespace
}  // namespace velko::topics
