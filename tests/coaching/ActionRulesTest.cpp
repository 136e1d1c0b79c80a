/*
 * Checks the rules that turn a conversation into contextual actions: how an action is identified
 * and ranked, which icon, text and type each rule picks, and whom the text addresses. The rules
 * cover speakers, participants, definitions, persons, follow-ups and stages. The fixture's
 * conversation helper builds labelled segments, and an Addressee names the other party or no one.
 * expectAction compares an optional result with an optional expectation. Later cases chain the
 * rules through topicActions, and the last test checks isRelevant, which decides whether an action
 * speaks to the lower-cased conversation and its segments.
 */
#include <gtest/gtest.h>

#include <functional>

#include "coaching/ActionRules.h"
#include "coaching/CoachingFixture.h"
#include "coaching/IntegratedActionGenerator.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"

namespace velko::test {
namespace {

using namespace velko::coaching;
using Type = ContextualAction::ActionType;

// The three fields of a ContextualAction the rule tests compare; the id is left out because each
// new action gets a fresh one.
struct Expected {
    std::string icon;
    std::string text;
    Type type;
};

// Fails at once when one side is empty and the other is not, so the fields are read only when both
// exist.
void expectAction(const std::optional<ContextualAction>& action,
                  const std::optional<Expected>& expected) {
    ASSERT_EQ(action.has_value(), expected.has_value());
    if (!expected) return;
    EXPECT_EQ(action->text, expected->text);
    EXPECT_EQ(action->icon, expected->icon);
    EXPECT_EQ(action->type, expected->type);
}

// CoachingFixture supplies conversation(), which turns said lines into segments; dana is the named
// addressee most cases use.
class ActionRulesTest : public CoachingFixture, public ::testing::Test {
protected:
    const Addressee dana = Addressee::called("Dana");
};

TEST_F(ActionRulesTest, AnActionIsItsIdAndItsTypeRanksByTheFixedTable) {
    // Same icon, text and type, yet a and b differ: equality goes by id, which a copy shares.
    const auto a = newAction("💬", "Ask about pricing", Type::question);
    const auto b = newAction("💬", "Ask about pricing", Type::question);
    const auto copy = a;
    EXPECT_NE(a, b);
    EXPECT_EQ(a, copy);
    // The id is a valid UUID written in upper case.
    EXPECT_TRUE(Uuid::isValid(a.id));
    EXPECT_EQ(a.id, Text::uppercased(a.id));

    // clang-format off
    const std::pair<Type, int> priorities[] = {
        {Type::question, 8},          {Type::suggestion, 6},      {Type::followUp, 4},
        {Type::definition, 10},       {Type::insight, 9},         {Type::rapport, 7},
        {Type::demonstration, 8},     {Type::clarification, 8},   {Type::benefit, 7},
        {Type::pricing, 6},           {Type::objectionHandling, 9}, {Type::nextSteps, 8},
        {Type::elaboration, 5},       {Type::momentum, 8},        {Type::reassurance, 7},
        {Type::deepDive, 6},          {Type::valueProposition, 8}, {Type::stakeholderMapping, 6},
        {Type::needBuilding, 7},      {Type::urgencyBuilding, 6}, {Type::socialProof, 7},
        {Type::connection, 5},        {Type::exploration, 4},
    };
    // clang-format on
    for (const auto& [type, priority] : priorities) {
        // actionTypeName gives the enum's own spelling, as the last check shows, so a failing row
        // names its type.
        SCOPED_TRACE(actionTypeName(type));
        // displayPriority follows this table: definition ranks highest at 10, and followUp and
        // exploration lowest at 4.
        EXPECT_EQ(displayPriority(type), priority);
    }
    EXPECT_EQ(actionTypeName(Type::objectionHandling), "objectionHandling");
}

TEST_F(ActionRulesTest, TheSpeakerRuleReadsHowTheSpeakerTalked) {
    // clang-format off
    const std::pair<std::string, Expected> cases[] = {
        {"My name is Dana and my company sells tools", {"🏢", "Ask about Dana's role at Pricing", Type::question}},
        {"I'm Dana, nice to meet you",                 {"👋", "Learn more about Dana's background", Type::question}},
        {"Our network team owns it",                   {"💼", "Explore Dana's current pricing initiatives", Type::question}},
        {"We can support you there",                   {"🤝", "Understand how Dana provides pricing guidance", Type::question}},
        {"Let's partner on this",                      {"⚡", "Discuss collaboration opportunities with Dana", Type::suggestion}},
        {"Sounds good",                                {"💭", "Ask Dana to elaborate on pricing", Type::question}},
    };
    // clang-format on
    for (const auto& [said, expected] : cases) {
        SCOPED_TRACE(said);
        // The topic keeps its case in the role text, Pricing, but is lower-cased in the other
        // texts, pricing; Send behaves the same way in the addressee test below.
        expectAction(generatePersonActions("Pricing", dana, said), expected);
    }
    // A pattern topic is said in words.
    expectAction(generatePersonActions("team_dynamics", dana, "sounds good"),
                 Expected{"💭", "Ask Dana to elaborate on team dynamics", Type::question});
}

TEST_F(ActionRulesTest, TheParticipantRuleReadsTheWholeConversation) {
    // clang-format off
    const std::pair<std::string, std::optional<Expected>> cases[] = {
        {"We connect startups",        Expected{"🌉", "Discuss bridging opportunities with Dana", Type::suggestion}},
        {"A Startup in Berlin",        Expected{"🚀", "Explore Dana's innovation ecosystem", Type::question}},
        {"We sell International",      Expected{"🌍", "Learn about Dana's global initiatives", Type::question}},
        {"Just a regular call",        std::nullopt},
    };
    // clang-format on
    for (const auto& [conversation, expected] : cases) {
        SCOPED_TRACE(conversation);
        // The conversation is read without regard to case: Startup still matches and International
        // leads to the global action, We connect startups takes the connect action over the
        // startup one, and a call with none of the words gives nothing.
        expectAction(generateOrganizationActions(dana, conversation), expected);
    }
}

TEST_F(ActionRulesTest, ADefinitionIsOfferedForATechnicalTermNobodyAskedAbout) {
    // clang-format off
    const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
        {"api",        "we use the api daily",          "Clarify what api means in this context"},
        {"API",        "we use the api daily",          "Clarify what API means in this context"},
        {"blockchain", "so what is blockchain anyway",  std::nullopt},
        {"blockchain", "so what is a blockchain",       "Clarify what blockchain means in this context"},
        {"pricing",    "the pricing is fine",           std::nullopt},
    };
    // clang-format on
    for (const auto& [topic, conversation, text] : cases) {
        SCOPED_TRACE(topic + " / " + conversation);
        // The text keeps the topic's case while the term lookup ignores it; the direct question
        // what is blockchain suppresses the offer, but what is a blockchain does not, and pricing
        // gets no definition at all.
        const auto action = definitionAction(topic, conversation);
        ASSERT_EQ(action.has_value(), text.has_value());
        if (text) {
            EXPECT_EQ(action->text, *text);
            EXPECT_EQ(action->icon, "📖");
            EXPECT_EQ(action->type, Type::definition);
        }
    }
}

TEST_F(ActionRulesTest, TopicActionsComeFromTheLatestMentionTheParticipantAndTheTerm) {
    const auto segments = conversation({{"Dana", "We use the API a lot"},
                                        {std::nullopt, "the api needs to connect our tools"},
                                        {"Ben", "Right"}});
    // Matching ignores case, and the latest mention, the unlabelled segment 1, wins over Dana's
    // earlier one.
    const auto latest = findLatestSegmentMentioning("Api", segments);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->id, segments[1].id);
    EXPECT_FALSE(findLatestSegmentMentioning("pricing", segments));

