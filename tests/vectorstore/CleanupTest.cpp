/*
 * Tests the manager's session cleanup, start-up sweep, clearing, pruning and consolidation. Each
 * runs against one of three back ends: the shared ChromaDB server, a FakeChroma that answers
 * canned JSON and records every request, or a refused URL that puts the store into its in-memory
 * fallback. The Cleanup fixture makes segments and fake rows at a given age before now(), reads
 * one user's records back from the shared server and collects the bodies of the fake's delete
 * requests. Manager calls run on a worker through onWorker, and each test checks the log lines,
 * the records left and the requests sent.
 */
#include <gtest/gtest.h>

#include <set>

#include "FakeChroma.h"
#include "VectorStoreFixture.h"
#include "platform/text/Dates.h"
#include "platform/text/Uuid.h"
#include "support/ChromaServer.h"
#include "vectorstore/ChromaDBError.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class Cleanup : public VectorStoreTest {
protected:
    // A segment with a random id and a time age before now(). It has no session_id tag when
    // session is empty, which is how the "without session" record is made.
    ConversationSegment segment(const std::string& text, const std::string& session, Duration age,
                                const std::string& user = "user-1") {
        SegmentMetadata tags = {{"user_id", user}};
        if (!session.empty()) tags["session_id"] = session;
        return {Uuid::random(), text,
                std::nullopt,   now() - std::chrono::duration_cast<WallTime::duration>(age),
                tags,           std::nullopt};
    }
    // A fake-server row, always of user-1, stamped age before now() in ISO 8601.
    FakeChroma::Row row(const std::string& text, const std::string& session, Duration age) {
        return {text, "user-1", session,
                Dates::iso8601(now() - std::chrono::duration_cast<WallTime::duration>(age))};
    }
    // Filters on user_id alone, so every session of that user comes back.
    Json userSegmentsOnServer(const std::string& user) {
        return serverGet(ChromaServer::sharedUrl(), location,
                         {{"where", {{"user_id", user}}}, {"include", Json::array({"documents"})}});
    }
    // Only /delete requests are kept, with their JSON bodies parsed.
    std::vector<Json> deleteBodies(const FakeChroma& fake) {
        std::vector<Json> bodies;
        for (const auto& request : fake.server.requests()) {
            if (request.path == FakeChroma::collectionPath("/delete")) {
                bodies.push_back(Json::parse(request.body));
            }
        }
        return bodies;
    }
};

// 120 one-hour-old segments spread over three other sessions (i % 3, so 40 each) make 120 to
// delete in batches of 50, 50 and 20. The 5-minute and 29-minute ones of other sessions are
// skipped as recent. The current session's and the untagged segment are not counted at all.
TEST_F(Cleanup, OldSegmentsOfOtherSessionsGoInBatchesOfFifty) {
    signIn();
    start(ChromaServer::sharedUrl());
    const std::string current = sessions.startNewSession().id;
    std::vector<ConversationSegment> seeded;
    for (int i = 0; i < 120; ++i) {
        seeded.push_back(
            segment("old words " + std::to_string(i), "old-session-" + std::to_string(i % 3), 1h));
    }
    seeded.push_back(segment("recent other", "old-session-0", 5min));
    seeded.push_back(segment("recent other too", "old-session-1", 29min));
    seeded.push_back(segment("current but old", current, 1h));
    seeded.push_back(segment("without session", "", 3h));
    serverAdd(ChromaServer::sharedUrl(), location, seeded);

    // The loop's virtual clock is read before the sweep so the virtual time it waits can be
    // measured.
    const TimePoint before = loop.clock().now();
    onWorker([&] { manager->cleanupOtherSessions(current); });

    EXPECT_TRUE(
        log.contains("🧹 [ChromaDB] Found 120 segments from 3 other sessions to delete "
                     "(skipped 2 recent segments)"));
    EXPECT_TRUE(log.contains("🧹 [ChromaDB] Cleaning batch 1/3 (50 segments)"));
    EXPECT_TRUE(log.contains("🧹 [ChromaDB] Cleaning batch 2/3 (50 segments)"));
    EXPECT_TRUE(log.contains("🧹 [ChromaDB] Cleaning batch 3/3 (20 segments)"));
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Successfully cleaned 120 segments from other sessions"));
    EXPECT_GE(loop.clock().now() - before, 300ms);
    const Json documents = userSegmentsOnServer("user-1").at("documents");
    // Compared as a set, because the server's order of documents is not checked.
    const std::set<std::string> left(documents.begin(), documents.end());
    EXPECT_EQ(left, (std::set<std::string>{"recent other", "recent other too", "current but old",
                                           "without session"}));
}

