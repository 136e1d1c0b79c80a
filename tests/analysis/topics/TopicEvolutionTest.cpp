/*
 * Checks the topic evolution rules and the TopicEvolutionTracker that applies them. The free
 * functions are tested directly: stage typing, key points, sentiment, relationship strength and
 * building a record from contexts. The tracker tests use a fixture that starts a session for one
 * user and drives time with a VirtualClock, so stage openings, pruning and the active-topic window
 * follow exact numbers of seconds. Records are looked up without regard to case. Each record is
 * tied to the current user and session, so signing out or starting another session drops it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TopicsFixture.h"
#include "accounts/AccountNotifications.h"
#include "analysis/topics/TopicEvolutionTracker.h"
#include "platform/VirtualClock.h"
#include "support/LogCapture.h"

namespace velko::topics {
namespace {

using S = EvolutionStageType;

// Matching is on substrings and the rules are tried in a fixed order, so the first rule that
// matches decides the stage.
TEST(EvolutionRules, LaterStagesFollowTheFirstRuleThatHolds) {
    const struct {
        const char* text;
        S type;
    } cases[] = {
        {"is the price right?", S::exploration},
        {"we agree but the cost worries us", S::objection},  // objection words come first
        {"we would like to move forward", S::resolution},
        {"however we see it", S::exploration},  // "how" inside "however"
        {"the butter was fine", S::objection},  // "but" inside "butter"
        {"sounds good to me", S::agreement},
        {"the invoice goes out monthly", S::development},
    };
    // With the second argument true the rules above decide the stage.
    for (const auto& c : cases) EXPECT_EQ(determineStageType(c.text, true), c.type) << c.text;
    // With the flag false, this text still yields introduction, even though it holds a question
    // and a concern.
    EXPECT_EQ(determineStageType("what about a concern?", false), S::introduction);
}

// Key points are whole sentences that name the topic in any case, with the end mark stripped:
// "Pricing is odd" and "ok" are not returned.
TEST(EvolutionRules, KeyPointsSentimentAndStrength) {
    EXPECT_EQ(
        extractKeyPoints("Pricing is odd. The pricing we saw last week was high! ok", "Pricing"),
        std::vector<std::string>{"The pricing we saw last week was high"});
    EXPECT_TRUE(extractKeyPoints("A long sentence without the word at all.", "pricing").empty());

    // Positive and negative words cancel to 0. Because matching is on substrings, "dislike" also
    // counts as "like" and lands on 0.
    const std::pair<const char*, float> sentiments[] = {
        {"good but a problem", 0.0F},
        {"good and great", 1.0F},
        {"nothing here", 0.0F},
        {"I dislike it", 0.0F},  // "dislike" holds "like"
        {"terrible", -1.0F}};
    for (const auto& [text, expected] : sentiments) {
        EXPECT_FLOAT_EQ(analyzeSentiment(text), expected) << text;
    }

    // Same position in a 40-character text: the mean certainty; 20 characters apart: the floor.
    const std::string forty = "pricing matters a lot for the team here.";
    // The strength depends on positions within this text, so its length is pinned first.
    ASSERT_EQ(forty.size(), 40U);
    const auto topic = topicRecord("pricing", 0.6F);
    // "Pricing" sits at 0, the same place as the topic, so the strength is the mean of 0.8 and
    // 0.6, which is 0.7.
    EXPECT_FLOAT_EQ(
        relationshipStrength(forty, entityRecord("Pricing", EntityType::other, 0.8F), topic), 0.7F);
    // "the team" starts at character 26, more than 20 from the topic at 0, so only the 0.1 floor
    // remains.
    EXPECT_FLOAT_EQ(
        relationshipStrength(forty, entityRecord("the team", EntityType::other, 1.0F), topic),
        0.1F);
    // An entity that does not occur in the text gets the same floor.
    EXPECT_FLOAT_EQ(
        relationshipStrength(forty, entityRecord("Acme", EntityType::other, 1.0F), topic), 0.1F);
}

// With no contexts the count is 0 and both timestamps fall back to the time passed in.
TEST(EvolutionRules, ABuiltRecordIsOldestFirstWithoutStages) {
    const WallTime now = VirtualClock::defaultWallStart();
    const auto empty = buildEvolution("Pricing", {}, now);
    EXPECT_EQ(empty.mentionCount, 0);
    EXPECT_EQ(empty.firstMentioned, now);
    EXPECT_EQ(empty.lastMentioned, now);
    EXPECT_TRUE(empty.contexts.empty());

    auto later = said("pricing again", "Dana");
    later.timestamp = now;
    auto earlier = said("pricing first", "Lee");
    earlier.timestamp = now - std::chrono::minutes(5);
    // The contexts are given newest first; the record reorders them oldest first and takes
    // firstMentioned from the earlier one.
    const auto built = buildEvolution("Pricing", {later, earlier}, now);  // weight order
    EXPECT_EQ(built.mentionCount, 2);
    EXPECT_EQ(built.firstMentioned, earlier.timestamp);
    EXPECT_EQ(built.contexts.front().text, "pricing first");
    EXPECT_TRUE(built.evolutionStages.empty());
    EXPECT_FLOAT_EQ(built.currentRelevance, 0.5F);
}

// Every tracker test starts with an open session, so mentions have a user and session scope to be
// stored under.
class TrackerTest : public ::testing::Test {
protected:
    TrackerTest() { tracker.sessionDidStart({"user-1", "session-1"}); }

    void mention(const std::string& topic, const std::string& text,
                 std::vector<ExtractedEntity> entities = {}, const std::string& speaker = "Dana") {
        // Each mention stamps the topic with the current virtual time, so the clock's position
        // decides the mention and stage times.
        auto record = topicRecord(topic, 0.7F);
        record.firstMentioned = clock.wallNow();
        tracker.trackEvolution({record}, entities, said(text, speaker), speaker, 0.5F);
    }

    VirtualClock clock;
    NotificationCenter notifications;
    test::LogCapture log;
    // Declared after clock and notifications, so the tracker is built after both and destroyed
    // before them.
    TopicEvolutionTracker tracker{clock, notifications};
};

// The first mention opens an introduction stage. The second, 30 s later, adds a mention but no
// stage. Only the third, after a 120 s pause, opens another.
TEST_F(TrackerTest, AMentionAfterAPauseOfTwoMinutesOpensAStage) {
    mention("Pricing", "what is the pricing");
    clock.advance(std::chrono::seconds(30));
    mention("pricing", "what is the pricing now?");
    // Lookup ignores case: "PRICING" finds the record created as "Pricing".
    auto record = tracker.cachedEvolution("PRICING");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->topicName, "Pricing");  // as first mentioned
    EXPECT_EQ(record->mentionCount, 2);
    EXPECT_EQ(record->contexts.size(), 2U);
    ASSERT_EQ(record->evolutionStages.size(), 1U);
    EXPECT_EQ(record->evolutionStages[0].stageType, S::introduction);

    clock.advance(std::chrono::seconds(120));
    mention("pricing", "but the pricing is a concern");
    record = tracker.cachedEvolution("pricing");
    ASSERT_EQ(record->evolutionStages.size(), 2U);
    EXPECT_EQ(record->evolutionStages[1].stageType, S::objection);
    EXPECT_EQ(record->participants, std::vector<std::string>{"Dana"});
    // The log names the topic as spelt in the latest call, not as stored.
    EXPECT_TRUE(log.contains("📈 [EVOLUTION] Updated topic 'pricing' - 3 mentions, 2 stages"));
    EXPECT_TRUE(log.contains("📈 [EVOLUTION] Tracked evolution for 1 topics"));
    // Nothing is written to the store, so nothing says it was.
    EXPECT_FALSE(log.contains("Stored evolution data"));
    EXPECT_FALSE(log.contains("Enhanced existing segment"));
}

// The only entity passed with the mention becomes a relationship whose context is the whole
// segment text.
TEST_F(TrackerTest, EntitiesRelateOnlyToTopicsOfTheSameCall) {
    mention("pricing", "Dana asked about pricing",
            {entityRecord("Dana", EntityType::person, 1.0F)});
    const auto record = tracker.cachedEvolution("pricing");
    ASSERT_EQ(record->entityRelationships.size(), 1U);
    EXPECT_EQ(record->entityRelationships[0].entityText, "Dana");
    EXPECT_EQ(record->entityRelationships[0].context, "Dana asked about pricing");
}

// An hour's call names one topic far more often than a record keeps mentions of: the counts and
// who said it cover the whole call, the lists the newest mentions in the order they were said.
TEST_F(TrackerTest, ARecordKeepsTheNewestMentionsAndCountsThemAll) {
    // Waits of 10 s, with 150 s after every tenth mention, make mentions 10, 20, …, 120 open
    // stages. With the first mention's stage that is 13 stages, the last from "pricing 120".
    const WallTime start = clock.wallNow();
    const int mentions = 130;
    for (int i = 0; i < mentions; ++i) {
        mention("Pricing", "pricing " + std::to_string(i),
                {entityRecord("Acme", EntityType::organization, 0.9F)}, i == 0 ? "Lee" : "Dana");
        clock.advance(std::chrono::seconds(i % 10 == 9 ? 150 : 10));  // every tenth after a pause
    }
    const auto record = tracker.cachedEvolution("pricing");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->mentionCount, mentions);
    EXPECT_EQ(record->firstMentioned, start);
    // Participants keep first-seen order without repeats, though Dana speaks 129 times.
    EXPECT_EQ(record->participants, (std::vector<std::string>{"Lee", "Dana"}));
    ASSERT_EQ(record->evolutionStages.size(), 13U);
    EXPECT_EQ(record->evolutionStages.front().context, "pricing 0");
    EXPECT_EQ(record->evolutionStages.back().context, "pricing 120");

    const auto kept = TopicEvolutionTracker::keptPerList;
    ASSERT_EQ(record->contexts.size(), kept);
    ASSERT_EQ(record->entityRelationships.size(), kept);
    // Only the last keptPerList mentions remain, oldest first, so entry i holds mention 130 − kept
    // + i.
    for (std::size_t i = 0; i < kept; ++i) {
        const std::string said = "pricing " + std::to_string(mentions - kept + i);
        EXPECT_EQ(record->contexts[i].text, said);
        EXPECT_EQ(record->entityRelationships[i].context, said);
    }
    EXPECT_EQ(record->contexts.back().timestamp, record->lastMentioned);
}

// Pruning runs when a tracking call leaves 101 records. It drops those at least 3600 s old, here
// the 60 "old" ones, leaving 40 + 1 = 41.
TEST_F(TrackerTest, PrunedAtOneHundredAndOneKeepingTheLastHour) {
    for (int i = 0; i < 60; ++i) mention("old" + std::to_string(i), "an old topic");
    clock.advance(std::chrono::seconds(3600));
    for (int i = 0; i < 40; ++i) mention("recent" + std::to_string(i), "a recent topic");
    EXPECT_EQ(tracker.recordCount(), 100U);
    mention("new", "a new topic");  // 101 records: the hour-old ones go
    EXPECT_EQ(tracker.recordCount(), 41U);
    EXPECT_FALSE(tracker.cachedEvolution("old0"));

    for (int i = 0; i < 60; ++i) mention("more" + std::to_string(i), "more topics");
    // The oldest of these is 3599 s old, so pruning at 102 records removes none and the count
    // stays above 100.
    clock.advance(std::chrono::seconds(3599));
    mention("last", "all within the hour");  // 102 records, none an hour old
    EXPECT_EQ(tracker.recordCount(), 102U);
    EXPECT_EQ(tracker.activeTopics().size(), 102U);
}

// Contract at 0 s, budget twice and pricing once at 1800 s, pricing twice more at 3600 s. The
// window is the hour before the last tracking, which excludes contract at exactly 3600 s before.
// Waiting 3000 s more moves nothing.
TEST_F(TrackerTest, ActiveTopicsAreTheHourBeforeTheLastTrackingMostMentionedFirst) {
    EXPECT_TRUE(tracker.activeTopics().empty());
    mention("contract", "the contract");
    clock.advance(std::chrono::seconds(1800));
    mention("pricing", "the pricing");
    mention("budget", "the budget");
    mention("budget", "the budget again");
    clock.advance(std::chrono::seconds(1800));
    mention("pricing", "the pricing again");
    mention("pricing", "and the pricing once more");
    // The contract was mentioned an hour before the last tracking; asking later changes nothing.
    clock.advance(std::chrono::seconds(3000));
    std::vector<std::string> names;
    for (const auto& record : tracker.activeTopics()) names.push_back(record.topicName);
    // Topics are ordered by mention count: pricing with 3, then budget with 2.
    EXPECT_EQ(names, (std::vector<std::string>{"pricing", "budget"}));
    EXPECT_EQ(tracker.activeTopics().front().mentionCount, 3);
}

// Eight concurrent mentions of one topic must all land in the count, both lists and the update
// metric.
TEST_F(TrackerTest, EightThreadsMentioningOneTopicLoseNoMention) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            mention("pricing", "pricing from thread " + std::to_string(i),
                    {entityRecord("Acme", EntityType::organization, 0.9F)});
        });
    }
    for (auto& thread : threads) thread.join();
    const auto record = tracker.cachedEvolution("pricing");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->mentionCount, 8);
    EXPECT_EQ(record->contexts.size(), 8U);
    EXPECT_EQ(record->entityRelationships.size(), 8U);
    EXPECT_EQ(tracker.evolutionMetrics().totalEvolutionUpdates, 8);
}

TEST_F(TrackerTest, RecordsGoWithTheUserAndTheSessionAndNeedAUser) {
    mention("pricing", "user one's pricing");
    // Sign-out drops the records; a mention while nobody is signed in is not kept.
    notifications.post(AccountNotifications::userDidSignOut);
    EXPECT_FALSE(tracker.cachedEvolution("pricing"));
    EXPECT_TRUE(tracker.activeTopics().empty());
    mention("pricing", "said while nobody is signed in");
    EXPECT_FALSE(tracker.cachedEvolution("pricing"));

    tracker.sessionDidStart({"user-2", "session-2"});
    mention("budget", "user two's budget");
    // A new session for the same user also drops that user's records.
    tracker.sessionDidStart({"user-2", "session-3"});
    EXPECT_FALSE(tracker.cachedEvolution("budget"));
}

// insertIfAbsent leaves an existing record untouched, even when the name differs in case. A record
// built for a scope that is not current is not inserted.
TEST_F(TrackerTest, ABuiltRecordNeverReplacesATrackedOne) {
    mention("pricing", "the pricing");
    const CacheScope scope = tracker.scope();
    tracker.insertIfAbsent(buildEvolution("Pricing", {}, clock.wallNow()), scope);
    EXPECT_EQ(tracker.cachedEvolution("pricing")->mentionCount, 1);
    EXPECT_EQ(tracker.cachedEvolution("pricing")->evolutionStages.size(), 1U);

    tracker.insertIfAbsent(buildEvolution("Budget", {}, clock.wallNow()), {"user-9", "other"});
    EXPECT_FALSE(tracker.cachedEvolution("budget"));  // built for a scope that is not current
    tracker.insertIfAbsent(buildEvolution("Budget", {}, clock.wallNow()), scope);
    EXPECT_TRUE(tracker.cachedEvolution("budget"));
}

}  // namespace
}  // namespace velko::topics
