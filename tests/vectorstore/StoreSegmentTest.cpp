/*
 * Runs ChromaDBManager::storeSegment and storeRecord against a real Chroma server, or against
 * FakeChroma when a reply must be forced, and reads the results back through the server's own API.
 * The tests pin down the stored document, metadata and embedding, the refusal of repeats, and how
 * user and session are chosen. They also cover the one-time collection lookup and its recovery,
 * and the verification that runs a second after a store returns. Finally they check the in-memory
 * fallback with its timed retries and later write-back. Time inside the manager is the fixture
 * loop's virtual time, so its waits elapse only when a test advances or drains the loop.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "FakeChroma.h"
#include "VectorStoreFixture.h"
#include "platform/text/Dates.h"
#include "platform/text/Text.h"
#include "platform/text/Uuid.h"
#include "support/ChromaServer.h"
#include "vectorstore/SegmentEmbedding.h"
#include "vectorstore/SegmentFilters.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A session source that can never start a session.
class NoSessions final : public ConversationSessionSource {
public:
    // Both answers are empty, which leaves the manager no session to tag with.
    std::optional<ConversationSession> currentSession() const override { return std::nullopt; }
    std::optional<Lookup> currentOrNewSession() override { return std::nullopt; }
};

class StoreSegment : public VectorStoreTest {
protected:
    // Reads one record back by id with its document, metadata and embedding. The test fails if the
    // server answers with any other id list.
    Json record(const std::string& id) {
        const Json answer =
            serverGet(ChromaServer::sharedUrl(), location,
                      {{"ids", Json::array({id})},
                       {"include", Json::array({"documents", "metadatas", "embeddings"})}});
        EXPECT_EQ(answer.at("ids"), Json::array({id}));
        return {{"document", answer.at("documents").at(0)},
                {"metadata", answer.at("metadatas").at(0)},
                {"embedding", answer.at("embeddings").at(0)}};
    }
};

TEST_F(StoreSegment, StoresTheTaggedRecordWithItsEmbeddingAndVerifiesIt) {
    signIn("user-1", "one@example.com");
    start(ChromaServer::sharedUrl());
    const WallTime spokenAt = now() - 2s;
    const std::string text = "What about the pricing for the café?";
    // Waiting for verifications in the same worker call means the PASSED line is already logged
    // when the checks below run.
    const std::string id = onWorker([&] {
        std::string stored = manager->storeSegment(text, "You", spokenAt, {{"topics", "pricing"}});
        manager->waitForVerifications();
        return stored;
    });

    EXPECT_TRUE(Uuid::isValid(id));
    EXPECT_EQ(id, Text::uppercased(id));
    EXPECT_TRUE(
        log.contains("✅ [ChromaDB] Storage verification PASSED - data persisted (attempt 1)"));
    EXPECT_TRUE(log.contains(
        "📝 [ChromaDB] Stored text-only segment: What about the pricing for the café?..."));
    EXPECT_FALSE(manager->isUsingInMemoryFallback());

    const Json stored = record(id);
    EXPECT_EQ(stored.at("document"), text);
    // The metadata is compared whole, so any extra tag fails the test. The value of text_length,
    // "36", counts characters, not UTF-8 bytes: the é makes the text 37 bytes.
    EXPECT_EQ(stored.at("metadata"), (Json{{"user_id", "user-1"},
                                           {"user_email", "one@example.com"},
                                           {"session_id", sessions.currentSession()->id},
                                           {"speaker", "You"},
                                           {"timestamp", Dates::iso8601(spokenAt)},
                                           {"text_length", "36"},
                                           {"timestamp_ms", timestampMsOf(spokenAt)},
                                           {"topics", "pricing"}}));
    const auto embedding = stored.at("embedding").get<std::vector<float>>();
    const auto expected = SegmentEmbedding::of(text);
    ASSERT_EQ(embedding.size(), expected.size());
    // Compared element by element with float tolerance, because the server hands the embedding
    // back as JSON numbers.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(embedding[i], expected[i]);
}

TEST_F(StoreSegment, StoredEmbeddingsAnswerASimilarityQueryOnTheServer) {
    signIn();
    start(ChromaServer::sharedUrl());
    store("the enterprise plan pricing is too expensive for us");
    store("we need approval from our finance director");
    store("my cat sleeps all afternoon");
    const Json collections =
        chromaRequest(ChromaServer::sharedUrl(), "GET", collectionsPath(location));
    std::string id;
    for (const auto& collection : collections) {
        // The query endpoint needs the collection's server id, so it is found by matching the
        // test's unique collection name.
        if (collection.at("name") == location.collectionName) id = collection.at("id");
    }
    const Json answer = chromaRequest(
        ChromaServer::sharedUrl(), "POST", collectionsPath(location) + "/" + id + "/query",
        {{"query_embeddings",
          Json::array({SegmentEmbedding::of("what does the enterprise plan cost")})},
         {"n_results", 1},
         {"include", Json::array({"documents", "distances"})}});
    EXPECT_EQ(answer.at("documents").at(0),
              Json::array({"the enterprise plan pricing is too expensive for us"}));
}

TEST_F(StoreSegment, ASegmentWithoutSpeakerIsStoredAsUnknownAndNotCaughtAsARepeat) {
    signIn();
    start(ChromaServer::sharedUrl());
    const std::string first = store("no speaker here at all");
    EXPECT_EQ(record(first).at("metadata").at("speaker"), "unknown");
    // The stored copy reads back with the speaker "unknown", which is not "no speaker".
    const std::string second = store("no speaker here at all");
    EXPECT_TRUE(Uuid::isValid(second));
    // The repeat gets a fresh id instead of being refused.
    EXPECT_NE(second, first);
}

TEST_F(StoreSegment, TheSameSpeakerRepeatingWithinTenSecondsIsRefusedByTheServerCheck) {
    signIn();
    start(ChromaServer::sharedUrl());
    store("We need approval from finance", "Alex");
    // Three seconds later is well inside the ten-second window.
    loop.advance(3s);
    // The spacing, newline and case differ from the first text, yet it still counts as the same
    // words.
    const std::string repeat = store("  we need APPROVAL from finance\n", "Alex");
    // A refused repeat returns "duplicate-" followed by a UUID. That prefix is ten characters, so
    // substr(10) leaves the UUID.
    EXPECT_EQ(repeat.rfind("duplicate-", 0), 0U);
    EXPECT_TRUE(Uuid::isValid(repeat.substr(10)));
    EXPECT_TRUE(log.contains("🔍 [DEDUP] Found exact duplicate in ChromaDB from same speaker"));
    // The same text from a different speaker is stored normally.
    EXPECT_TRUE(Uuid::isValid(store("We need approval from finance", "Sam")));
}

TEST_F(StoreSegment, NobodySignedInTagsTheUnknownUserWithoutEmail) {
    start(ChromaServer::sharedUrl());
    const std::string id = onWorker([&] {
        // The caller's user_email tag is not kept. With nobody signed in, the record gets user_id
        // "unknown_user" and no email at all.
        return manager->storeSegment("anonymous words", std::nullopt, now(),
                                     {{"user_email", "forged@example.com"}});
    });
    EXPECT_TRUE(
        log.contains("🚨 [ChromaDB] WARNING: No authenticated user found when storing segment!"));
    const Json tags = record(id).at("metadata");
    EXPECT_EQ(tags.at("user_id"), "unknown_user");
    EXPECT_FALSE(tags.contains("user_email"));
    // The server part of the duplicate check reads nothing without a user.
    EXPECT_TRUE(Uuid::isValid(store("anonymous words")));
}

// What a user did is theirs: a record taken down while one user was signed in is stored under
// that user and session, however the account has changed by the time it is written.
TEST_F(StoreSegment, ARecordIsStoredUnderTheUserAndSessionItWasMadeIn) {
    signIn("user-1", "one@example.com");
    start(ChromaServer::sharedUrl());
    // The owner is taken as a value holding user, email and current session id. The sign-in and
    // new session that follow leave this copy unchanged.
    const auto owner = manager->currentOwner();
    ASSERT_TRUE(owner);
    ASSERT_TRUE(sessions.currentSession());
    EXPECT_EQ(*owner, (SegmentOwner{"user-1", "one@example.com", sessions.currentSession()->id}));

    signIn("user-2", "two@example.com");
    sessions.startNewSession();
    const SegmentMetadata tags{{"event_type", "interaction"}};
    const std::string first = onWorker([&] {
        // storeRecord is given the owner explicitly, so the record goes under user-1 and the first
        // session even though user-2 is now signed in.
        return manager->storeRecord("Tracking: interaction - accepted", "system", now(), tags,
                                    *owner);
    });
    // Two clicks moments apart are two records, not a repetition.
    const std::string second = onWorker([&] {
        return manager->storeRecord("Tracking: interaction - accepted", "system", now(), tags,
                                    *owner);
    });
    for (const auto& id : {first, second}) {
        const Json stored = record(id).at("metadata");
        EXPECT_EQ(stored.at("user_id"), "user-1");
        EXPECT_EQ(stored.at("user_email"), "one@example.com");
        EXPECT_EQ(stored.at("session_id"), owner->sessionId);
        EXPECT_EQ(stored.at("event_type"), "interaction");
    }

    users.set(std::nullopt);
    EXPECT_FALSE(manager->currentOwner()) << "nobody signed in owns nothing";
}

TEST_F(StoreSegment, WithoutASessionOneIsStartedAndUsed) {
    signIn();
    start(ChromaServer::sharedUrl());
    // No session exists before the first store.
    ASSERT_FALSE(sessions.currentSession());
    const std::string id = store("first words of the call");
    ASSERT_TRUE(sessions.currentSession());
    EXPECT_EQ(record(id).at("metadata").at("session_id"), sessions.currentSession()->id);
    // The duplicate check's read came first and started it.
    EXPECT_TRUE(log.contains("🔑 [ChromaDB] Created session for retrieval: " +
                             sessions.currentSession()->id));
    EXPECT_TRUE(log.contains("🔑 [ChromaDB] Adding session_id to segment: " +
                             sessions.currentSession()->id));
}

TEST_F(StoreSegment, WhenNoSessionCanBeStartedTheEmergencyIdIsUsed) {
    NoSessions none;
    signIn();
    start(ChromaServer::sharedUrl(), &none);
    // 1700000000750 ms truncates to 1700000000 whole seconds, the number that ends the emergency
    // id.
    const WallTime spokenAt = WallTime{std::chrono::milliseconds(1700000000750)};
    const std::string id =
        onWorker([&] { return manager->storeSegment("nowhere to go", "You", spokenAt, {}); });
    EXPECT_TRUE(log.contains("⚠️ [ChromaDB] Emergency fallback session_id created"));
    EXPECT_EQ(record(id).at("metadata").at("session_id"), "emergency_session_1700000000");
}

TEST_F(StoreSegment, ConcurrentFirstStoresShareOneSession) {
    signIn();
    start(ChromaServer::sharedUrl());
    std::vector<Future<std::string>> stores;
    for (int i = 0; i < 4; ++i) {
        // All four stores start on the pool at once, before any session exists.
        stores.push_back(pool.run([this, i] {
            return manager->storeSegment("parallel words number " + std::to_string(i), "You", now(),
                                         {});
        }));
    }
    for (auto& future : stores) {
        while (!future.isReady()) loop.advance(100ms);
    }
    const Json answer =
        serverGet(ChromaServer::sharedUrl(), location, {{"include", Json::array({"metadatas"})}});
    std::set<std::string> sessionIds;
    for (const auto& tags : answer.at("metadatas")) sessionIds.insert(tags.at("session_id"));
    EXPECT_EQ(answer.at("ids").size(), 4U);
    // Every one of the four records carries the single session that exists afterwards.
    EXPECT_EQ(sessionIds, std::set<std::string>{sessions.currentSession()->id});
}

// A store returns once the server has the record; its verification waits its second apart, so
// the next segment of the conversation does not wait behind it.
TEST_F(StoreSegment, AStoreReturnsOnceAddedAndIsVerifiedASecondLater) {
    signIn();
    start(ChromaServer::sharedUrl());
    const TimePoint started = loop.clock().now();
    // No virtual time moves here: a store that waited on the clock would never return.
    const std::string id =
        pool.run([&] {
                return manager->storeSegment("the rollout needs two teams", "You", now(), {});
            })
            .getWithin(Clock::system(), 20s);
    EXPECT_EQ(record(id).at("document"), "the rollout needs two teams");
    // Right after the store returns, no verification has passed yet.
    EXPECT_FALSE(log.contains("Storage verification PASSED"));

    onWorker([&] {
        manager->waitForVerifications();
        return 0;
    });
    // Draining the verifications moves virtual time at least one second past the store's start.
    EXPECT_GE(loop.clock().now() - started, 1s);
    EXPECT_TRUE(
        log.contains("✅ [ChromaDB] Storage verification PASSED - data persisted (attempt 1)"));
    EXPECT_TRUE(
        log.contains("📝 [ChromaDB] Stored text-only segment: the rollout needs two teams..."));
}

// Twenty segments of both speakers, one after another as the conversation memory hands them
// on: all on the server and verified within 2 s of the last, the collection asked for once.
TEST_F(StoreSegment, ABurstOfTwentyIsStoredAndVerifiedWithinTwoSecondsOfTheLast) {
    signIn();
    start(ChromaServer::sharedUrl());
    const auto ids = onWorker([&] {
        std::vector<std::string> stored;
        for (int i = 0; i < 20; ++i) {
            // Odd i go to "Participant" and even i to "You", so the speakers alternate. The texts
            // differ by their number, so none counts as a repeat.
            stored.push_back(manager->storeSegment("burst sentence number " + std::to_string(i),
                                                   i % 2 ? "Participant" : "You", now(), {}));
        }
        return stored;
    });
    const TimePoint lastStored = loop.clock().now();
    onWorker([&] {
        manager->waitForVerifications();
        return 0;
    });
    // All twenty verifications finish within 2 s of virtual time after the last store returned.
    EXPECT_LE(loop.clock().now() - lastStored, 2s);

    EXPECT_EQ(log.count("✅ [ChromaDB] Storage verification PASSED"), 20U);
    EXPECT_FALSE(manager->isUsingInMemoryFallback());
    EXPECT_EQ(manager->inMemorySegmentCount(), 0U);
    const Json answer =
        serverGet(ChromaServer::sharedUrl(), location, {{"ids", ids}, {"include", Json::array()}});
    EXPECT_EQ(answer.at("ids").size(), 20U);
    // The collection id is fetched once for all twenty stores.
    EXPECT_EQ(log.count("🔍 [ChromaDB] Getting collection ID from: "), 1U);
    // Once at start-up, once by the first store before the id was known.
    EXPECT_LE(log.count("🔍 [ChromaDB] Checking collections at: "), 2U);
}

TEST_F(StoreSegment, ACollectionDeletedByOthersIsCreatedAgainAndUsed) {
    signIn();
    start(ChromaServer::sharedUrl());
    store("before the collection went away");
    store("said while it was still there", "Participant");
    EXPECT_EQ(log.count("🔍 [ChromaDB] Getting collection ID from: "), 1U);
    // Deleted by name outside the manager, so the collection id the manager holds now points at
    // nothing.
    chromaRequest(ChromaServer::sharedUrl(), "DELETE",
                  collectionsPath(location) + "/" + location.collectionName);
    loop.advance(11s);
    const std::string id = store("after the collection came back");
    EXPECT_TRUE(log.contains("🔄 [ChromaDB] Collection not found on the server, creating it again"));
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Created fresh collection"));
    // The recreation brings one more id lookup, and the new record lands in the new collection
    // rather than in memory.
    EXPECT_EQ(log.count("🔍 [ChromaDB] Getting collection ID from: "), 2U);
    EXPECT_FALSE(manager->isUsingInMemoryFallback());
    EXPECT_EQ(manager->inMemorySegmentCount(), 0U);
    EXPECT_EQ(record(id).at("document"), "after the collection came back");
}

// A server restarted on its data keeps the collection and its id: stores go on without asking
// for it again.
TEST_F(StoreSegment, AfterTheServerRestartsOnItsDataStoresGoOnToTheSameCollection) {
    ChromaServer server;
    signIn();
    start(server.url());
    store("said before the restart", "You");
    // The restart keeps the data, so the collection and its id survive it.
    server.restart();
    loop.advance(11s);
    const std::string id = store("said after the restart", "Participant");
    // There is no second id lookup and no recreation: the id the manager holds still works after
    // the restart.
    EXPECT_EQ(log.count("🔍 [ChromaDB] Getting collection ID from: "), 1U);
    EXPECT_FALSE(log.contains("Created fresh collection"));
    EXPECT_FALSE(manager->isUsingInMemoryFallback());
    const Json answer = serverGet(server.url(), location, {{"include", Json::array()}});
    EXPECT_EQ(answer.at("ids").size(), 2U);
    EXPECT_NE(std::find(answer.at("ids").begin(), answer.at("ids").end(), id),
              answer.at("ids").end());
}

TEST_F(StoreSegment, AnAddAnsweredWith500KeepsTheSegmentInMemoryUntilTheServerIsTriedAgain) {
    FakeChroma fake{location.collectionName};
    // Every add gets HTTP 500 with body "boom", which then appears in the failure log.
    fake.server.on("POST", FakeChroma::collectionPath("/add"),
                   [](const auto&) { return CannedResponse::json("boom", 500); });
    signIn();
    start(fake.url());
    const std::string id = store("the price seems too expensive");
    EXPECT_TRUE(Uuid::isValid(id));
    EXPECT_TRUE(log.contains("❌ [ChromaDB] Text storage failed: 500 - boom"));
    EXPECT_TRUE(
        log.contains("⚠️ [ChromaDB] Storage failed, switching to in-memory fallback: "
                     "Failed to store data in ChromaDB"));
    EXPECT_TRUE(
        log.contains("📝 [MEMORY] Stored segment in-memory: the price seems too expensive..."));
    EXPECT_TRUE(log.contains("📝 [MEMORY DEBUG] Total in-memory segments: 1"));
    EXPECT_TRUE(manager->isUsingInMemoryFallback());

    // Counts the requests so far. No new request may come until serverRetryInterval has passed
    // since the failure.
    const size_t requests = fake.server.requestCount();
    loop.advance(VectorStoreCore::serverRetryInterval - 1s);
    store("and the timing is not right either");
    // One second short of the interval, the second store goes straight to memory without touching
    // the server.
    EXPECT_EQ(fake.server.requestCount(), requests);
    EXPECT_EQ(manager->inMemorySegmentCount(), 2U);
    loop.advance(1s);
    store("nor is the scope");
    // At the full interval the server is tried again. The add still fails, so the third segment
    // also stays in memory.
    EXPECT_GT(fake.server.requestCount(), requests);
    EXPECT_EQ(manager->inMemorySegmentCount(), 3U);
}

TEST_F(StoreSegment, WhatMemoryHeldGoesToTheServerOnceItAnswersAgain) {
    signIn();
    // Both early stores fall back to memory because nothing answers at this url.
    start(refusedUrl());
    const std::string first = store("said while the server was away");
    loop.advance(2s);
    const std::string second = store("also said while it was away", "Dana");
    ASSERT_EQ(manager->inMemorySegmentCount(), 2U);
    // Changing the setting posts the change notification, so the manager takes up the new url.
    changeUrl(ChromaServer::sharedUrl());  // the server is back
    loop.advance(VectorStoreCore::serverRetryInterval);
    // Once the retry interval has passed, this store reaches the server, and the two held segments
    // are written there too, emptying memory.
    const std::string third = store("said once it was back");

    EXPECT_FALSE(manager->isUsingInMemoryFallback());
    EXPECT_EQ(manager->inMemorySegmentCount(), 0U);
    EXPECT_TRUE(log.contains("🔄 [ChromaDB] Wrote 2 in-memory segments to the server"));
    const Json answer = serverGet(ChromaServer::sharedUrl(), location,
                                  {{"ids", {first, second, third}}, {"include", {"metadatas"}}});
    EXPECT_EQ(answer.at("ids").size(), 3U);
    // Segments that waited in memory still get a numeric timestamp_ms when they are written.
    for (const auto& tags : answer.at("metadatas"))
        EXPECT_TRUE(tags.at("timestamp_ms").is_number());
}

TEST_F(StoreSegment, ARecordThatNeverVerifiesIsRetriedAfterOneAndTwoSecondsThenKeptInMemory) {
    std::mutex mutex;
    std::vector<TimePoint> verifications;
    TimePoint addedAt;
    FakeChroma fake{location.collectionName};
    // Only requests that name ids are counted as verification reads. Each gets an empty answer, so
    // the record is never found.
    fake.server.on("POST", FakeChroma::collectionPath("/get"), [&](const RecordedRequest& request) {
        if (Json::parse(request.body).contains("ids")) {
            // The fake server answers on its own thread, hence the mutex around the shared times.
            std::lock_guard lock(mutex);
            verifications.push_back(loop.clock().now());
        }
        return CannedResponse::json(FakeChroma::getAnswer("[]", "[]", "[]"));
    });
    fake.server.on("POST", FakeChroma::collectionPath("/add"), [&](const auto&) {
        std::lock_guard lock(mutex);
        addedAt = loop.clock().now();
        // The add succeeds with 201, so only the verification fails.
        return CannedResponse::json("{}", 201);
    });
    signIn();
    start(fake.url());
    const std::string id = store("this record never shows up");

    EXPECT_TRUE(Uuid::isValid(id));
    std::lock_guard lock(mutex);
    // The three attempts fall 1, 3 and 6 s after the add, which means waits of 1, 2 and 3 s
    // between them.
    ASSERT_EQ(verifications.size(), 3U);
    EXPECT_EQ(verifications[0] - addedAt, 1s);
    EXPECT_EQ(verifications[1] - addedAt, 3s);
    EXPECT_EQ(verifications[2] - addedAt, 6s);
    EXPECT_EQ(log.count("🚨 ========== CHROMADB STORAGE DIAGNOSTICS =========="), 3U);
    EXPECT_TRUE(log.contains("⏳ [ChromaDB] Verification attempt 1 failed, waiting longer..."));
    EXPECT_TRUE(log.contains("⏳ [ChromaDB] Verification attempt 2 failed, waiting longer..."));
    EXPECT_TRUE(
        log.contains("❌ [ChromaDB] Storage verification FAILED after 3 attempts - data "
                     "not persisted despite HTTP 201"));
    EXPECT_TRUE(log.contains("🚨 [ChromaDB] This indicates a critical ChromaDB persistence issue"));
    EXPECT_TRUE(manager->isUsingInMemoryFallback());
    // After the third failed attempt the segment is moved to memory.
    EXPECT_EQ(manager->inMemorySegmentCount(), 1U);
}

TEST_F(StoreSegment, AVerificationAnswerThatIsNotJsonSwitchesToMemory) {
    FakeChroma fake{location.collectionName};
    // The verification answer is HTML, and its parse error message reaches the fallback log.
    fake.server.on("POST", FakeChroma::collectionPath("/get"),
                   [](const auto&) { return CannedResponse::json("<html>oops</html>"); });
    signIn();
    start(fake.url());
    EXPECT_TRUE(Uuid::isValid(store("garbled answers")));
    EXPECT_TRUE(
        log.contains("⚠️ [ChromaDB] Storage failed, switching to in-memory fallback: "
                     "[json.exception.parse_error"));
    EXPECT_TRUE(manager->isUsingInMemoryFallback());
}

TEST_F(StoreSegment, ARefusedConnectionKeepsTheSegmentInMemory) {
    signIn();
    start(refusedUrl());
    // The collection setup run during start already fails to connect.
    EXPECT_TRUE(
        log.contains("❌ [ChromaDB] Failed to initialize collection: ChromaDB connection failed: "));
    EXPECT_TRUE(Uuid::isValid(store("nobody is listening")));
    // The store asks for the collections again, fails on the network and keeps the segment in
    // memory.
    EXPECT_TRUE(log.contains("❌ [ChromaDB] Network error checking collections: "));
    EXPECT_TRUE(manager->isUsingInMemoryFallback());
    EXPECT_EQ(manager->inMemorySegmentCount(), 1U);
}

}  // namespace
}  // namespace velko::test
