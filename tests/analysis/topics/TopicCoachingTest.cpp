/*
 * Tests the topic coaching rules and the topic-aware coaching engine. The rule tests call free
 * functions directly: suggestion scoring and ranking, relative time texts, and the texts for
 * topics and entities. The engine tests use fake engines whose extraction each test sets, a store
 * built by storedAbout from per-word counts, and a recent-segments callback that can be made to
 * throw. The engine tests cover topic, entity and evolution suggestions, merging into contextual
 * actions, what a failed retrieval leaves behind, and clearing on sign-out and on a new session.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "TopicsFixture.h"
#include "accounts/AccountNotifications.h"
#include "analysis/topics/TopicAwareCoachingEngine.h"
#include "analysis/topics/TopicCoachingRules.h"
#include "coaching/ActionRules.h"
#include "coaching/TopicActionEnhancement.h"
#include "platform/VirtualClock.h"
#include "support/FakeEngines.h"
#include "support/LogCapture.h"

namespace velko::topics {
namespace {

using Kind = TopicCoachingSuggestionType;

// Builds a suggestion with the fields that scoring reads; the text may stay empty when only the
// score matters.
TopicCoachingSuggestion suggestion(Kind kind, float relevance, float confidence,
                                   std::vector<std::string> references, WallTime at,
                                   std::string text = "") {
    TopicCoachingSuggestion made;
    made.suggestionType = kind;
    made.relevanceScore = relevance;
    made.confidence = confidence;
    made.contextReferences = std::move(references);
    made.timestamp = at;
    made.suggestionText = std::move(text);
    return made;
}

std::vector<std::string> suggestionTexts(const std::vector<TopicCoachingSuggestion>& suggestions) {
    std::vector<std::string> texts;
    for (const auto& s : suggestions) texts.push_back(s.suggestionText);
    return texts;
}

// The expected scores show each part: the topic suggestion at 0.78 loses 0.05 when it is 60
// seconds old (0.73) and 0.1 when its references are empty (0.68). The evolution suggestion, with
// lower relevance and confidence, still reaches 0.77, just under the topic.
TEST(TopicCoachingRules, RankingFollowsTheScoresAndKeepsTiesInOrder) {
    const WallTime now = VirtualClock::defaultWallStart();
    const auto topic = suggestion(Kind::topicSpecific, 0.8F, 0.7F, {"a", "b"}, now, "topic");
    const auto evolution = suggestion(Kind::evolutionBased, 0.6F, 0.6F, {"c"}, now, "evolution");
    EXPECT_NEAR(suggestionScore(topic, now), 0.78F, 1e-6F);
    EXPECT_NEAR(suggestionScore(evolution, now), 0.77F, 1e-6F);
    // A minute old: no recency bonus; no references: no reference bonus; the sum is capped.
    EXPECT_NEAR(suggestionScore(topic, now + std::chrono::seconds(60)), 0.73F, 1e-6F);
    EXPECT_NEAR(suggestionScore(suggestion(Kind::topicSpecific, 0.8F, 0.7F, {}, now), now), 0.68F,
                1e-6F);
    // Relevance and confidence of 1 plus the bonuses would pass 1, so the score is held at 1.0.
    EXPECT_EQ(suggestionScore(suggestion(Kind::evolutionBased, 1, 1, {"x"}, now), now), 1.0F);

    std::vector<TopicCoachingSuggestion> list{
        evolution, suggestion(Kind::topicSpecific, 0.5F, 0.7F, {}, now, "tie 1"), topic,
        suggestion(Kind::topicSpecific, 0.5F, 0.7F, {}, now, "tie 2"),
        suggestion(Kind::topicSpecific, 0.5F, 0.7F, {}, now, "tie 3")};
    // The topic at 0.78 moves ahead of the evolution at 0.77, although the evolution was listed
    // first. The three equal-scoring ties keep their input order, so the ranking must be stable.
    rankSuggestions(list, now);
    EXPECT_EQ(suggestionTexts(list),
              (std::vector<std::string>{"topic", "evolution", "tie 1", "tie 2", "tie 3"}));
}

// Boundaries: under 60 seconds, and a time in the future (-5), read "moments ago". Minutes and
// hours are whole units, so 3599 s is "59m ago" and 86399 s is "23h ago".
TEST(TopicCoachingRules, RelativeTimes) {
    const WallTime now = VirtualClock::defaultWallStart();
    const std::pair<int, const char*> cases[] = {
        {-5, "moments ago"}, {59, "moments ago"}, {60, "1m ago"},   {3599, "59m ago"},
        {3600, "1h ago"},    {86399, "23h ago"},  {86400, "1d ago"}};
    for (const auto& [elapsed, text] : cases) {
        EXPECT_EQ(relativeTimeText(now - std::chrono::seconds(elapsed), now), text) << elapsed;
    }
    EntityConversationResult short_;
    short_.context = "hello";
    short_.timestamp = now - std::chrono::seconds(120);
    // 120 seconds gives "2m ago", and the context is followed by "..." even when it is short.
    EXPECT_EQ(entityHistoryReferences({short_}, now), std::vector<std::string>{"2m ago: hello..."});
    TopicConversationResult history;
    history.timestamp = now;
    EXPECT_EQ(topicHistoryReferences({history}, now),
              std::vector<std::string>{"Previous discussion (moments ago)"});
}

// The name is taken from the first speaker that is not "You", "Unknown", "unknown" or missing;
// with none, the text says "them" or "their". The template follows a keyword in the topic
// regardless of case: pricing or budget, timeline or schedule, features, stakeholders; anything
// else asks to elaborate. "Pricing Timeline" gets the budget template, so pricing is tried before
// timeline. Underscores in a pattern topic become spaces.
TEST(TopicCoachingRules, TopicTextsNameTheOtherPartyNeverALabel) {
    auto dana = said("we need it soon", "Dana");
    const struct {
        const char* topic;
        std::vector<ConversationSegment> segments;
        const char* text;
    } cases[] = {
        {"Pricing Timeline",
         {said("hi", "You"), dana},
         "Ask Dana about their budget range for Pricing Timeline"},
        {"Project schedule", {dana}, "Clarify Dana's timeline for Project schedule"},
        {"features", {dana}, "Explore Dana's specific needs around features"},
        {"Stakeholders", {dana}, "Ask Dana who else is involved in Stakeholders"},
        {"pricing",
         {said("a", "You"), said("b", "Unknown")},
         "Ask them about their budget range for pricing"},
        {"onboarding", {said("a", "unknown"), said("b")}, "Ask them to elaborate on onboarding"},
        // A line that names its topic already does not name it again; nobody named is "their".
        {"budget", {dana}, "Ask Dana about their budget range"},
        {"Budgets", {}, "Ask them about their budget range"},
        {"timeline", {}, "Clarify their timeline"},
        {"features", {}, "Explore their specific needs around features"},
        // A pattern's topic is said in words.
        {"team_dynamics", {dana}, "Ask Dana who else is involved in team dynamics"},
        {"data_analysis", {}, "Ask them to elaborate on data analysis"},
    };
    for (const auto& c : cases) EXPECT_EQ(topicCoachingText(c.topic, c.segments), c.text);
}

// Only a person's text depends on the segments. When one segment mentions a role and another the
// company, the role text wins; a company mention alone gives the organization text. Other types
// map to a fixed text and action type.
TEST(TopicCoachingRules, EntityTextsByType) {
    const auto role = said("she has a new role now");
    const struct {
        EntityType type;
        std::vector<ConversationSegment> segments;
        const char* text;
        TopicActionType action;
    } cases[] = {
        {EntityType::person,
         {said("company news"), role},
         "Learn more about X's current work",
         TopicActionType::followUp},
        {EntityType::person,
         {said("the company")},
         "Understand X's organization better",
         TopicActionType::followUp},
        {EntityType::person, {}, "Continue the conversation with X", TopicActionType::followUp},
        {EntityType::organization,
         {},
         "Learn more about X's current initiatives",
         TopicActionType::explore},
        {EntityType::place, {}, "Discuss X's specific requirements", TopicActionType::clarify},
        {EntityType::businessTerm, {}, "Clarify what X means to them", TopicActionType::explore},
        {EntityType::other, {}, "Get more details about X", TopicActionType::explore},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entityCoaching("X", c.segments, c.type),
                  std::make_pair(std::string(c.text), c.action));
    }
}

// FakeEngines stands in for the extractor, with its results set by each test. The store and the
// recent-segments callback read the fixture's fields, so a test can change them between calls.
class CoachingEngineTest : public ::testing::Test {
protected:
    CoachingEngineTest() {
        for (SessionScopedCache* cache :
             std::initializer_list<SessionScopedCache*>{&tracker, &queries, &engine}) {
            cache->sessionDidStart({"user-1", "session-1"});
        }
    }

    // Stored segments the store answers for a query word: each one names the word.
    std::vector<ConversationSegment> storedAbout(const std::string& query, int count) {
        // Segment i has the id query+i and a timestamp i+1 minutes back, so the first segment is
        // the newest and each text starts with the query word.
        std::vector<ConversationSegment> segments;
        for (int i = 0; i < count; ++i) {
            ConversationSegment segment = said(query + " mentioned " + std::to_string(i), "Dana");
            segment.id = query + std::to_string(i);
            segment.timestamp = clock.wallNow() - std::chrono::minutes(i + 1);
            segments.push_back(segment);
        }
        return segments;
    }

    // operator[] yields 0 for a word not listed, so the store answers it with no segments.
    std::map<std::string, int> storeCounts;  // query word → segments stored
    std::vector<ConversationSegment> recent{said("we should talk", "Dana")};
    bool recentFails = false;

    VirtualClock clock;
    NotificationCenter notifications;
    test::LogCapture log;
    test::FakeEngines extractor;
    TopicEvolutionTracker tracker{clock, notifications};
    SegmentQuery store = [this](const std::string& query, int limit,
                                const std::optional<TimeRange>&) {
        auto segments = storedAbout(query, storeCounts[query]);
        // The store never returns more than the caller's limit.
        if (static_cast<int>(segments.size()) > limit) segments.resize(limit);
        return segments;
    };
    TopicQueryInterface queries{{clock, notifications, extractor, store}};
    TopicAwareCoachingEngine engine{
        {clock, notifications, extractor, tracker, queries, store, [this] {
             // Setting recentFails makes reading the conversation throw, standing in for a failed
             // retrieval.
             if (recentFails) throw std::runtime_error("signed out");
             return recent;
         }}};
};

// budget at 0.49 gives no suggestion while pricing at 0.5 does. team (5 stored segments) comes
// first with action synthesize, pricing (2 stored) next with develop. Only the two newest of
// team's five stored segments appear as references, at 1m and 2m. Dana is named because the
// speaker argument is "Dana". The active context holds the single recent segment, and the
// generating flag is down again afterwards.
TEST_F(CoachingEngineTest, TopicSuggestionsFollowRelevanceAndHistory) {
    extractor.extraction.set(
        {{topicRecord("pricing", 0.5F), topicRecord("budget", 0.49F), topicRecord("team", 0.9F)},
         {},
         0.5F});
    storeCounts = {{"pricing", 2}, {"team", 5}};
    const auto suggestions = engine.generateTopicAwareSuggestions("text", "Dana");
    ASSERT_EQ(suggestions.size(), 2U);
    EXPECT_EQ(suggestions[0].suggestionText, "Ask Dana who else is involved in team");
    EXPECT_EQ(suggestions[0].actionType, TopicActionType::synthesize);
    EXPECT_EQ(
        suggestions[0].contextReferences,
        (std::vector<std::string>{"Previous discussion (1m ago)", "Previous discussion (2m ago)"}));
    EXPECT_EQ(suggestions[1].topicName, "pricing");
    EXPECT_EQ(suggestions[1].actionType, TopicActionType::develop);
    EXPECT_EQ(engine.currentTopicSuggestions().size(), 2U);
    EXPECT_EQ(engine.activeTopicContext()->contextSegments.size(), 1U);
    EXPECT_TRUE(log.contains("🎯 [TOPIC COACHING] Generated 2 topic-aware suggestions"));
    EXPECT_FALSE(engine.isGeneratingTopicCoaching());
}

// Dana has three stored mentions yet is dropped at confidence 0.69, and Acme at 0.7 with two is
// kept. With one stored mention of Acme nothing remains, so an entity needs both at least two
// stored mentions and enough confidence. The reference shows the newest stored segment, one minute
// old.
TEST_F(CoachingEngineTest, EntitiesNeedTwoMentionsAndConfidence) {
    extractor.extraction.set({{},
                              {entityRecord("Acme", EntityType::organization, 0.7F),
                               entityRecord("Dana", EntityType::person, 0.69F)},
                              0.5F});
    extractor.ruleExtraction.set(
        {{}, {entityRecord("Acme", EntityType::organization, 0.9F)}, 0.5F});
    storeCounts = {{"Acme", 2}, {"Dana", 3}};
    auto suggestions = engine.generateTopicAwareSuggestions("text", std::nullopt);
    ASSERT_EQ(suggestions.size(), 1U);
    EXPECT_EQ(suggestions[0].suggestionText, "Learn more about Acme's current initiatives");
    EXPECT_EQ(suggestions[0].entityName, "Acme");
    EXPECT_EQ(suggestions[0].contextReferences.front(), "1m ago: Acme mentioned 0...");

    storeCounts = {{"Acme", 1}};
    EXPECT_TRUE(engine.generateTopicAwareSuggestions("text", std::nullopt).empty());
}

// Two tracked mentions of pricing, two minutes apart, the second more relevant and voicing a
// worry, give the objection stage. The new extraction rates pricing and budget at 0.3, below the
// topic cut-off, so the only suggestion is the evolution one. Its reference is the later mention's
// text. Generating also builds an evolution record for budget from its two stored segments, with
// no stages.
TEST_F(CoachingEngineTest, EvolutionSuggestionsComeFromTrackedStages) {
    const auto mention = [&](const char* text, float relevance) {
        auto topic = topicRecord("pricing", relevance);
        topic.firstMentioned = clock.wallNow();
        tracker.trackEvolution({topic}, {}, said(text, "Dana"), "Dana", 0.5F);
        clock.advance(std::chrono::seconds(120));
    };
    mention("pricing first", 0.5F);
    mention("but the pricing worries us", 0.9F);
    extractor.extraction.set({{topicRecord("pricing", 0.3F), topicRecord("budget", 0.3F)}, {}, 0});
    storeCounts = {{"budget", 2}};

    const auto suggestions = engine.generateTopicAwareSuggestions("text", std::nullopt);
    ASSERT_EQ(suggestions.size(), 1U);
    EXPECT_EQ(suggestions[0].suggestionText,
              "The topic 'pricing' is evolving - consider exploring this further");
    EXPECT_EQ(suggestions[0].actionType, TopicActionType::address);
    EXPECT_EQ(suggestions[0].evolutionStage, EvolutionStageType::objection);
    EXPECT_EQ(suggestions[0].contextReferences,
              std::vector<std::string>{"but the pricing worries us"});
    // The budget was never tracked: a record built from the store, with no stages yet.
    const auto built = tracker.cachedEvolution("budget");
    ASSERT_TRUE(built);
    EXPECT_EQ(built->mentionCount, 2);
    EXPECT_TRUE(built->evolutionStages.empty());
}

// No speaker is passed, yet Dana is named: she is the speaker of the fixture's recent segment. The
// expected list puts team (0.7) before pricing (0.9), leaves out onboarding, and keeps only a1 to
// a3 of the four given actions, five in all. The topic actions get the tag icon and the question
// type.
TEST_F(CoachingEngineTest, EnhancedActionsPutTheSecondBestFirst) {
    extractor.extraction.set(
        {{topicRecord("pricing", 0.9F), topicRecord("team", 0.7F), topicRecord("onboarding", 0.5F)},
         {},
         0.5F});
    const auto actions = coaching::enhanceActionsWithTopics(
        engine,
        {coaching::newAction("•", "a1", ContextualAction::ActionType::suggestion),
         coaching::newAction("•", "a2", ContextualAction::ActionType::suggestion),
         coaching::newAction("•", "a3", ContextualAction::ActionType::suggestion),
         coaching::newAction("•", "a4", ContextualAction::ActionType::suggestion)},
        "text");
    std::vector<std::string> texts;
    for (const auto& action : actions) texts.push_back(action.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Ask Dana who else is involved in team",
                                               "Ask Dana about their budget range for pricing",
                                               "a1", "a2", "a3"}));
    EXPECT_EQ(actions[0].icon, "🏷️");
    EXPECT_EQ(actions[0].type, ContextualAction::ActionType::question);
}

// The exception reaches the caller, and the first call's context and single history entry stay as
// they were. The generating flag is down again, and the failed call still counts as a request, so
// there are two.
TEST_F(CoachingEngineTest, AFailedRetrievalPublishesNothing) {
    extractor.extraction.set({{topicRecord("pricing", 0.9F)}, {}, 0.5F});
    engine.generateTopicAwareSuggestions("text", std::nullopt);
    recentFails = true;
    EXPECT_THROW(engine.generateTopicAwareSuggestions("other", std::nullopt), std::runtime_error);
    EXPECT_EQ(engine.activeTopicContext()->conversationText, "text");
    EXPECT_EQ(engine.topicCoachingHistory().size(), 1U);
    EXPECT_FALSE(engine.isGeneratingTopicCoaching());
    EXPECT_EQ(engine.metrics().totalCoachingRequests, 2);
}

// Twenty calls with three topics each make 60 suggestions, of which the history keeps the newest
// 50. The sign-out notification clears suggestions, history and context. A call made while signed
// out sets no context. A user's call in session-2 leaves nothing in the history once session-3
// starts.
TEST_F(CoachingEngineTest, WhatWasPublishedGoesWithTheUserAndTheSession) {
    extractor.extraction.set(
        {{topicRecord("pricing", 0.9F), topicRecord("team", 0.8F), topicRecord("budget", 0.7F)},
         {},
         0.5F});
    for (int i = 0; i < 20; ++i) engine.generateTopicAwareSuggestions("text", std::nullopt);
    EXPECT_EQ(engine.topicCoachingHistory().size(), 50U);  // the newest 50 of 60
    notifications.post(AccountNotifications::userDidSignOut);
    EXPECT_TRUE(engine.currentTopicSuggestions().empty());
    EXPECT_TRUE(engine.topicCoachingHistory().empty());
    EXPECT_FALSE(engine.activeTopicContext());

    engine.generateTopicAwareSuggestions("said while nobody is signed in", std::nullopt);
    EXPECT_FALSE(engine.activeTopicContext());
    engine.sessionDidStart({"user-2", "session-2"});
    engine.generateTopicAwareSuggestions("user two", std::nullopt);
    engine.sessionDidStart({"user-2", "session-3"});
    EXPECT_TRUE(engine.topicCoachingHistory().empty());
}

}  // namespace
}  // namespace velko::topics
