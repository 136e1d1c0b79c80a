/*
 * Tests topic queries in two layers: the free rules for matching a segment to a topic, word
 * overlap, relationship classing and cache keys, then a TopicQueryInterface built on a virtual
 * clock, a notification center, fake engines and a store lambda. The fixture's lambda records
 * every query text and limit, returns whatever `answer` holds, and can run a one-shot hook while
 * answering, so a test can end the account in the middle of a query. The fixture tests pin how
 * much is fetched, result order and relevance, cache lifetime, size and scoping to a user and
 * session, and entity and related-topic history.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "TopicsFixture.h"
#include "accounts/AccountNotifications.h"
#include "analysis/topics/TopicQueryInterface.h"
#include "platform/VirtualClock.h"
#include "support/AccountEvents.h"
#include "support/FakeEngines.h"
#include "support/LogCapture.h"

namespace velko::topics {
namespace {

// Builds a segment spoken by Dana with a chosen id; an empty topics string leaves the metadata
// without a "topics" entry, so only the text can match.
ConversationSegment stored(std::string id, std::string text, std::string topics = "") {
    ConversationSegment segment = said(std::move(text), "Dana");
    segment.id = std::move(id);
    if (!topics.empty()) segment.metadata["topics"] = std::move(topics);
    return segment;
}

// Matching ignores letter case and looks in both the text and the comma-separated metadata topics.
// For two-word names the words may come in any order, as case 5 shows, and case 7 fails only
// because its extra "the" makes seven distinct words where case 6 has six.
TEST(TopicQueryRules, WhichSegmentsDiscussATopic) {
    const struct {
        ConversationSegment segment;
        const char* topic;
        bool kept;
    } cases[] = {
        {stored("1", "Our PRICING is fixed"), "pricing", true},
        {stored("2", "no mention here", "budget,pricing,team"), "Pricing", true},
        {stored("3", "no mention here", "repricing"), "pricing", true},  // inside a longer name
        {stored("4", "no mention here", "budget"), "pricing", false},
        // Both words of a two-word name, apart: kept in up to six distinct words.
        {stored("5", "timeline the release"), "release timeline", true},
        {stored("6", "release of a new timeline today"), "release timeline", true},
        {stored("7", "the release of a new timeline today"), "release timeline", false},
        {stored("8", ""), "pricing", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filterSegmentForTopic(c.segment, c.topic), c.kept) << c.segment.id;
    }
    // With both sets holding just the empty word, shared and total counts are both one, giving
    // 1.0.
    EXPECT_DOUBLE_EQ(calculateWordOverlap("", ""), 1.0);  // one empty word each
    // Overlap is shared distinct words over all distinct words: {b} out of {a, b, c} gives 1/3.
    EXPECT_DOUBLE_EQ(calculateWordOverlap("a b", "b c"), 1.0 / 3.0);
}

// Strength is the mean of relevance and a count term; in these cases the term is the count over
// ten, capped at one (12 gives 1.0). A count of 5 is frequent even at 0.6 relevance, while a count
// of 3 is strong at 0.9 but only casual at 0.8.
TEST(TopicQueryRules, RelationshipTypesAndStrengths) {
    const struct {
        int count;
        float relevance;
        TopicRelationshipType type;
        float strength;
    } cases[] = {
        {5, 0.6F, TopicRelationshipType::frequent, (0.6F + 0.5F) * 0.5F},
        {3, 0.9F, TopicRelationshipType::strong, (0.9F + 0.3F) * 0.5F},
        {3, 0.8F, TopicRelationshipType::casual, (0.8F + 0.3F) * 0.5F},
        {12, 0.4F, TopicRelationshipType::frequent, (0.4F + 1.0F) * 0.5F},
    };
    for (const auto& c : cases) {
        const auto relationship =
            buildRelationship({"Budget", c.count, c.relevance, {}}, "Pricing");
        EXPECT_EQ(relationship.relationshipType, c.type) << c.count << "/" << c.relevance;
        EXPECT_FLOAT_EQ(relationship.relationshipStrength, c.strength);
        EXPECT_EQ(relationship.primaryTopic, "Pricing");
        EXPECT_EQ(relationship.relatedTopic, "Budget");
    }
}

TEST(TopicQueryRules, CacheKeys) {
    const WallTime start{std::chrono::seconds(1700000000)};
    const TimeRange range{start, start + std::chrono::milliseconds(1500)};
    // The key lowercases the topic and appends the limit; a range adds both ends in seconds with
    // one decimal, so start plus 1500 ms reads as the start second plus 1.5.
    EXPECT_EQ(topicHistoryKey("Pricing", std::nullopt, 5), "topic_pricing_limit_5");
    EXPECT_EQ(topicHistoryKey("Pricing", range, 50),
              "topic_pricing_limit_50_range_1700000000.0_1700000001.5");
}

class TopicQueryTest : public ::testing::Test {
protected:
    TopicQueryTest() {
        // A signed-in user and session are needed for any caching, as the test at the end of this
        // file shows.
        queries.sessionDidStart({"user-1", "session-1"});
        // The fake extractor finds only these words, which sets a result's relevance below.
        engines.topicWords.set({"pricing", "budget"});
    }

    // What the store answers, newest last, and every limit asked of it.
    std::vector<ConversationSegment> answer;
    std::vector<int> limitsAsked;
    std::vector<std::string> textsAsked;
    // Runs once, while the store is answering the next query.
    std::function<void()> whileAnswering;

    VirtualClock clock;
    NotificationCenter notifications;
    test::LogCapture log;
    test::FakeEngines engines;
    // The clock, notification center and engines are passed by reference and declared above, so
    // they are built first. The lambda reads the recording fields through this, which also exist
    // by the time any query runs.
    TopicQueryInterface queries{
        {clock, notifications, engines,
         [this](const std::string& query, int limit, const std::optional<TimeRange>&) {
             textsAsked.push_back(query);
             limitsAsked.push_back(limit);
             // std::exchange clears the hook before calling it, so it runs on exactly one store
             // call even if it triggers another query.
             if (auto step = std::exchange(whileAnswering, nullptr)) step();
             return answer;
         }}};
};

// The store is asked for three times the limit, capped at one hundred: 5 asks 15, 40 asks 120 cut
// to 100, and no limit means 20 and asks 60.
TEST_F(TopicQueryTest, AsksForThreeTimesTheLimitUpToAHundred) {
    for (int i = 0; i < 60; ++i)
        answer.push_back(stored(std::to_string(i), "pricing and budget talk"));
    EXPECT_EQ(queries.getTopicHistory("pricing", std::nullopt, 5).size(), 5U);
    EXPECT_EQ(queries.getTopicHistory("pricing", std::nullopt, 40).size(), 40U);
    EXPECT_EQ(queries.getTopicHistory("budget", std::nullopt, std::nullopt).size(), 20U);
    EXPECT_EQ(limitsAsked, (std::vector<int>{15, 100, 60}));
    // Answered from the cache: still cut to the limit.
    EXPECT_EQ(queries.getTopicHistory("pricing", std::nullopt, 5).size(), 5U);
    EXPECT_EQ(limitsAsked.size(), 3U);
}

// Only segments matching the topic survive, sorted newest first. A segment matched by metadata
// alone gets 0.5 relevance when the extractor misses the topic in its text, and participants come
// from the speaker.
TEST_F(TopicQueryTest, ResultsAreNewestFirstWithTheTopicsRelevance) {
    auto older = stored("a", "pricing was discussed");
    older.timestamp = clock.wallNow() - std::chrono::minutes(5);
    auto newer = stored("b", "nothing of the kind", "pricing");
    newer.timestamp = clock.wallNow();
    answer = {older, stored("c", "unrelated words"), newer};
    const auto results = queries.getTopicHistory("Pricing", std::nullopt, 5);
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].conversationId, "b");
    EXPECT_FLOAT_EQ(results[0].topicRelevance, 0.5F);  // the extractor finds no pricing there
    EXPECT_EQ(results[1].conversationId, "a");
    EXPECT_FLOAT_EQ(results[1].topicRelevance, 0.9F);
    EXPECT_EQ(results[1].participants, std::vector<std::string>{"Dana"});
    EXPECT_TRUE(log.contains("🔍 [TOPIC QUERY] Found 2 conversations for topic: Pricing"));
}

// Eight segments match and the log counts all eight, but only the three newest go to the
// extractor, in newest-first order; the unmatched "x" never reaches it.
TEST_F(TopicQueryTest, OnlyTheNewestWithinTheLimitAreReadForTheirTopics) {
    for (int i = 0; i < 8; ++i) {
        auto segment = stored(std::to_string(i), "so um the pricing part " + std::to_string(i));
        segment.timestamp = clock.wallNow() - std::chrono::minutes(8 - i);  // oldest first
        answer.push_back(segment);
    }
    answer.push_back(stored("x", "okay yeah sounds good"));
    const auto results = queries.getTopicHistory("pricing", std::nullopt, 3);
    std::vector<std::string> ids;
    for (const auto& result : results) ids.push_back(result.conversationId);
    EXPECT_EQ(ids, (std::vector<std::string>{"7", "6", "5"}));
    EXPECT_TRUE(log.contains("🔍 [TOPIC QUERY] Found 8 conversations for topic: pricing"));
    EXPECT_EQ(engines.ruleTexts.get(),
              (std::vector<std::string>{"so um the pricing part 7", "so um the pricing part 6",
                                        "so um the pricing part 5"}));
}

// Keys are lowercased, so "PRICING" hits the entry stored for "pricing" even after the store has
// been emptied.
TEST_F(TopicQueryTest, TheCacheAnswersAnyLetterCaseForHalfAnHour) {
    answer = {stored("1", "pricing")};
    queries.getTopicHistory("pricing", std::nullopt, 5);
    answer = {};
    EXPECT_EQ(queries.getTopicHistory("PRICING", std::nullopt, 5).size(), 1U);
    EXPECT_TRUE(log.contains("⚡ [TOPIC QUERY] Cache hit for topic: PRICING"));
    EXPECT_EQ(queries.queryHistory().size(), 1U);
    // A different limit is a different key, so this asks the now empty store and returns nothing.
    EXPECT_EQ(queries.getTopicHistory("pricing", std::nullopt, 50).size(), 0U);  // another key

    // An entry is still served at exactly 1800 seconds old; one second later it expires, and the
    // store is asked again and returns empty. That makes three store calls in all.
    clock.advance(std::chrono::seconds(1800));
    EXPECT_EQ(queries.getTopicHistory("pricing", std::nullopt, 5).size(), 1U);  // still fresh
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(queries.getTopicHistory("pricing", std::nullopt, 5).size(), 0U);
    EXPECT_EQ(limitsAsked.size(), 3U);
}

// At fifty entries nothing is pruned. The fifty-first insert drops the thirty expired "old"
// entries, leaving the twenty new ones plus the one just added: 21.
TEST_F(TopicQueryTest, TheCacheIsPrunedOfExpiredEntriesPastFifty) {
    for (int i = 0; i < 30; ++i)
        queries.getTopicHistory("old" + std::to_string(i), std::nullopt, 5);
    clock.advance(std::chrono::seconds(1801));
    for (int i = 0; i < 20; ++i)
        queries.getTopicHistory("new" + std::to_string(i), std::nullopt, 5);
    EXPECT_EQ(queries.cacheSize(), 50U);
    queries.getTopicHistory("one more", std::nullopt, 5);
    EXPECT_EQ(queries.cacheSize(), 21U);
}

// The coaching engine asks with a window ending now: each ask is a new key, none of them fresh
// enough to expire within a call's first half hour.
TEST_F(TopicQueryTest, TheCacheKeepsTheNewestFiftyOfAMovingWindow) {
    // Each of the 200 asks uses a distinct window, so every ask misses the cache and hits the
    // store. 200 steps of 8 seconds is 1600 seconds, short of expiry, so the count of fifty comes
    // from keeping only the newest entries.
    answer = {stored("1", "pricing and budget talk")};
    const auto window = [this] {
        return TimeRange{clock.wallNow() - std::chrono::minutes(5), clock.wallNow()};
    };
    std::optional<TimeRange> first;
    for (int i = 0; i < 200; ++i) {
        clock.advance(std::chrono::seconds(8));
        if (!first) first = window();
        queries.getTopicHistory("pricing", window(), 5);
    }
    EXPECT_EQ(queries.cacheSize(), 50U);
    EXPECT_EQ(limitsAsked.size(), 200U);
    answer = {};
    // The latest window's key is still cached, so it answers although the store is now empty; the
    // first window's key was dropped and the store returns nothing.
    EXPECT_EQ(queries.getTopicHistory("pricing", window(), 5).size(), 1U);  // the newest stays
    EXPECT_TRUE(queries.getTopicHistory("pricing", first, 5).empty());      // the oldest went
}

// An expired session empties the cache, and while nobody is signed in results are not cached. A
// new session for the same user also starts without user two's earlier entry, which the empty
// store answer reveals.
TEST_F(TopicQueryTest, NothingIsCachedWithoutAUserOrAcrossUsersAndSessions) {
    answer = {stored("1", "user one's pricing")};
    queries.getTopicHistory("pricing", std::nullopt, 5);
    notifications.post(AccountNotifications::sessionExpired, {"Your session has expired"});
    EXPECT_EQ(queries.cacheSize(), 0U);
    answer = {};
    EXPECT_TRUE(queries.getTopicHistory("pricing", std::nullopt, 5).empty());
    EXPECT_EQ(queries.cacheSize(), 0U);  // nobody signed in

    queries.sessionDidStart({"user-2", "session-2"});
    answer = {stored("2", "user two's pricing")};
    queries.getTopicHistory("pricing", std::nullopt, 5);
    queries.sessionDidStart({"user-2", "session-3"});
    answer = {};
    EXPECT_TRUE(queries.getTopicHistory("pricing", std::nullopt, 5).empty());
}

// The topics asked about are the leaving user's words: they go with the cache, also those of a
// query that the store answers only as the user leaves.
TEST_F(TopicQueryTest, LeavingTheAccountForgetsTheTopicsAskedAboutAsAFreshInterfaceHasNone) {
    // For each way of leaving, the user signs in again and runs one query. A second query then has
    // the account end while the store is still answering. Afterwards query history and cache size
    // must equal those of a freshly built interface, so even the in-flight "budget" query leaves
    // no trace.
    for (const char* leaving : {"UserDidSignOut", "SessionExpired", "AccountWasDeleted"}) {
        SCOPED_TRACE(leaving);
        queries.sessionDidStart({"user-1", "session-1"});
        answer = {stored("1", "pricing and budget talk")};
        queries.getTopicHistory("pricing", std::nullopt, 5);
        ASSERT_EQ(queries.queryHistory(), std::vector<std::string>{"pricing"});
        whileAnswering = [&] { test::postAccountEnded(notifications, leaving); };
        queries.getTopicHistory("budget", std::nullopt, 5);

        // A new interface with an empty store gives the baseline of history and cache size.
        const TopicQueryInterface fresh{
            {clock, notifications, engines,
             [](const std::string&, int, const std::optional<TimeRange>&) {
                 return std::vector<ConversationSegment>{};
             }}};
        EXPECT_EQ(queries.queryHistory(), fresh.queryHistory());
        EXPECT_EQ(queries.cacheSize(), fresh.cacheSize());
    }
}

// All eight names come back from both segments. "PRICING" is left out as the queried topic despite
// its letter case, so seven are counted and logged, and the three most relevant are returned.
TEST_F(TopicQueryTest, RelatedTopicsLeaveOutTheQueriedOneAndCountAll) {
    std::vector<ExtractedTopic> found;
    for (const char* name :
         {"PRICING", "alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"}) {
        found.push_back(topicRecord(name, 0.2F));
    }
    found[7].relevance = 0.9F;  // "eta" strongest
    found[6].relevance = 0.8F;
    found[5].relevance = 0.7F;
    engines.ruleExtraction.set({found, {}, 0.5F});
    answer = {stored("1", "pricing one"), stored("2", "pricing two")};
    const auto related = queries.getRelatedTopics("Pricing", std::nullopt, 3);
    ASSERT_EQ(related.size(), 3U);
    EXPECT_EQ(related[0].relatedTopic, "eta");
    EXPECT_EQ(related[1].relatedTopic, "zeta");
    EXPECT_EQ(related[2].relatedTopic, "epsilon");
    // Both segments yield "eta", so it counts as co-occurring twice.
    EXPECT_EQ(related[0].coOccurrenceCount, 2);
    EXPECT_TRUE(log.contains("🔗 [TOPIC QUERY] Found 7 related topics for: Pricing"));
    // The related-topic search runs a history of 50, which asks three times that, capped at 100.
    EXPECT_EQ(limitsAsked, std::vector<int>{100});  // a history of 50
}

// The fake extractor reports Acme and Dana for every segment it reads. Of the three stored
// segments, two come back for "acme".
TEST_F(TopicQueryTest, EntityHistorySkipsSegmentsWhereTheExtractorMissesTheEntity) {
    engines.ruleExtraction.set({{},
                                {entityRecord("Acme", EntityType::organization, 0.9F),
                                 entityRecord("Dana", EntityType::person, 1.0F)},
                                0.5F});
    answer = {stored("1", "Acme again"), stored("2", "nothing"), stored("3", "Acmes")};
    const auto results = queries.getEntityHistory("acme", std::nullopt, 5);
    // Entity history asks the store for twice the limit, where topic history asks three times.
    EXPECT_EQ(limitsAsked, std::vector<int>{10});
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].entityType, EntityType::organization);
    // Related entities leave out only the exact text asked for: "Acme" is not "acme".
    EXPECT_EQ(textsOf(results[0].relatedEntities), (std::vector<std::string>{"Acme", "Dana"}));

    // Once the extractor no longer reports Acme, no segment qualifies, although their texts still
    // name it.
    engines.ruleExtraction.set({{}, {entityRecord("Dana", EntityType::person, 1.0F)}, 0.5F});
    EXPECT_TRUE(queries.getEntityHistory("Acme", std::nullopt, 5).empty());
    EXPECT_TRUE(log.contains("🔍 [TOPIC QUERY] Found 0 conversations with entity: Acme"));
}

}  // namespace
}  // namespace velko::topics