// The first delete is answered {} and the second with status 204, which the sweep treats as a
// failure, so it stops after two of its three batches.
TEST_F(Cleanup, AFailedBatchEndsTheSweepWithTheStatus) {
    // Data the fake's handlers read is declared first, so it outlives the server's threads.
    std::vector<FakeChroma::Row> rows;
    for (int i = 0; i < 120; ++i)
        rows.push_back(row("old " + std::to_string(i), "old-session-1", 1h));
    FakeChroma fake{location.collectionName};
    fake.server.on("POST", FakeChroma::collectionPath("/get"),
                   [&](const auto&) { return CannedResponse::json(FakeChroma::getAnswer(rows)); });
    // Queued answers are used in order, one per delete request.
    fake.server.enqueue("POST", FakeChroma::collectionPath("/delete"), CannedResponse::json("{}"));
    fake.server.enqueue("POST", FakeChroma::collectionPath("/delete"),
                        CannedResponse::json("", 204));
    signIn();
    start(fake.url());
    try {
        // onWorker hands the worker's exception to this thread, where the catch below checks it.
        onWorker([&] { manager->cleanupOtherSessions("kept-session-id"); });
        ADD_FAILURE() << "the sweep did not fail";
    } catch (const ChromaDBError& error) {
        EXPECT_EQ(error.kind(), ChromaDBError::Kind::connectionError);
        EXPECT_STREQ(error.what(), "ChromaDB connection failed: Delete failed with status: 204");
    }
    EXPECT_TRUE(
        log.contains("❌ [ChromaDB] Session cleanup failed: ChromaDB connection failed: Delete "
                     "failed with status: 204"));
    const auto deletes = deleteBodies(fake);
    ASSERT_EQ(deletes.size(), 2U);
    EXPECT_EQ(deletes[0].at("ids").size(), 50U);
    // The fake's ids are "ID-" followed by the row's text, so the first batch starts with the
    // first row.
    EXPECT_EQ(deletes[0].at("ids").front(), "ID-old 0");
}

