/*
 * Tests how performTextSearch matches words and falls back, the cache keys from
 * RelevanceQuery::cacheDetail, and the manager's relevance queries against the shared Chroma
 * server. Text-search tests build sessions by hand with said, so order and timing are fixed.
 * Manager tests check that answers come only from the signed-in user's session and never include
 * click records. They also check that cached answers are reused for thirty seconds per query and
 * limit, and never across users or without one.
 */
#include <gtest/gtest.h>

#include "VectorStoreFixture.h"
#include "support/ChromaServer.h"
#include "vectorstore/RelevanceQuery.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;

// Fixed base time; said places each segment some minutes after it, so ranges and newest-first
// order can be predicted.
const WallTime base = WallTime{std::chrono::seconds(1767600000)};

// The segment has id "ID-" plus its text, no speaker, empty metadata and no embedding.
ConversationSegment said(const std::string& text, int minute) {
    return {"ID-" + text, text,        std::nullopt, base + std::chrono::minutes(minute),
            {},           std::nullopt};
}

std::vector<std::string> rankedTexts(const Segments& segments) {
    std::vector<std::string> result;
    for (const auto& segment : segments) result.push_back(segment.text);
    return result;
}

TEST(TextSearch, MatchesQueryWordsOfMoreThanTwoCharactersAnywhereInTheText) {
    const Segments session = {said("hello and welcome", 1), said("what about the pricing?", 2),
                              said("Priced too high for us", 3), said("an oak tree", 4)};
    const struct {
        const char* query;
        std::vector<std::string> expected;
    } cases[] = {
        {"PRICING concerns", {"what about the pricing?"}},
        {"price", {"Priced too high for us"}},
        {"pric\nwelcome",
         {"hello and welcome", "what about the pricing?", "Priced too high for us"}},
        // Nothing matches: the newest segments instead.
        {"a an of", {"an oak tree", "Priced too high for us", "what about the pricing?"}},
        {"budget", {"an oak tree", "Priced too high for us", "what about the pricing?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rankedTexts(performTextSearch(c.query, session, 3, std::nullopt)), c.expected);
    }
}

TEST(TextSearch, KeepsSessionOrderCutsToTheLimitAndCountsAllMatches) {
    LogCapture log;
    Segments session;
    // The session is built newest first, from 7 down to 1, so the first result shows the session
    // order is kept. The log counts all 7 matches even though only 5 are returned.
    for (int i = 7; i > 0; --i) session.push_back(said("budget item " + std::to_string(i), i));
    const auto found = performTextSearch("budget", session, 5, std::nullopt);
    EXPECT_EQ(rankedTexts(found).front(), "budget item 7");
    EXPECT_EQ(found.size(), 5U);
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Text search found 7 matching segments"));
}

TEST(TextSearch, ARangeWithoutMatchesFallsBackToTheNewestWhateverTheRange) {
    LogCapture log;
    const Segments session = {said("budget talk", 1), said("timing talk", 2)};
    // No segment falls in this range, so the fallback returns the newest segments and ignores the
    // range.
    const TimeRange later{base + 10min, base + 20min};
    EXPECT_EQ(rankedTexts(performTextSearch("budget", session, 5, later)),
              (std::vector<std::string>{"timing talk", "budget talk"}));
    EXPECT_TRUE(log.contains(
        "📋 [ChromaDB] No exact matches found, returning recent segments for Smart Mode"));
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Returning 2 recent segments as fallback"));
    // A range whose start and end are the same minute still keeps the segment said at that minute.
    const TimeRange first{base + 1min, base + 1min};
    EXPECT_EQ(rankedTexts(performTextSearch("talk", session, 5, first)),
              (std::vector<std::string>{"budget talk"}));
    // Segments said in the same minute keep their session order, and the limit holds.
    const Segments sameMinute = {said("one", 1), said("two", 2), said("three", 2), said("four", 2)};
    EXPECT_EQ(rankedTexts(performTextSearch("budget", sameMinute, 2, std::nullopt)),
              (std::vector<std::string>{"two", "three"}));
}

TEST(TextSearch, AnEmptySessionFindsNothingWithoutFallingBack) {
    LogCapture log;
    // An empty session logs zero matches and skips the fallback.
    EXPECT_TRUE(performTextSearch("anything", {}, 5, std::nullopt).empty());
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Text search found 0 matching segments"));
    EXPECT_FALSE(log.contains("No exact matches"));
}

TEST(TextSearch, CacheDetailsNameQueryLimitAndRangeStart) {
    // The key joins query, limit and range start in seconds with ".0", using 0.0 when there is no
    // range. The range end is not part of the key, so two ranges with the same start share a key.
    EXPECT_EQ(RelevanceQuery::cacheDetail("pricing", 5, std::nullopt), "pricing_5_0.0");
    const TimeRange range{WallTime{std::chrono::seconds(1700000000)},
                          WallTime{std::chrono::seconds(1700000900)}};
    EXPECT_EQ(RelevanceQuery::cacheDetail("pricing", 7, range), "pricing_7_1700000000.0");
    const TimeRange otherEnd{range.start, range.start + 1h};
    EXPECT_EQ(RelevanceQuery::cacheDetail("pricing", 7, otherEnd), "pricing_7_1700000000.0");
}

class RelevanceQueryTest : public VectorStoreTest {
protected:
    Segments query(const std::string& text, int limit = 5) {
        return onWorker([&] { return manager->queryRelevantSegments(text, limit); });
    }
    Segments cached(const std::string& text, int limit = 5) {
        return onWorker([&] { return manager->queryRelevantSegmentsCached(text, limit); });
    }
};

// Two of the three stored segments share a word with the query.
TEST_F(RelevanceQueryTest, FindsTheSessionsSegmentsThatShareAWordOnTheServer) {
    signIn();
    start(ChromaServer::sharedUrl());
    store("Honestly the price seems too expensive");
    loop.advance(1s);
    store("Our competitor offers a discount");
    loop.advance(1s);
    store("We need approval from our director");
    // Newest first, as the session read answers.
    EXPECT_EQ(rankedTexts(query("expensive discount")),
              (std::vector<std::string>{"Our competitor offers a discount",
                                        "Honestly the price seems too expensive"}));
}

// The stage detector looks for similar conversation with this query: a record of a click is
// not something anyone said, whether its words match or the query falls back to the newest.
TEST_F(RelevanceQueryTest, RecordsOfClicksAreNeverPartOfTheAnswer) {
    // The three click records carry the query's words in their text and tags. Whether the query
    // matches them or falls back to the newest, the answer is still only the one spoken segment,
    // both cached and uncached.
    signIn();
    start(ChromaServer::sharedUrl());
    const auto owner = manager->currentOwner();
    ASSERT_TRUE(owner);
    store("Honestly the price seems too expensive");
    loop.advance(1s);
    for (int i = 0; i < 3; ++i) {
        onWorker([&] {
            return manager->storeRecord("Tracking: interaction - accepted", "system", now(),
                                        {{"event_type", "interaction"},
                                         {"tracking_data", "action_text: Discuss the price"}},
                                        *owner);
        });
        loop.advance(1s);
    }
    for (const char* words : {"price tracking interaction", "accepted", "nothing matches"}) {
        SCOPED_TRACE(words);
        EXPECT_EQ(rankedTexts(query(words)),
                  std::vector<std::string>{"Honestly the price seems too expensive"});
        EXPECT_EQ(rankedTexts(cached(words)),
                  std::vector<std::string>{"Honestly the price seems too expensive"});
    }
}

// After a new store, the same query and limit still return the cached single result. Limit 7 is a
// separate entry and sees both segments. After 31 seconds, the limit-5 entry has expired.
TEST_F(RelevanceQueryTest, CachedAnswersServeTheSameQueryForThirtySeconds) {
    signIn();
    start(ChromaServer::sharedUrl());
    store("Honestly the price seems too expensive");
    EXPECT_EQ(cached("price").size(), 1U);
    EXPECT_TRUE(log.contains("🔄 [ChromaDB] Query executed and cached: price..."));
    store("The price includes support");
    EXPECT_EQ(cached("price").size(), 1U);  // cached answers do not follow new segments
    EXPECT_TRUE(log.contains("🚀 [ChromaDB] Cache hit for query: price... (saved ~200ms)"));
    EXPECT_EQ(cached("price", 7).size(), 2U);
    loop.advance(31s);
    EXPECT_EQ(cached("price").size(), 2U);
}

// Without a user, both the cached and the uncached query return empty, and each one logs the
// security line once.
TEST_F(RelevanceQueryTest, WithoutAUserNothingIsAnsweredEvenFromTheCache) {
    signIn();
    start(ChromaServer::sharedUrl());
    store("Honestly the price seems too expensive");
    EXPECT_EQ(cached("price").size(), 1U);
    users.set(std::nullopt);
    EXPECT_TRUE(cached("price").empty());
    EXPECT_TRUE(query("price").empty());
    EXPECT_EQ(
        log.count("🚨 [ChromaDB SECURITY] No authenticated user found - returning empty segments!"),
        2U);
}

// User two has stored nothing, so an empty answer shows that user one's cached answer was not
// served to them.
TEST_F(RelevanceQueryTest, AnotherUsersCachedAnswerIsNeverServed) {
    signIn("user-1");
    start(ChromaServer::sharedUrl());
    store("Honestly the price seems too expensive");
    EXPECT_EQ(cached("price").size(), 1U);
    signIn("user-2");
    EXPECT_TRUE(cached("price").empty());
}

}  // namespace
}  // namespace velko::test
