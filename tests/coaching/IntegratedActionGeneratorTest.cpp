/*
 * Checks that the integrated action generator turns a conversation's segments into exactly three
 * contextual actions once enough has been said, and into none before that. The fixture joins the
 * CoachingFixture's gatherer and engines to an objection integration manager, which is fed from a
 * published objection value on the same loop, and hands all three to the generator. Each test
 * first sets the stage, topics or engine replies on the fixture. It then calls
 * generateIntegratedActions, or one of the stage functions the pipeline is built from (the rule
 * stage, the stage texts, the topic enhancement), and checks the resulting texts, icons, types and
 * log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/stages/ObjectionIntegrationManager.h"
#include "coaching/ActionRules.h"
#include "coaching/CoachingFixture.h"
#include "coaching/IntegratedActionGenerator.h"
#include "coaching/SegmentText.h"
#include "coaching/TopicActionEnhancement.h"
#include "platform/text/Text.h"
#include "support/TopicRecords.h"

namespace velko::test {
namespace {

using namespace velko::coaching;
using namespace std::chrono_literals;
using Type = ContextualAction::ActionType;

class IntegratedActionGeneratorTest : public CoachingFixture, public ::testing::Test {
protected:
    // The hook counts stage detections, so a test can tell whether the stage step ran detection
    // again or reused the context already gathered.
    IntegratedActionGeneratorTest() {
        // Nothing resets the count within a test; TopicsPeopleAndStageMakeTheThree expects it to
        // read exactly one after one generation.
        engines.duringStageDetection = [this] { ++stageCalls; };
    }

    NotificationCenter notifications;
    // The published value starts empty and is bound to the fixture's loop, which the
    // CoachingFixture base has already built by this point.
    Published<std::optional<DetectedObjection>> announced{std::nullopt, loop};
    stages::ObjectionIntegrationManager objections{{loop, notifications, announced}};
    // Members are built in declaration order after the base classes, so loop, notifications,
    // announced and objections all exist before the generator takes them; moving this line above
    // them would hand it an unbuilt manager.
    IntegratedActionGenerator generator{gatherer, engines, objections};
    // Raised only by the detection hook set in the constructor.
    std::atomic<int> stageCalls{0};
};

TEST_F(IntegratedActionGeneratorTest, TheGateWaitsForMoreThanFourWordsOrALabelledSpeaker) {
    struct Case {
        const char* name;
        std::vector<Said> said;
        bool answered;
    };
    // The gate passes when any speaker is labelled, "unknown" included, or when the words across
    // all segments number more than four: four words split over two segments fail and five pass.
    // Words come from splitting on single spaces, so "a  b  c" yields a, empty, b, empty, c, which
    // is five pieces, and passes although it shows only three words.
    const Case cases[] = {
        {"one unlabelled word", {{std::nullopt, "Hi"}}, false},
        {"one labelled word", {{"Ann", "Hi"}}, true},
        {"one word by nobody known", {{"unknown", "Hi"}}, true},
        {"four unlabelled words", {{std::nullopt, "one two"}, {std::nullopt, "three four"}}, false},
        {"five unlabelled words",
         {{std::nullopt, "one two three"}, {std::nullopt, "four five"}},
         true},
        {"empty pieces count", {{std::nullopt, "a  b  c"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log per case makes the waiting-line check see only this case's output, and
        // moving the clock on means no two cases run at the same instant.
        log.clear();
        loop.advance(10s);
        const auto actions = generator.generateIntegratedActions(conversation(c.said));
        // Passing the gate yields three actions in every case here, and failing it yields none.
        EXPECT_EQ(actions.size(), c.answered ? 3U : 0U);
        EXPECT_EQ(log.contains("🎯 [ACTION PIPELINE] Waiting for more conversation content to "
                               "generate relevant actions"),
                  !c.answered);
    }
    log.clear();
    // An empty segment list returns nothing and logs nothing, not even the waiting line, so it is
    // turned away before the gate is reached.
    EXPECT_TRUE(generator.generateIntegratedActions({}).empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(IntegratedActionGeneratorTest, TheQualityCheckIsLoggedSegmentBySegment) {
    // The quality check counts 2 words from "Hello there" plus 1 from the unbroken 120-character
    // run, 3 in all, and counts only the labelled speaker, so the nil one adds none.
    generator.generateIntegratedActions(
        conversation({{"Ann", "Hello there"}, {std::nullopt, std::string(120, 'z')}}));
    EXPECT_TRUE(log.contains("🎯 [INTEGRATED ACTION PIPELINE] Quality check: 3 words, 1 speakers"));
    EXPECT_TRUE(log.contains("🎯 [INTEGRATED ACTION PIPELINE] Speakers found: [\"Ann\"]"));
    EXPECT_TRUE(log.contains("🎯 [ACTION PIPELINE DEBUG] Segment details:"));
    // Each segment's text is cut to its first 100 characters and "..." follows every text, even
    // one shorter than the cut, as "Hello there..." shows.
    EXPECT_TRUE(log.contains("   [0] Speaker: 'Ann' Words: 2 Text: 'Hello there...'"));
    EXPECT_TRUE(
        log.contains("   [1] Speaker: 'nil' Words: 1 Text: '" + std::string(100, 'z') + "...'"));
    EXPECT_TRUE(log.contains(
        "🎯 [INTEGRATED ACTION PIPELINE] Generating contextual actions from 2 conversation "
        "segments"));
}

TEST_F(IntegratedActionGeneratorTest, WithNothingToGoOnTheRuleStageFallsBack) {
    // The one segment is unlabelled and the rule stage is given no topics, participants or
    // entities.
    const auto segments = conversation({{std::nullopt, "so that is how it goes"}});
    // With nothing to work from, the rule stage answers with three fixed texts, and the first of
    // them is a 💬 suggestion.
    const auto picked = generateEntityActions({}, {}, {}, segments);
    ASSERT_EQ(picked.size(), 3U);
    EXPECT_EQ(textsOf(picked), (std::vector<std::string>{"Continue the conversation naturally",
                                                         "What should we discuss next?",
                                                         "Continue this conversation"}));
    EXPECT_EQ(picked[0].icon, "💬");
    EXPECT_EQ(picked[0].type, Type::suggestion);
}

TEST_F(IntegratedActionGeneratorTest, EveryStageHasItsSuggestion) {
    struct Case {
        ConversationStage stage;
        std::string conversation;
        std::string text;
    };
    // clang-format off
    const Case cases[] = {
        {ConversationStage::introduction,      "my name is ann",  "Learn more about Ann's background"},
        {ConversationStage::introduction,      "hello",           "Establish the purpose of this conversation"},
        {ConversationStage::discovery,         "our challenges",  "Explore Ann's specific challenges"},
        {ConversationStage::discovery,         "a problem",       "Explore Ann's specific challenges"},
        {ConversationStage::discovery,         "all good",        "Understand Ann's current situation"},
        {ConversationStage::presentation,      "",                "Show how this addresses Ann's needs"},
        {ConversationStage::objectionHandling, "",                "Address Ann's specific concerns"},
        {ConversationStage::closing,           "",                "Clarify next steps with Ann"},
        {ConversationStage::followUp,          "",                "Schedule follow-up with Ann"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // stageActionText picks its text by stage and, for introduction and discovery, by phrases
        // in the lowercase text: "my name is" gives the background text, "challenges" or "problem"
        // the challenges text, and anything else the stage's other text. The later stages are
        // checked only with empty text.
        EXPECT_EQ(stageActionText(c.stage, Addressee::called("Ann"), c.conversation), c.text);
    }
}

TEST_F(IntegratedActionGeneratorTest, TheStageSuggestionGoesInFrontAddressingAParticipant) {
    // In discovery the capitalised "Problem" still selects the challenges text, so along this path
    // the match does not depend on case, and the text is addressed to Priya, the labelled speaker.
    setStage(ConversationStage::discovery);
    const auto segments = conversation({{"Priya", "We have a Problem with onboarding"}});
    // The stage's 🔍 suggestion is placed before the single given question, which makes two
    // actions.
    const auto withStage = generator.applyStageSpecificCoaching(
        {newAction("❓", "Ask Priya about onboarding", Type::question)}, segments);
    ASSERT_EQ(withStage.size(), 2U);
    EXPECT_EQ(withStage[0].text, "Explore Priya's specific challenges");
    EXPECT_EQ(withStage[0].icon, "🔍");
    EXPECT_EQ(withStage[0].type, Type::suggestion);

    // A question not yet taken goes before it in the pick: the filler question here.
    EXPECT_EQ(textsOf(generator.generateIntegratedActions(segments)),
              (std::vector<std::string>{"What should we discuss next?",
                                        "Explore Priya's specific challenges",
                                        "Continue the conversation naturally"}));
}

// The app's speakers are "You" and "Participant" until someone is named; the segments come as
// the memory weighs them, newest first here.
TEST_F(IntegratedActionGeneratorTest, EveryActionNamesTheOtherPartyNeverALabel) {
    setStage(ConversationStage::discovery);
    setTopics({{"onboarding", 0.9F}});
    struct Case {
        std::vector<Said> said;  // newest first
        std::string possessive;
    };
    // The durations grow down each list to match newest first. The labels You, Participant and
    // SPEAKER are passed over, and the latest remaining speaker gives the possessive: Dana when
    // named, Lee over the older Dana in the last case, and "their" when only labels spoke.
    const Case cases[] = {
        {{{"You", "How long does onboarding take, any problem there?", 5s},
          {"Participant", "The problem is onboarding, it takes weeks", 20s}},
         "their"},
        {{{"You", "How long does onboarding take, any problem there?", 5s},
          {"Dana", "The problem is onboarding, it takes weeks", 20s}},
         "Dana's"},
        {{{"You", "Is onboarding the problem for your team?", 5s}}, "their"},
        {{{"SPEAKER", "The problem is onboarding", 5s},
          {"Lee", "Onboarding again", 30s},
          {"Dana", "Onboarding is slow", 60s}},
         "Lee's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.possessive);
        const auto actions = generator.generateIntegratedActions(conversation(c.said));
        const auto texts = textsOf(actions);
        const std::string explore = "Explore " + c.possessive + " specific challenges";
        EXPECT_NE(std::find(texts.begin(), texts.end(), explore), texts.end())
            << testing::PrintToString(texts);
        // The check is a case-sensitive substring search, so a text holding a label anywhere, even
        // inside a word such as "Your", fails the case.
        for (const auto& text : texts) {
            for (const char* label : {"You", "Participant", "SPEAKER"}) {
                EXPECT_EQ(text.find(label), std::string::npos) << text;
            }
        }
    }
}

// The kinds (icon and type) the rule stage keeps and the final pick shows, in order.
std::string kindsOf(const std::vector<ContextualAction>& actions) {
    std::vector<std::string> kinds;
    // The icon and the type name are joined with nothing between them, as in "💬suggestion", and
    // the kinds are then joined with single spaces.
    for (const auto& action : actions) kinds.push_back(action.icon + actionTypeName(action.type));
    return Text::joined(kinds, " ");
}

// Calls where nobody is named, as the app labels them and the memory orders them (newest first).
// Every conversation says "them", which must not make an action relevant where "they" did not.
// The kinds are those picked before "they" gave way to "them"/"their".
TEST_F(IntegratedActionGeneratorTest, NobodyNamedPicksTheSameKindsOfActionAsBefore) {
    struct Case {
        const char* name;
        ConversationStage stage;
        std::vector<std::string> topics;
        std::vector<Said> said;  // newest first
        std::string ruleKinds;
        std::string pickedKinds;
    };
    const Case cases[] = {
        {"an api nobody elaborates on",
         ConversationStage::discovery,
         {"api"},
         {{"You", "So tell me about the api", 5s},
          {"Participant", "The api sends them data every night", 20s}},
         "💬suggestion 💭question 🔄suggestion",
         "💭question 🔍suggestion 💬suggestion"},
        {"support offered to them",
         ConversationStage::discovery,
         {"api", "onboarding"},
         {{"Participant", "We support the api and help them with onboarding", 5s},
          {"You", "How do you run onboarding for them?", 30s}},
         "🤝question 💭question 🔄suggestion",
         "🤝question 🔍suggestion 💭question"},
        {"connect them internationally",
         ConversationStage::presentation,
         {"send"},
         {{"You", "Can we send them the contract?", 5s},
          {"Participant", "We connect teams across international offices and send them reports",
           40s}},
         "💭question 🔄suggestion 📝suggestion",
         "💭question 📊suggestion 🔄suggestion"},
        {"an introduction with a company",
         ConversationStage::introduction,
         {"logistics"},
         {{"Participant", "I'm the lead for logistics at our company", 5s},
          {"You", "My name is Sam, tell them hello", 30s}},
         "🏢question 💭question 🔄suggestion",
         "🏢question 👋suggestion 💭question"},
        {"a long close",
         ConversationStage::closing,
         {"pricing", "timeline"},
         {{"You", "We can partner with them on the timeline together. " + std::string(120, 'x'),
           5s},
          {"Participant",
           "The pricing works for them but the timeline is tight, " +
               Text::joined(std::vector<std::string>(100, "really"), " "),
           60s}},
         "💼question ➡️suggestion 💭question",
         "💼question 🤝suggestion ➡️suggestion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stage and topics are set per case on the shared fixture, so each case replaces the
        // previous one's values before generating.
        setStage(c.stage);
        std::vector<std::pair<std::string, float>> topics;
        // Every topic reaches the topic engine at confidence 0.9.
        for (const auto& topic : c.topics) topics.emplace_back(topic, 0.9F);
        setTopics(topics);
        const auto segments = conversation(c.said);
        std::vector<TopicImportance> importance;
        // The importance of 9.0 matches the score the pipeline logs for a topic at 0.9, as "api
        // (score: 9.0)" shows in TopicsPeopleAndStageMakeTheThree, so the rule stage here sees
        // what the pipeline's own call would see.
        for (const auto& topic : c.topics) importance.push_back({topic, 9.0});
        // The rule stage gets the segments in time order, with the participants found in them and
        // no entities; the full pipeline below is handed them newest first and orders them itself,
        // as TheFollowUpReadsTheSegmentSaidLastWhateverItsRank shows.
        const auto rule =
            generateEntityActions(importance, participantsOf(segments), {}, inTimeOrder(segments));
        const auto picked = generator.generateIntegratedActions(segments);
        // In every case the second pick is a suggestion kind that the rule stage did not make, and
        // one rule kind drops out of the three.
        EXPECT_EQ(kindsOf(rule), c.ruleKinds);
        EXPECT_EQ(kindsOf(picked), c.pickedKinds);
    }
}

TEST_F(IntegratedActionGeneratorTest, TheFollowUpReadsTheSegmentSaidLastWhateverItsRank) {
    setStage(ConversationStage::discovery);
    // Handed newest first, as the memory ranks them: the question is the latest said.
    const auto segments = conversation({{"Dana", "Can you send a response on pricing?", 5s},
                                        {"Dana", "We work for a large firm in Leeds", 40s}});
    const auto texts = textsOf(generator.generateIntegratedActions(segments));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Provide a thoughtful response"), texts.end())
        << testing::PrintToString(texts);
}

TEST_F(IntegratedActionGeneratorTest, AnUnknownSpeakerIsTheyAndGetsNoFollowUps) {
    setStage(ConversationStage::discovery);
    // The line names an organization and a person, but its speaker is only "unknown".
    const auto segments = conversation(
        {{"unknown", "The problem is our organization needs help with Omar's rollout"}});
    // "unknown" yields no participants, so the stage text below reads "their" and no organisation
    // follow-up appears, neither by its text nor by the 🏢 icon.
    EXPECT_TRUE(participantsOf(segments).empty());
    const auto actions = generator.generateIntegratedActions(segments);
    EXPECT_EQ(actions.size(), 3U);
    EXPECT_EQ(actions[1].text, "Explore their specific challenges");
    for (const auto& action : actions) {
        EXPECT_NE(action.text, "Learn about their organization");
        EXPECT_NE(action.icon, "🏢");
    }

    // A named person gets the follow-ups all the same.
    engines.ruleExtraction.set({{}, {test::entityRecord("Omar", EntityType::person, 0.9F)}, 0.8F});
    const auto withPerson =
        generateEntityActions({}, {}, engines.ruleExtraction.get().entities, segments);
    EXPECT_EQ(textsOf(withPerson),
              (std::vector<std::string>{"Ask Omar to elaborate on their perspective",
                                        "Learn about Omar's organization",
                                        "What should we discuss next?"}));
}

TEST_F(IntegratedActionGeneratorTest, TopicsPeopleAndStageMakeTheThree) {
    // The extraction engine is scripted with two business topics at 0.9 and 0.8 and one person,
    // Dana.
    engines.ruleExtraction.set({{test::topicRecord("api", 0.9F, "business"),
                                 test::topicRecord("integration", 0.8F, "business")},
                                {test::entityRecord("Dana", EntityType::person, 0.9F)},
                                0.8F});
    setStage(ConversationStage::presentation);
    const auto segments = conversation(
        {{"Dana", "Hi, I'm Dana from Northwind. My company builds logistics software."},
         {"Alex", "Great to meet you Dana. How do you use the api today?"},
         {"Dana",
          "We connect our warehouse systems through the api, but the integration costs "
          "too much time."}});

    const auto actions = generator.generateIntegratedActions(segments);

    // The top topic with the named person comes first, the presentation stage's suggestion second,
    // and a bridging text for Dana third.
    EXPECT_EQ(textsOf(actions), (std::vector<std::string>{
                                    "Ask Dana to elaborate on api",
                                    "Show how this addresses Dana's needs",
                                    "Discuss bridging opportunities with Dana",
                                }));
    EXPECT_EQ(actions[1].icon, "📊");
    // Topic scores are logged at ten times the extraction confidence: 0.9 shows as 9.0 and 0.8 as
    // 8.0.
    EXPECT_TRUE(
        log.contains("🎯 [INTEGRATED ACTION PIPELINE] Extracted important topics: "
                     "[\"api (score: 9.0)\", \"integration (score: 8.0)\"]"));
    EXPECT_TRUE(
        log.contains("🔍 [INTEGRATED ACTION PIPELINE] Extracted entities: [\"Dana (person)\"]"));
    EXPECT_TRUE(log.contains("🔍 [PRIORITY 4 DEBUG] Generating actions with 1 entities"));
    for (const auto* step :
         {"TopicAwareCoachingEngine", "ObjectionIntegrationManager", "StageSpecificCoaching"}) {
        EXPECT_TRUE(log.contains(std::string("🎯 [INTEGRATION] Applied ") + step + " enhancement"));
    }
    EXPECT_TRUE(log.contains("🎯 [INTEGRATED ACTION PIPELINE] Generated 3 enhanced actions"));
    // The stage step reuses the context the generation gathered.
    EXPECT_EQ(stageCalls, 1);
    EXPECT_EQ(log.count("🚀 [ENHANCED CONTEXT CACHE] Using cached enhanced context"), 1U);
}

TEST_F(IntegratedActionGeneratorTest, TopicSuggestionsGoInFrontSecondFirst) {
    std::vector<TopicCoachingSuggestion> suggestions;
    // Each row holds the suggestion kind, its topic action type, and the icon and action type
    // expected on the result; the icon is also put into the text, so the output order can be read
    // off the texts.
    const std::tuple<TopicCoachingSuggestionType, TopicActionType, const char*, Type> rows[] = {
        {TopicCoachingSuggestionType::topicSpecific, TopicActionType::introduce, "🏷️",
         Type::question},
        {TopicCoachingSuggestionType::entityBased, TopicActionType::followUp, "👤", Type::followUp},
        {TopicCoachingSuggestionType::evolutionBased, TopicActionType::develop, "📈",
         Type::suggestion},
    };
    for (const auto& [kind, action, icon, type] : rows) {
        TopicCoachingSuggestion suggestion;
        suggestion.suggestionText = std::string("from ") + icon;
        suggestion.suggestionType = kind;
        suggestion.actionType = action;
        suggestions.push_back(suggestion);
    }
    // The scripted engine returns these three suggestions in this order.
    engines.coachingSuggestions.set(suggestions);
    std::vector<ContextualAction> given;
    for (const auto* text : {"a", "b", "c", "d"}) {
        given.push_back(newAction("•", text, Type::suggestion));
    }

    // Four given actions plus the suggestions come back as five: the second suggestion leads, the
    // first follows, the third is not used, and "d" is left out.
    const auto enhanced = enhanceActionsWithTopics(engines, given, "the conversation");

    EXPECT_EQ(textsOf(enhanced),
              (std::vector<std::string>{"from 👤", "from 🏷️", "a", "b", "c"}));
    EXPECT_EQ(enhanced[0].icon, "👤");
    EXPECT_EQ(enhanced[0].type, Type::followUp);
    EXPECT_EQ(enhanced[1].icon, "🏷️");
    EXPECT_EQ(enhanced[1].type, Type::question);
    // The engine was asked once, with exactly the conversation text passed in.
    EXPECT_EQ(engines.coachingTexts.get(), std::vector<std::string>{"the conversation"});
}

TEST_F(IntegratedActionGeneratorTest, EveryTopicActionTypeBecomesAnActionType) {
    // clang-format off
    const std::pair<TopicActionType, Type> cases[] = {
        {TopicActionType::introduce, Type::question},   {TopicActionType::explore, Type::question},
        {TopicActionType::develop, Type::suggestion},   {TopicActionType::synthesize, Type::suggestion},
        {TopicActionType::address, Type::suggestion},   {TopicActionType::clarify, Type::suggestion},
        {TopicActionType::followUp, Type::followUp},
    };
    // clang-format on
    for (const auto& [topicType, type] : cases) {
        // Each case scripts a single suggestion and passes no actions, so the first result is the
        // suggestion itself. Its type shows the mapping: introduce and explore become questions,
        // followUp stays followUp, and the other four become suggestions.
        TopicCoachingSuggestion suggestion;
        suggestion.suggestionText = "x";
        suggestion.actionType = topicType;
        engines.coachingSuggestions.set({suggestion});
        EXPECT_EQ(enhanceActionsWithTopics(engines, {}, "").at(0).type, type);
    }
}

TEST_F(IntegratedActionGeneratorTest, AFailingTopicEngineLeavesTheActionsAsTheyWere) {
    // With the engine scripted to fail, enhanceActionsWithTopics returns its input unchanged and
    // logs the failure's message.
    engines.coachingFailure.set("topic model unavailable");
    const std::vector<ContextualAction> given{newAction("❓", "Ask Ann", Type::question)};
    EXPECT_EQ(enhanceActionsWithTopics(engines, given, "text"), given);
    EXPECT_TRUE(log.contains(
        "⚠️ [TOPIC COACHING] Failed to enhance actions with topics: topic model unavailable"));

    // The generation still answers with three.
    EXPECT_EQ(generator.generateIntegratedActions(conversation({{"Ann", "Hello"}})).size(), 3U);
}

TEST_F(IntegratedActionGeneratorTest, ARecentObjectionBecomesAnAction) {
    // An objection is turned into an action only with detection switched on and with the objection
    // listed among the recent ones.
    objections.isObjectionDetectionActive.set(true);
    DetectedObjection price;
    price.type = ObjectionType::price;
    // Stamping the objection with the loop's current wall time makes it as recent as it can be.
    price.timestamp = loop.clock().wallNow();
    objections.recentObjections.set({price});
    const auto actions =
        generator.generateIntegratedActions(conversation({{"Ann", "That is too expensive"}}));
    ASSERT_EQ(actions.size(), 3U);
    EXPECT_EQ(actions[1].text, "Understand Ann's current situation");  // the stage's suggestion
    // The objection action takes third place, after the stage's suggestion, with the 💰 icon for a
    // price objection.
    EXPECT_EQ(actions[2].text, "Address Price/Budget objection");
    EXPECT_EQ(actions[2].icon, "💰");
}

}  // namespace
}  // namespace velko::test