// The session's end is logged as cleaned only when the server answered the sweep: a server that
// fails every read, or one so silent that the store has fallen back to memory (a stalled server
// at Quit), did not confirm it.
TEST_F(Cleanup, TheSessionsEndIsConfirmedOnlyByAServerThatAnswered) {
    FakeChroma failingReads{location.collectionName};
    failingReads.server.on("POST", FakeChroma::collectionPath("/get"),
                           [](const auto&) { return CannedResponse::json("no", 500); });
    // For each server: its URL, whether a segment is stored before ending the session, and the
    // line expected.
    const struct {
        const char* server;
        std::string url;
        bool storeFirst;
        const char* line;
    } cases[] = {
        {"answering", ChromaServer::sharedUrl(), false,
         "✅ [ChromaDB] Session ended with successful cleanup"},
        {"failing every read", failingReads.url(), false,
         "⚠️ [ChromaDB] Session ended but cleanup failed: Failed to query ChromaDB"},
        {"away, the store in memory", refusedUrl(), true,
         "⚠️ [ChromaDB] Session ended but cleanup failed: ChromaDB connection failed: the server "
         "is not answering, so it did not confirm the session's end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        // Each case signs in and starts the store again on its own URL.
        signIn();
        start(c.url);
        // With the server refusing, this store call is what moves the store into memory before the
        // session ends.
        if (c.storeFirst) store("said while the server was away");
        // Cleared so that the count below sees only this case's lines.
        log.clear();
        manager->endSessionWithCleanup("kept-session-id");
        // The end of the session is awaited on the virtual loop for up to 20 s, since this call
        // does not wait for the sweep.
        loop.runUntil([&] { return log.contains("Session ended"); }, std::chrono::seconds(20));
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(log.count("Session ended"), 1U);
    }
}

// Both rows are 29 minutes old, so even a valid session with a signed-in user finds only segments
// too recent to delete.
TEST_F(Cleanup, NothingIsDeletedForAnUnsafeSessionIdNoUserOrOnlyRecentSegments) {
    const std::vector<FakeChroma::Row> rows = {row("a", "other-session", 29min),
                                               row("b", "other-session", 29min)};
    FakeChroma fake{location.collectionName};
    fake.server.on("POST", FakeChroma::collectionPath("/get"),
                   [&](const auto&) { return CannedResponse::json(FakeChroma::getAnswer(rows)); });
    start(fake.url());
    const struct {
        std::optional<std::string> kept;
        bool signedIn;
        const char* line;
    } cases[] = {
        {std::nullopt, true,
         "No valid session ID provided, skipping session cleanup to prevent data loss"},
        {"", true, "No valid session ID provided"},
        {"abcd-efg", true, "Session ID format validation failed, skipping cleanup for safety"},
        {"abcdefghijkl", true, "Session ID format validation failed"},
        {"kept-session", false,
         "🚨 [ChromaDB SECURITY] No authenticated user found - cannot clean sessions!"},
        {"kept-session", true,
         "✅ [ChromaDB] Found 2 segments from other sessions, but all are "
         "too recent to delete safely"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        // Each case sets the signed-in state itself, because the previous case may have signed
        // out.
        if (c.signedIn)
            signIn();
        else
            users.set(std::nullopt);
        onWorker([&] { manager->cleanupOtherSessions(c.kept); });
        EXPECT_TRUE(log.contains(c.line));
    }
    // Signed out for the start-up sweep and for the manual cleanup.
    users.set(std::nullopt);
    onWorker([&] { manager->performAggressiveCleanup(); });
    EXPECT_TRUE(log.contains(
        "🚨 [ChromaDB SECURITY] No authenticated user - cannot perform aggressive cleanup!"));
    onWorker([&] { manager->performManualCleanup(); });
    EXPECT_TRUE(log.contains("🧪 [ChromaDB] Manual cleanup requested - current session: none"));
    EXPECT_TRUE(
        log.contains("⚠️ [ChromaDB] Invalid session for manual cleanup, aborting for safety"));
    // No case, valid or refused, sent a delete.
    EXPECT_TRUE(deleteBodies(fake).empty());
}

// Seven of the nine rows go: the five of another session whatever their age, plus the 3-hour-old
// current and untagged ones. The current session's 5-minute row and the untagged 1-hour row stay.
TEST_F(Cleanup, TheStartUpSweepTakesOldSegmentsAndOtherSessionsButKeepsTheCurrentOnesRecent) {
    const std::string current = sessions.startNewSession().id;
    const std::vector<FakeChroma::Row> rows = {
        row("other recent 1", "other-session", 5min),
        row("current recent", current, 5min),
        row("current old", current, 3h),
        row("no session old", "", 3h),
        row("no session recent", "", 1h),
        row("other recent 2", "other-session", 6min),
        row("other recent 3", "other-session", 7min),
        row("other recent 4", "other-session", 8min),
        row("other recent 5", "other-session", 9min),
    };
    FakeChroma fake{location.collectionName};
    fake.server.on("POST", FakeChroma::collectionPath("/get"),
                   [&](const auto&) { return CannedResponse::json(FakeChroma::getAnswer(rows)); });
    signIn();
    start(fake.url());
    onWorker([&] { manager->performAggressiveCleanup(); });

    EXPECT_TRUE(log.contains("🎯 [ChromaDB] Current session to preserve: " + current));
    EXPECT_TRUE(log.contains("🗑️ [ChromaDB] Aggressive cleanup will delete 7 old segments"));
    // The preview shows five of the seven; the log's "and 2 more" is the other 7 − 5.
    EXPECT_EQ(log.count("   🗑️ Deleting: '"), 5U);
    EXPECT_TRUE(log.contains("   ... and 2 more segments"));
    // Newest first, so the two old ones are past the preview.
    EXPECT_TRUE(
        log.contains("   🗑️ Deleting: 'other recent 1...' (session: other-session, time: " +
                     Dates::description(now() - 5min) + ")"));
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Aggressive cleanup completed - deleted 7 old segments"));
    const auto deletes = deleteBodies(fake);
    // Seven ids fit in one delete.
    ASSERT_EQ(deletes.size(), 1U);
    std::set<std::string> deleted(deletes[0].at("ids").begin(), deletes[0].at("ids").end());
    EXPECT_EQ(deleted.size(), 7U);
    EXPECT_FALSE(deleted.contains("ID-current recent"));
    EXPECT_FALSE(deleted.contains("ID-no session recent"));
}

// 60 segments of user-1 and one of user-2 sit on the shared server.
TEST_F(Cleanup, ClearingAllDataRemovesOnlyTheSignedInUsersSegments) {
    signIn("user-1");
    start(ChromaServer::sharedUrl());
    std::vector<ConversationSegment> seeded;
    for (int i = 0; i < 60; ++i)
        seeded.push_back(segment("mine " + std::to_string(i), "s-1-x", 1min));
    seeded.push_back(segment("someone else's", "s-2-x", 1min, "user-2"));
    serverAdd(ChromaServer::sharedUrl(), location, seeded);

    // Signed out, clearing throws and leaves all 60 records.
    users.set(std::nullopt);
    EXPECT_THROW(onWorker([&] { manager->clearAllConversationData(); }), ChromaDBError);
    EXPECT_EQ(userSegmentsOnServer("user-1").at("ids").size(), 60U);

    signIn("user-1");
    onWorker([&] { manager->clearAllConversationData(); });
    EXPECT_TRUE(log.contains("🗑️ [ChromaDB] Cleared all conversation data"));
    EXPECT_TRUE(userSegmentsOnServer("user-1").at("ids").empty());
    EXPECT_EQ(userSegmentsOnServer("user-2").at("documents"), Json::array({"someone else's"}));
    // The collection stays, and with it every other user's data.
    EXPECT_TRUE(Uuid::isValid(store("a fresh start")));
    EXPECT_FALSE(manager->isUsingInMemoryFallback());
}

// Three records of user-1 are stored here, at 1 h, 50 min and now, and two 2-hour-old ones are
// added directly: one of user-1 in another session and one of user-2.
TEST_F(Cleanup, PruningRemovesTheUsersSegmentsBeforeTheCutOffInEverySession) {
    signIn();
    start(ChromaServer::sharedUrl());
    store("an hour ago", "You", now() - 1h);
    store("fifty minutes ago", "You", now() - 50min);
    store("just now", "You");
    const auto tagged = [](const std::string& user, const std::string& session) {
        return SegmentMetadata{{"user_id", user}, {"session_id", session}};
    };
    serverAdd(ChromaServer::sharedUrl(), location,
              {{"OLD-OTHER", "last week's call", "You", now() - 2h,
                tagged("user-1", "LAST-WEEKS-SESSION"), std::nullopt},
               {"OLD-USER-2", "someone else's old call", "You", now() - 2h,
                tagged("user-2", "THEIR-SESSION"), std::nullopt}});
    // A cut-off 30 minutes back catches user-1's 1 h, 50 min and 2 h records (three, one batch),
    // never user-2's.
    onWorker([&] { manager->pruneSegments(now() - 30min); });
    EXPECT_TRUE(log.contains("🧹 [ChromaDB] Found 3 segments to prune"));
    EXPECT_TRUE(log.contains("🧹 [ChromaDB] Pruning batch 1/1 (3 segments)"));
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Successfully pruned 3 old segments"));
    EXPECT_EQ(userSegmentsOnServer("user-1").at("documents"), Json::array({"just now"}));
    EXPECT_EQ(userSegmentsOnServer("user-2").at("documents"),
              Json::array({"someone else's old call"}));
}

// The refused URL keeps every record in memory, so nothing reaches a server.
TEST_F(Cleanup, InMemoryPruningAndDeletingTouchOnlyMemory) {
    signIn();
    start(refusedUrl());
    store("an hour ago", "You", now() - 1h);
    store("just now", "You");
    ASSERT_TRUE(manager->isUsingInMemoryFallback());
    // Of the 1-hour-old and the new segment, only the older one is before the cut-off.
    onWorker([&] { manager->pruneSegments(now() - 30min); });
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Pruned 1 in-memory segments"));
    EXPECT_EQ(manager->inMemorySegmentCount(), 1U);
    const std::string recent = store("said again later", "You");
    // The count goes from 2 back to 1 once the new segment is deleted.
    onWorker([&] { manager->deleteSegments({recent}); });
    EXPECT_EQ(manager->inMemorySegmentCount(), 1U);
    // The first prune removes the last segment; the second finds nothing, which gives the "Pruned
    // 0" line.
    onWorker([&] { manager->pruneSegments(now() + 1min); });
    onWorker([&] { manager->pruneSegments(now() + 1min); });
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Pruned 0 in-memory segments"));
}

// In memory the merged segment replaces the fragment, leaving one record in the last hour.
TEST_F(Cleanup, ConsolidationInMemoryReplacesTheFragment) {
    signIn();
    start(refusedUrl());
    const std::string fragment = store("the price seems", "Alex");
    const auto replacement = onWorker([&] {
        return manager->replaceSegment(fragment, "the price seems too high", "Alex", now(), {});
    });
    const std::string merged = replacement.id;
    EXPECT_TRUE(replacement.replacedRemoved);
    const auto left = manager->memorySegmentsOfCurrentUser(now() - 1h);
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].id, merged);
    EXPECT_EQ(left[0].text, "the price seems too high");
}