    // Three actions in order: the person action for the latest mention, addressed to them because
    // that segment has no label; the participant action, from connect in the conversation and
    // addressed to Dana; and the api definition.
    const auto actions = topicActions("api", dana, segments);
    ASSERT_EQ(actions.size(), 3U);
    EXPECT_EQ(actions[0].text, "Ask them to elaborate on api");  // an unlabelled segment
    EXPECT_EQ(actions[1].text, "Discuss bridging opportunities with Dana");
    EXPECT_EQ(actions[2].text, "Clarify what api means in this context");

    // pricing, never mentioned, with no addressee, yields no actions.
    EXPECT_EQ(topicActions("pricing", std::nullopt, segments).size(), 0U);
}

// Every text that names the other party reads as English whether or not anyone is named.
TEST_F(ActionRulesTest, EveryAddresseeTemplateReadsWithANameAndWithNobodyNamed) {
    using Make = std::function<std::string(const Addressee&)>;
    // Each maker fixes its input and leaves only the addressee open, so every row runs once with
    // Dana and once with nobody named.
    const auto speaker = [](std::string said) -> Make {
        return
            [said](const Addressee& who) { return generatePersonActions("Send", who, said).text; };
    };
    const auto participant = [](std::string conversation) -> Make {
        return [conversation](const Addressee& who) {
            // value() relies on the given word matching one of the participant rules, as each
            // participant row's word does.
            return generateOrganizationActions(who, conversation).value().text;
        };
    };
    const auto followUp = [this](std::string last) -> Make {
        return [this, last](const Addressee& who) {
            // A one-segment conversation makes its only line the last segment, which picks the
            // follow-up rule; front() takes the first action.
            return followUpActions(who, conversation({{"Participant", last}})).front().text;
        };
    };
    const auto stage = [](ConversationStage which, std::string conversation) -> Make {
        return [which, conversation](const Addressee& who) {
            // For discovery the conversation decides: a problem leads to challenges, anything else
            // to the current situation.
            return stageActionText(which, who, conversation);
        };
    };
    const auto nextSteps = [this](const Addressee& who) {
        // 101 words joined by single spaces make 101 pieces, past the 100 needed for next steps,
        // and back() takes that action from the end of the list.
        const auto words = Text::joined(std::vector<std::string>(101, "so"), " ");
        return followUpActions(who, conversation({{"Participant", words}})).back().text;
    };
    using Stage = ConversationStage;
    // clang-format off
    const std::tuple<Make, std::string, std::string> cases[] = {
        {speaker("my name is Kim, my company"), "Ask about Dana's role at Send",              "Ask about their role at Send"},
        {speaker("i'm Kim"),                    "Learn more about Dana's background",         "Learn more about their background"},
        {speaker("our project"),                "Explore Dana's current send initiatives",    "Explore their current send initiatives"},
        {speaker("we help"),                    "Understand how Dana provides send guidance", "Understand how they provide send guidance"},
        {speaker("together"),                   "Discuss collaboration opportunities with Dana", "Discuss collaboration opportunities with them"},
        {speaker("fine"),                       "Ask Dana to elaborate on send",              "Ask them to elaborate on send"},
        {participant("connect"),                "Discuss bridging opportunities with Dana",   "Discuss bridging opportunities with them"},
        {participant("startup"),                "Explore Dana's innovation ecosystem",        "Explore their innovation ecosystem"},
        {participant("global"),                 "Learn about Dana's global initiatives",      "Learn about their global initiatives"},
        {followUp("my name is Kim"),            "Share your background with Dana",            "Share your background with them"},
        {followUp("our company"),               "Learn about Dana's organization",            "Learn about their organization"},
        {followUp("we need help"),              "Explore how you can collaborate with Dana",  "Explore how you can collaborate with them"},
        {nextSteps,                             "Discuss next steps with Dana",               "Discuss next steps with them"},
        {stage(Stage::introduction, "my name is kim"), "Learn more about Dana's background",  "Learn more about their background"},
        {stage(Stage::discovery, "a problem"),  "Explore Dana's specific challenges",         "Explore their specific challenges"},
        {stage(Stage::discovery, "all good"),   "Understand Dana's current situation",        "Understand their current situation"},
        {stage(Stage::presentation, ""),        "Show how this addresses Dana's needs",       "Show how this addresses their needs"},
        {stage(Stage::objectionHandling, ""),   "Address Dana's specific concerns",           "Address their specific concerns"},
        {stage(Stage::closing, ""),             "Clarify next steps with Dana",               "Clarify next steps with them"},
        {stage(Stage::followUp, ""),            "Schedule follow-up with Dana",               "Schedule follow-up with them"},
    };
    // clang-format on
    for (const auto& [make, named, nobody] : cases) {
        SCOPED_TRACE(named);
        EXPECT_EQ(make(dana), named);
        // With nobody named, Dana becomes them or their and the verb stays bare: they provide, not
        // they provides.
        EXPECT_EQ(make(Addressee::nobody()), nobody);
    }
}

