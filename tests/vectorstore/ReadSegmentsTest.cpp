/*
 * Tests the manager's read paths (session, recent, per-user and whole-collection reads) against
 * three backends: a shared Chroma server, a FakeChroma that returns canned responses, or a refused
 * URL that forces in-memory storage. The VectorStoreTest fixture supplies sign-in, a fake clock
 * loop, stores and log capture. Reads run through onWorker. Tests count the requests sent and
 * match log lines to check caching, each fallback step and which user gets which segments.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeChroma.h"
#include "VectorStoreFixture.h"
#include "support/AccountEvents.h"
#include "support/ChromaServer.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Keeps the returned order so that order comparisons are exact.
std::vector<std::string> texts(const Segments& segments) {
    std::vector<std::string> result;
    for (const auto& segment : segments) result.push_back(segment.text);
    return result;
}

class ReadSegments : public VectorStoreTest {
protected:
    // The default limit of 50 matches the "limit":50 in the payload checked below.
    Segments sessionRead(int limit = 50) {
        return onWorker([&] { return manager->getSessionSegments("user-1", now(), limit); });
    }
    // Session reads sent with that limit (storing reads the session too, with limit 10).
    size_t sessionRequests(int limit = 50) const {
        // The trailing comma in the pattern keeps a count for limit 5 from also matching limit 50.
        return log.count(
            R"(Session-filtered query payload: {"include":["documents","metadatas"],"limit":)" +
            std::to_string(limit) + ",");
    }
};

// User one has two segments in this session. There is also a user-two segment and a user-one
// record from another session, and both must be left out.
TEST_F(ReadSegments, TheSessionReadAsksForTheUsersSegmentsOfTheCurrentSession) {
    signIn("user-1");
    start(ChromaServer::sharedUrl());
    store("first words of user one");
    loop.advance(1s);
    store("second words of user one");
    // Taken before the user switches, because the payload and log checked below name this session
    // id.
    const std::string session = sessions.currentSession()->id;
    signIn("user-2");
    store("words of user two");
    // Written straight to the server, bypassing the manager, with only user_id and session_id
    // tags.
    serverAdd(ChromaServer::sharedUrl(), location,
              {{"OLD-1",
                "an older session",
                std::nullopt,
                now(),
                {{"user_id", "user-1"}, {"session_id", "older-session-id"}},
                std::nullopt}});
    signIn("user-1");

    const auto segments = sessionRead();
    auto read = texts(segments);
    std::sort(read.begin(), read.end());  // in any order
    EXPECT_EQ(read,
              (std::vector<std::string>{"first words of user one", "second words of user one"}));
    // The where clause joins the user_id and session_id equalities with $and.
    EXPECT_TRUE(log.contains(
        R"(🔒 [ChromaDB] Session-filtered query payload: {"include":["documents","metadatas"],)"
        R"("limit":50,"where":{"$and":[{"user_id":{"$eq":"user-1"}},{"session_id":{"$eq":")" +
        session + R"("}}]}})"));
    EXPECT_TRUE(log.contains(
        "✅ [ChromaDB] Retrieved 2 session-filtered segments (session_id: " + session + ")"));
}

// Two records are written with TimeTag::textOnly and one with the default tagging. The read still
// orders all three newest first: now-5s, then now-10s, then now-20s.
TEST_F(ReadSegments, RecordsStoredBeforeTheTimeTagStillRead) {
    signIn("user-1");
    start(ChromaServer::sharedUrl());
    const auto session = sessions.startNewSession();
    const SegmentMetadata tags = {{"user_id", "user-1"}, {"session_id", session.id}};
    serverAdd(ChromaServer::sharedUrl(), location,
              {{"L-1", "tagged as before", "You", now() - 20s, tags, std::nullopt},
               {"L-2", "also as before", "You", now() - 10s, tags, std::nullopt}},
              TimeTag::textOnly);
    serverAdd(ChromaServer::sharedUrl(), location,
              {{"N-1", "tagged now", "You", now() - 5s, tags, std::nullopt}});
    EXPECT_EQ(texts(sessionRead()),
              (std::vector<std::string>{"tagged now", "also as before", "tagged as before"}));
}

// The first read sends one request and the repeat is served from the cache. A read with limit 7
// still sends its own request. Storing a segment drops the cache, so the next limit-50 read asks
// again.
TEST_F(ReadSegments, RepeatedSessionReadsComeFromTheCacheUntilTheSessionGetsANewSegment) {
    signIn("user-1");
    start(ChromaServer::sharedUrl());
    store("something worth keeping");
    sessionRead();
    EXPECT_EQ(sessionRequests(), 1U);
    EXPECT_EQ(sessionRead().size(), 1U);
    EXPECT_TRUE(log.contains("🚀 [ChromaDB CACHE] Using cached session segments (1 segments)"));
    EXPECT_EQ(sessionRequests(), 1U);
    sessionRead(7);
    EXPECT_EQ(sessionRequests(7), 1U);

    store("something else worth keeping");
    EXPECT_EQ(sessionRead().size(), 2U);
    EXPECT_EQ(sessionRequests(), 2U);
}

TEST_F(ReadSegments, SignOutAndTheSessionsEndOrStartDropCachedReads) {
    signIn("user-1");
    start(ChromaServer::sharedUrl());
    store("a thing said before signing out");
    sessionRead();
    // Counts session reads sent with limit 50. Before each increment it equals the number of
    // account-ended notifications posted so far, which is what the clear-log count is checked
    // against.
    size_t requests = 1;
    // Each of the three account-ending notifications clears the cache, so the read after it goes
    // to the server.
    for (const char* leaving : {"UserDidSignOut", "SessionExpired", "AccountWasDeleted"}) {
        postAccountEnded(notifications, leaving);
        EXPECT_EQ(log.count("🧹 [ChromaDB CACHE] Cleared cached results after sign-out"),
                  requests)
            << leaving;
        sessionRead();
        EXPECT_EQ(sessionRequests(), ++requests) << leaving;
    }

    manager->endSessionWithCleanup(sessions.currentSession()->id);
    // The cleanup runs on the loop, so the loop has to go idle before its log line appears.
    loop.runUntilIdle();
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Session ended with successful cleanup"));
    sessionRead();
    EXPECT_EQ(sessionRequests(), ++requests);

    const std::string next = sessions.startNewSession().id;
    sessionRead();
    EXPECT_TRUE(
        log.contains("🧹 [ChromaDB CACHE] Cleared cached results for new session " + next));
}

// When a read comes 200ms after a verified store, it logs a 300ms wait and the fake clock advances
// by at least that much.
TEST_F(ReadSegments, AReadSoonAfterAVerifiedStoreWaitsForIndexing) {
    signIn();
    start(ChromaServer::sharedUrl());
    store("just stored");
    loop.advance(200ms);
    const TimePoint before = loop.clock().now();
    sessionRead();
    EXPECT_TRUE(log.contains("⏳ [ChromaDB] Waiting 300ms for indexing..."));
    EXPECT_GE(loop.clock().now() - before, 300ms);
}

// The time passed is an hour after every store, so session filtering finds nothing. The read then
// falls back to the last 30 minutes and returns the newest 2 of the 3 segments.
TEST_F(ReadSegments, RecentReadsFallBackToTheLastHalfHourThenToTheNewest) {
    signIn();
    start(ChromaServer::sharedUrl());
    for (const char* text : {"one thing", "two things", "three things"}) {
        store(text);
        loop.advance(1s);
    }
    const auto afterEverything = now() + 1h;
    auto recent = onWorker([&] { return manager->getRecentSegments(2, afterEverything); });
    EXPECT_EQ(texts(recent), (std::vector<std::string>{"three things", "two things"}));
    EXPECT_TRUE(
        log.contains("⚠️ [ChromaDB] Session filtering returned 0 segments, using 3 "
                     "recent segments from last 30 minutes"));
    // Once 31 minutes have passed, nothing is recent, so the read returns the most recent
    // segments: all 3 under a limit of 5.
    loop.advance(31min);
    recent = onWorker([&] { return manager->getRecentSegments(5, afterEverything); });
    EXPECT_EQ(recent.size(), 3U);
    EXPECT_TRUE(
        log.contains("⚠️ [ChromaDB] No recent activity found, returning most recent segments"));
}

// With no signed-in user, the read returns empty without sending any request, as the unchanged
// request count shows.
TEST_F(ReadSegments, RecentReadsWithoutAUserAreEmptyAndAskNothing) {
    FakeChroma fake{location.collectionName};
    start(fake.url());
    const size_t requests = fake.server.requestCount();
    EXPECT_TRUE(onWorker([&] { return manager->getRecentSegments(5, std::nullopt); }).empty());
    EXPECT_TRUE(log.contains(
        "🚨 [ChromaDB SECURITY] No authenticated user found - returning empty segments!"));
    EXPECT_EQ(fake.server.requestCount(), requests);
}

TEST_F(ReadSegments, UserReadsFallBackToClientSideFilteringAndThenToTheAnswersOrder) {
    // The rows are one user-2 row and two user-1 rows at 08:10 and 08:20.
    const std::string rows =
        FakeChroma::getAnswer({{"theirs", "user-2", "s", "2026-01-05T08:00:00Z"},
                               {"older", "user-1", "s", "2026-01-05T08:10:00Z"},
                               {"newer", "user-1", "s", "2026-01-05T08:20:00Z"}});
    const struct {
        const char* name;
        CannedResponse filtered;
        CannedResponse unfiltered;
        std::vector<std::string> expected;
        const char* line;
    } cases[] = {
        {"status failure",
         CannedResponse::json("bad where", 500),
         CannedResponse::json(rows),
         {"newer", "older"},
         "🔄 [ChromaDB] Client-side filter: 3 → 2 segments (sorted)"},
        {"undecodable answer",
         CannedResponse::json("not json"),
         CannedResponse::json(rows),
         {"older", "newer"},
         "🔄 [ChromaDB] Final fallback filter: 3 → 2 segments"},
        {"everything fails",
         CannedResponse::json("bad where", 500),
         CannedResponse::json("down", 503),
         {},
         "❌ [ChromaDB] All fallbacks failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChroma fake{location.collectionName};
        fake.server.on("POST", FakeChroma::collectionPath("/get"), [&](const RecordedRequest& r) {
            // Requests that carry a where clause get the filtered response, and all others get the
            // unfiltered one.
            return Json::parse(r.body).contains("where") ? c.filtered : c.unfiltered;
        });
        start(fake.url());
        const auto segments = onWorker([&] { return manager->getAllSegmentsForUser("user-1", 4); });
        EXPECT_EQ(texts(segments), c.expected);
        EXPECT_TRUE(log.contains(c.line));
        // The last request asks for 12 rows for a read limit of 4, which is three times the limit.
        EXPECT_EQ(Json::parse(fake.server.lastRequest()->body).at("limit"), 12);
        // None of these server failures switch the manager to memory storage.
        EXPECT_FALSE(manager->isUsingInMemoryFallback());
        // Resetting lets the next case start a fresh manager against its own fake.
        manager.reset();
    }
    EXPECT_TRUE(log.contains("❌ [ChromaDB] User query failed: bad where"));
}

TEST_F(ReadSegments, SessionReadsFallBackThroughTheUsersSegments) {
    std::vector<FakeChroma::Row> rows;
    for (int i = 0; i < 12; ++i) {
        // Rows 0, 3, 6 and 9 belong to another session, which leaves 8 of the 12 rows in
        // "the-session".
        const std::string session = i % 3 == 0 ? "other-session" : "the-session";
        rows.push_back({"text " + std::to_string(i), "user-1", session, "2026-01-05T08:00:00Z"});
    }
    const struct {
        const char* name;
        CannedResponse sessionAnswer;
        int userReadLimit;
        size_t expected;
    } cases[] = {
        {"status failure", CannedResponse::json("gone", 404), 15, 5},
        {"undecodable answer", CannedResponse::json("{\"ids\": 1}"), 10, 8},
    };
    ConversationSession theSession{"the-session", now(), {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeChroma fake{location.collectionName};
        fake.server.on("POST", FakeChroma::collectionPath("/get"), [&](const RecordedRequest& r) {
            const Json body = Json::parse(r.body);
            // Only the session query joins its conditions with $and, so every other request gets
            // all the rows.
            return body.at("where").contains("$and")
                       ? c.sessionAnswer
                       : CannedResponse::json(FakeChroma::getAnswer(rows));
        });
        // Fixes the current session so that the id the manager filters by is the one on the rows.
        struct FixedSession final : ConversationSessionSource {
            ConversationSession session;
            std::optional<ConversationSession> currentSession() const override { return session; }
            std::optional<Lookup> currentOrNewSession() override { return Lookup{session, false}; }
        } fixed;
        fixed.session = theSession;
        start(fake.url(), &fixed);
        const auto segments = sessionRead(5);
        EXPECT_EQ(segments.size(), c.expected);
        EXPECT_EQ(Json::parse(fake.server.lastRequest()->body).at("limit"), c.userReadLimit);
        // A fallback's list is not cached: the next read asks the server again.
        const size_t requests = fake.server.requestCount();
        sessionRead(5);
        EXPECT_GT(fake.server.requestCount(), requests);
        manager.reset();
    }
    EXPECT_TRUE(log.contains("🔄 [ChromaDB] Falling back to client-side session filtering..."));
    EXPECT_TRUE(log.contains("🔄 [ChromaDB] Emergency fallback retrieved 8 session segments"));
}

// With no current session and none to be made, the read names a fallback session from the start
// time in whole seconds. The time 1700000000750 ms becomes "fallback_session_1700000000", with the
// milliseconds dropped.
TEST_F(ReadSegments, WithoutAnySessionTheReadNamesAFallbackSession) {
    struct NoSessions final : ConversationSessionSource {
        std::optional<ConversationSession> currentSession() const override { return {}; }
        std::optional<Lookup> currentOrNewSession() override { return {}; }
    } none;
    FakeChroma fake{location.collectionName};
    start(fake.url(), &none);
    const WallTime start = WallTime{std::chrono::milliseconds(1700000000750)};
    onWorker([&] { return manager->getSessionSegments("user-1", start, 5); });
    EXPECT_TRUE(log.contains(
        "⚠️ [ChromaDB] Using fallback session ID for retrieval: fallback_session_1700000000"));
}

// A whole-collection read that fails switches the manager to memory storage. Later user reads are
// answered from memory without any request until serverRetryInterval has passed.
TEST_F(ReadSegments, AFailedWholeCollectionReadSwitchesToMemoryUntilTheRetry) {
    FakeChroma fake{location.collectionName};
    fake.server.on("POST", FakeChroma::collectionPath("/get"),
                   [](const auto&) { return CannedResponse::json("down", 500); });
    start(fake.url());
    EXPECT_TRUE(onWorker([&] { return manager->getAllSegments(100); }).empty());
    EXPECT_TRUE(log.contains("❌ [ChromaDB] Get all segments failed: down"));
    EXPECT_TRUE(
        log.contains("⚠️ [ChromaDB] Retrieval failed, switching to in-memory fallback: "
                     "Failed to query ChromaDB"));
    EXPECT_TRUE(manager->isUsingInMemoryFallback());
    const size_t requests = fake.server.requestCount();
    onWorker([&] { return manager->getAllSegmentsForUser("user-1", 5); });
    EXPECT_EQ(fake.server.requestCount(), requests);
    EXPECT_TRUE(log.contains("✅ [MEMORY] Retrieved 0 user-specific segments from memory (sorted)"));
    loop.advance(VectorStoreCore::serverRetryInterval);
    onWorker([&] { return manager->getAllSegmentsForUser("user-1", 5); });
    EXPECT_GT(fake.server.requestCount(), requests);
}

// The refused URL forces memory storage. Timestamps go down while ids are stored in order, so the
// answer must follow store order.
TEST_F(ReadSegments, InMemoryTheWholeReadIsTheLatestInListOrder) {
    signIn();
    start(refusedUrl());
    std::vector<std::string> ids;
    for (int i = 1; i <= 8; ++i) {
        // Earlier timestamps for later segments: the list order is what counts.
        ids.push_back(
            store("segment number " + std::to_string(i), "You", now() - std::chrono::minutes(i)));
    }
    const auto segments = onWorker([&] { return manager->getAllSegments(5); });
    ASSERT_EQ(segments.size(), 5U);
    // A limit of 5 over 8 stored segments gives the last five, ids[3] to ids[7], in store order.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(segments[i].id, ids[i + 3]);
    EXPECT_TRUE(log.contains("✅ [MEMORY] Retrieved 5 segments from memory"));
}

TEST_F(ReadSegments, MemorySegmentsGoOnlyToTheirSignedInUser) {
    signIn("user-1");
    start(refusedUrl());
    store("user one said this");
    loop.advance(1s);
    store("user one said that");
    signIn("user-2");
    store("user two said something");
    const WallTime cutoff = now() - 30min;

    // With no signed-in user, memory gives nothing. User one gets only their own two segments,
    // newest first.
    users.set(std::nullopt);
    EXPECT_TRUE(manager->memorySegmentsOfCurrentUser(cutoff).empty());
    signIn("user-1");
    EXPECT_EQ(texts(manager->memorySegmentsOfCurrentUser(cutoff)),
              (std::vector<std::string>{"user one said that", "user one said this"}));
}

}  // namespace
}  // namespace velko::test