TEST_F(Cleanup, ConsolidationStoresTheMergedTextBeforeDeletingTheFragment) {
    signIn();
    start(ChromaServer::sharedUrl());
    const std::string fragment = store("the price seems", "Alex");
    // Two virtual seconds pass, so the merged record is stamped later than the fragment.
    loop.advance(2s);
    // A repetition of what was just said still gets through as a consolidated update.
    const auto replacement = onWorker([&] {
        auto replaced = manager->replaceSegment(fragment, "the price seems", "Alex", now(),
                                                {{"consolidated", "true"}});
        // Verifications finish on the worker before it returns, so their log lines are there to
        // find.
        manager->waitForVerifications();
        return replaced;
    });
    const std::string merged = replacement.id;
    EXPECT_TRUE(Uuid::isValid(merged));
    EXPECT_TRUE(replacement.replacedRemoved);
    const auto lines = log.lines();
    const auto stored = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("✅ [ChromaDB] Document " + merged);
    });
    EXPECT_NE(stored, lines.end());
    // Only the merged id is left: the fragment was deleted after the add.
    EXPECT_EQ(userSegmentsOnServer("user-1").at("ids"), Json::array({merged}));
}

TEST_F(Cleanup, TheFragmentIsDeletedOnlyAfterTheMergedTextWasStored) {
    FakeChroma fake{location.collectionName};
    // Every stored record verifies.
    fake.server.on("POST", FakeChroma::collectionPath("/get"), [](const RecordedRequest& request) {
        // A read without ids finds nothing; a read by ids answers those ids with text "merged" and
        // empty metadata, so every verification finds its record.
        const Json body = Json::parse(request.body);
        if (!body.contains("ids"))
            return CannedResponse::json(FakeChroma::getAnswer("[]", "[]", "[]"));
        return CannedResponse::json(
            FakeChroma::getAnswer(body.at("ids").dump(), R"(["merged"])", "[{}]"));
    });
    signIn();
    start(fake.url());
    EXPECT_TRUE(onWorker([&] {
                    return manager->replaceSegment("OLD-ID", "merged words", "Alex", now(), {});
                }).replacedRemoved);
    // Only adds and deletes are kept, in the order the server received them.
    std::vector<std::string> order;
    for (const auto& request : fake.server.requests()) {
        if (request.path.ends_with("/add")) order.push_back("add");
        if (request.path.ends_with("/delete"))
            order.push_back("delete " + Json::parse(request.body).at("ids").dump());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"add", R"(delete ["OLD-ID"])"}));

    // A delete the server refuses leaves the fragment, and the answer says so.
    fake.server.on("POST", FakeChroma::collectionPath("/delete"),
                   [](const auto&) { return CannedResponse::json("no", 500); });
    // With every delete answered 500, the merged text is still stored but the fragment stays, and
    // replacedRemoved is false.
    EXPECT_FALSE(onWorker([&] {
                     return manager->replaceSegment("OLD-2", "more merged words", "Alex", now(),
                                                    {});
                 }).replacedRemoved);
}

// Deleting an empty list of ids sends no request, whether or not a user is signed in.
TEST_F(Cleanup, DeletingNoIdsSendsNothing) {
    FakeChroma fake{location.collectionName};
    start(fake.url());
    onWorker([&] { manager->deleteSegments({}); });
    EXPECT_TRUE(deleteBodies(fake).empty());
}

}  // namespace
}  // namespace velko::test