// Who the rules address: a real name as it stands, else the pronouns; labels are never names.
TEST_F(ActionRulesTest, TheAddresseeIsTheOtherPartyOrNobodyNamed) {
    using namespace std::chrono_literals;
    const auto of = [this](const std::vector<Said>& said) {
        return Addressee::otherPartyOf(conversation(said));
    };
    // You is the user and Participant only a label, so neither counts as a named other party.
    EXPECT_EQ(of({{"You", "hi", 5s}, {"Participant", "hello", 9s}}), Addressee::nobody());
    EXPECT_EQ(of({{"You", "hi", 5s}, {"James", "hello", 9s}}), Addressee::called("James"));
    // The possessive appends 's even to a name that ends in s.
    EXPECT_EQ(Addressee::called("James").possessive, "James's");
    // doing conjugates the verb for a name and leaves it bare after they.
    EXPECT_EQ(Addressee::called("Dana").doing("provide"), "Dana provides");
    EXPECT_EQ(Addressee::nobody().doing("provide"), "they provide");

    // The speaker rule: the mention's own label, the other party for the user's words, nobody
    // for an unlabelled mention.
    const auto addressed = [this](const std::vector<Said>& said) {
        // No addressee is passed; front() is the person action for the latest mention of send.
        return topicActions("send", std::nullopt, conversation(said)).front().text;
    };
    // The mention's own label wins even though Dana spoke as well.
    EXPECT_EQ(addressed({{"Lee", "we send it", 5s}, {"Dana", "hi", 1s}}),
              "Ask Lee to elaborate on send");
    // The user's own words are addressed to the other party, Dana.
    EXPECT_EQ(addressed({{"You", "we send it", 5s}, {"Dana", "hi", 9s}}),
              "Ask Dana to elaborate on send");
    EXPECT_EQ(addressed({{"You", "we send it", 5s}, {"Participant", "hi", 9s}}),
              "Ask them to elaborate on send");
    // An unlabelled mention addresses nobody, even with Dana in the conversation.
    EXPECT_EQ(addressed({{std::nullopt, "we send it", 5s}, {"Dana", "hi", 9s}}),
              "Ask them to elaborate on send");
}

TEST_F(ActionRulesTest, APersonIsAskedAboutWhatTheySpokeOfMostUnlessItIsTheirName) {
    // Every topic gets the same importance, 8.0, so only mentions and list order decide.
    auto topics = [](std::vector<std::string> names) {
        std::vector<TopicImportance> made;
        for (auto& name : names) made.push_back({name, 8.0});
        return made;
    };
    struct Case {
        const char* name;
        std::vector<Said> said;
        std::vector<TopicImportance> topics;
        std::string action;
    };
    // Until Dana has spoken the first topic is taken as given; once Dana speaks, with the label
    // matched regardless of case, the most mentioned topic wins, any topic containing the name is
    // passed over and ties go to the earlier topic; with none left, the perspective question
    // follows.
    const Case cases[] = {
        {"silent: the first topic, even the name's",
         {{"Ben", "Hello"}},
         topics({"dana labs", "pricing"}),
         "Ask Dana about dana labs"},
        {"the most mentioned topic",
         {{"dana", "Onboarding and pricing"}, {"Dana", "onboarding again"}},
         topics({"pricing", "onboarding"}),
         "Ask Dana about onboarding"},
        {"the most mentioned is the name",
         {{"Dana", "dana labs, dana labs"}},
         topics({"dana labs", "onboarding", "pricing"}),
         "Ask Dana about onboarding"},
        {"mentions none",
         {{"Dana", "Hello"}},
         topics({"Dana", "pricing"}),
         "Ask Dana about pricing"},
        {"every topic is the name",
         {{"Dana", "Hello"}},
         topics({"dana", "Dana Labs"}),
         "Ask Dana to elaborate on their perspective"},
        {"no topics", {{"Ben", "Hello"}}, {}, "Ask Dana to elaborate on their perspective"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto action = personAction("Dana", c.topics, conversation(c.said));
        EXPECT_EQ(action.text, c.action);
        // The icon tells the two kinds apart: ❓ for a topic question, 💬 for the perspective one.
        EXPECT_EQ(action.icon, Text::contains(c.action, "perspective") ? "💬" : "❓");
        EXPECT_EQ(action.type, Type::question);
    }
}

TEST_F(ActionRulesTest, FollowUpsAnswerTheLastSegment) {
    // clang-format off
    const std::pair<std::string, std::optional<Expected>> cases[] = {
        {"My name is Sam, any questions?",  Expected{"👋", "Share your background with Dana", Type::suggestion}},
        {"I'm here for the firm",           Expected{"👋", "Share your background with Dana", Type::suggestion}},
        {"Our company is large",            Expected{"🏢", "Learn about Dana's organization", Type::question}},
        {"Can you send it over?",           Expected{"💬", "Provide a thoughtful response", Type::suggestion}},
        {"We need some help",               Expected{"🤝", "Explore how you can collaborate with Dana", Type::suggestion}},
        {"Fine",                            std::nullopt},
    };
    // clang-format on
    for (const auto& [last, expected] : cases) {
        SCOPED_TRACE(last);
        const auto actions =
            followUpActions(dana, conversation({{"Ben", "My company? Help!"}, {"Ann", last}}));
        // Each last line here yields at most one action: the introduction wins over the question
        // mark in the first row, and a plain question gets the unnamed thoughtful response.
        ASSERT_EQ(actions.size(), expected ? 1U : 0U);
        if (expected) expectAction(actions[0], expected);
    }
}

TEST_F(ActionRulesTest, NextStepsFollowOnlyBeyondOneHundredPieces) {
    auto words = [](int count) {
        std::vector<std::string> all(static_cast<std::size_t>(count), "word");
        return Text::joined(all, " ");
    };
    // The two segments join with one space: 50 + 50 words are 100 pieces.
    const auto hundred = followUpActions(dana, conversation({{"A", words(50)}, {"B", words(50)}}));
    // Exactly 100 pieces is not enough.
    EXPECT_TRUE(hundred.empty());
    // One more word makes 101 pieces and adds the single next-steps suggestion.
    const auto more = followUpActions(dana, conversation({{"A", words(50)}, {"B", words(51)}}));
    ASSERT_EQ(more.size(), 1U);
    expectAction(more[0], Expected{"➡️", "Discuss next steps with Dana", Type::suggestion});
    // Two spaces in a row make an empty piece, which counts.
    const auto doubled =
        followUpActions(dana, conversation({{"A", words(50) + " "}, {"B", words(50)}}));
    // The trailing space plus the joining space leave an empty piece, making 101.
    EXPECT_EQ(doubled.size(), 1U);
}

TEST_F(ActionRulesTest, TheRelevanceTestKeepsWhatSpeaksToTheConversation) {
    // A run of x with no words to share, so only its length can make an action relevant.
    const std::string x201(201, 'x');
    struct Case {
        const char* name;
        Expected action;
        std::string conversation;  // lower-cased
        std::optional<std::string> speaker;
        bool relevant;
    };
    const Case cases[] = {
        {"asks what next", {"💭", "What should we discuss next?", Type::followUp}, "", {}, true},
        {"suggests", {"💭", "Suggest a break", Type::followUp}, "", {}, true},
        {"names a speaker", {"❓", "Ask Dana about it", Type::followUp}, "", "DANA", true},
        {"names the unknown speaker",
         {"❓", "Ask unknown things", Type::followUp},
         "",
         "unknown",
         true},
        {"an empty label names nobody", {"❓", "Zebra crossing", Type::followUp}, "", "", false},
        {"shares a word",
         {"💼", "Explore their roadmap", Type::followUp},
         "our roadmap is",
         {},
         true},
        {"stop and action words are not shared",
         {"💼", "Discuss about their would-be", Type::followUp},
         "discuss about their",
         {},
         false},
        {"the pronouns for nobody named are not shared",
         {"💭", "Ask them about their plans, they say", Type::followUp},
         "we send them what they want for their team",
         "Participant",
         false},
        {"api definition without its words",
         {"📖", "Clarify what api means in this context", Type::definition},
         "we use the api",
         {},
         false},
        {"api definition with one of its words",
         {"📖", "Clarify what api means in this context", Type::definition},
         "the api context matters",
         {},
         true},
        {"automation definition",
         {"📖", "Clarify what automation means in this context", Type::definition},
         "we love automation",
         {},
         true},
        {"a defined term", {"📖", "Define nps", Type::definition}, "our nps rose", {}, true},
        {"an undefined term", {"📖", "Define nps", Type::definition}, "our churn rose", {}, false},
        {"business on both sides",
         {"💰", "Review budget", Type::suggestion},
         "what is the cost",
         {},
         true},
        {"business on one side",
         {"💰", "Review budget", Type::question},
         "what is the plan",
         {},
         false},
        {"elaborate, 101 characters",
         {"💭", "Ask them to elaborate", Type::question},
         x201.substr(0, 101),
         {},
         true},
        {"elaborate, 100 characters",
         {"💭", "Ask them to elaborate", Type::question},
         x201.substr(0, 100),
         {},
         false},
        {"next, 201 characters", {"➡️", "Plan next call", Type::suggestion}, x201, {}, true},
        {"next, 200 characters",
         {"➡️", "Plan next call", Type::suggestion},
         x201.substr(0, 200),
         {},
         false},
        {"another type", {"➡️", "Plan next call", Type::followUp}, x201, {}, false},
    };
    // Questions about what next and suggestions pass on their wording alone; a speaker label
    // counts when the action names it in any case, unknown included, but an empty label names
    // nobody; other words count only when the conversation shares them, leaving out stop words,
    // action words and the pronouns used for nobody named.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto action = newAction(c.action.icon, c.action.text, c.action.type);
        // The conversation is also the single segment, spoken under the given label, so speaker
        // names come from it.
        const auto segments = conversation({{c.speaker, c.conversation}});
        // The api definition needs a further shared word such as context, while the automation one
        // passes on the term and Define nps only when nps is said; Review budget passes with cost
        // in the conversation but not, as a question, with plan; elaborate questions need over 100
        // characters and next-step suggestions over 200, which the same text as a followUp doesn't
        // get.
        EXPECT_EQ(isRelevant(action, c.conversation, segments), c.relevant);
    }
}

}  // namespace
}  // namespace velko::test
