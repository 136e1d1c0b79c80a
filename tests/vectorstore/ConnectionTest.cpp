/*
 * Checks how ChromaConnection finds, checks and creates its collection and probes the heartbeat,
 * then how ChromaDBManager picks and changes its server address. CollectionLookup points a
 * connection at a local FakeHttpServer, and each test swaps the collections answer between calls.
 * Configuration uses the VectorStoreTest fixture's manager, event loop, settings and log capture,
 * against a FakeChroma or real Chroma servers.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Json.h"

#include "FakeChroma.h"
#include "VectorStoreFixture.h"
#include "support/ChromaServer.h"
#include "vectorstore/ChromaDBError.h"

namespace velko::test {
namespace {

using Json = nlohmann::json;

// A fresh fake server, connection and log capture for each test, so request counts and log lines
// start from nothing.
class CollectionLookup : public ::testing::Test {
protected:
    FakeHttpServer server;
    ChromaConnection connection{HttpClient::shared(), server.baseUrl(), {}, {}};
    LogCapture log;

    // Installs the GET answer for the collections list; the body is captured by value because the
    // handler runs after this call returns. The failure test calls it again on each pass and
    // expects the newest answer to be served.
    void answerList(const std::string& body, int status = 200) {
        server.on("GET", collectionsPath(),
                  [=](const auto&) { return CannedResponse::json(body, status); });
    }
};

// Entry "other" has the wrong name and entry 7 has a non-string id, so both are passed over; FIRST
// wins over SECOND by order.
TEST_F(CollectionLookup, TakesTheFirstCollectionOfTheNameAndKeepsItsId) {
    answerList(R"([{"id": "X", "name": "other"}, {"id": 7, "name": "conversation_segments"},
                   {"id": "FIRST", "name": "conversation_segments"},
                   {"id": "SECOND", "name": "conversation_segments"}])");
    EXPECT_EQ(connection.getCollectionEndpoint(), server.url(collectionsPath() + "/FIRST"));
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Found collection ID: FIRST"));
    // A second lookup must use the id already found: the request count stays at 1.
    connection.getCollectionId();
    EXPECT_EQ(server.requestCount(), 1U);
}

// A non-200 status becomes connectionError. A 200 without a usable string id becomes
// collectionCreationFailed, and so does a list holding any element that is not an object, even
// beside a good entry, as in the last case.
TEST_F(CollectionLookup, FailsWithoutAReadableCollectionOfTheName) {
    const struct {
        const char* body;
        int status;
        ChromaDBError::Kind kind;
        const char* description;
    } cases[] = {
        {"[]", 500, ChromaDBError::Kind::connectionError,
         "ChromaDB connection failed: Failed to get collections"},
        {R"([{"id": 7, "name": "conversation_segments"}])", 200,
         ChromaDBError::Kind::collectionCreationFailed, "Failed to create ChromaDB collection"},
        {"[]", 200, ChromaDBError::Kind::collectionCreationFailed,
         "Failed to create ChromaDB collection"},
        {"not json", 200, ChromaDBError::Kind::collectionCreationFailed,
         "Failed to create ChromaDB collection"},
        {R"([{"id": "A", "name": "conversation_segments"}, 3])", 200,
         ChromaDBError::Kind::collectionCreationFailed, "Failed to create ChromaDB collection"},
    };
    // One connection serves every case; since each case fails, no id is kept between passes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        answerList(c.body, c.status);
        try {
            connection.getCollectionId();
            // ADD_FAILURE records the failure without leaving the loop, so the other cases still
            // run.
            ADD_FAILURE() << "found a collection";
        } catch (const ChromaDBError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_STREQ(error.what(), c.description);
        }
    }
}

// The check throws on an error status and logs the status and body, returns false for a 200 body
// that is not a list, and needs only a matching name. Creation accepts 409 but throws on 400.
TEST_F(CollectionLookup, TheCheckAndTheCreationReportTheirOwnWay) {
    answerList("boom", 500);
    try {
        connection.checkCollectionExists();
        ADD_FAILURE() << "the check passed";
    } catch (const ChromaDBError& error) {
        EXPECT_EQ(error.kind(), ChromaDBError::Kind::connectionError);
        EXPECT_STREQ(error.what(), "ChromaDB connection failed: Failed to query ChromaDB");
    }
    EXPECT_TRUE(log.contains("❌ [ChromaDB] Collections check failed: 500 - boom"));
    answerList("not a list");
    EXPECT_FALSE(connection.checkCollectionExists());
    answerList(R"([{"name": "conversation_segments"}])");
    EXPECT_TRUE(connection.checkCollectionExists());
    EXPECT_TRUE(log.contains("🔍 [ChromaDB] Collection 'conversation_segments' exists: true"));

    server.enqueue("POST", collectionsPath(), CannedResponse::json("{}", 409));
    EXPECT_NO_THROW(connection.createCollection());
    // The last request is the POST just sent; the body must also ask the server to get or create.
    const Json body = Json::parse(server.lastRequest()->body);
    EXPECT_EQ(body, (Json{{"name", "conversation_segments"},
                          {"metadata", {{"description", "Velko conversation storage"}}},
                          {"get_or_create", true}}));
    server.enqueue("POST", collectionsPath(), CannedResponse::json("nope", 400));
    EXPECT_THROW(connection.createCollection(), ChromaDBError);
    EXPECT_TRUE(log.contains("❌ [ChromaDB] Collection creation failed: 400 - nope"));
}

// A 204 counts as unhealthy, since only 200 is healthy; an unreachable port or an unparsable URL
// throws instead of returning false.
TEST_F(CollectionLookup, TheHeartbeatIsHealthyOnlyOn200AndFailsWhenNothingAnswers) {
    server.enqueue("GET", "/api/v2/heartbeat", CannedResponse::json("", 204));
    EXPECT_FALSE(connection.testConnection());
    server.enqueue("GET", "/api/v2/heartbeat", CannedResponse::json("{}"));
    EXPECT_TRUE(connection.testConnection());
    const RefusingPort refusing;
    ChromaConnection nowhere{HttpClient::shared(), refusing.url(), {}, {}};
    EXPECT_THROW(nowhere.testConnection(), ChromaDBError);
    ChromaConnection malformed{HttpClient::shared(), "not a url at all", {}, {}};
    EXPECT_THROW(malformed.testConnection(), ChromaDBError);
}

class Configuration : public VectorStoreTest {};

TEST_F(Configuration, WithoutAnAddressTheHostedServerIsUsed) {
    // Named by the fixture's location, so the fake's single listed collection is found and not
    // created.
    FakeChroma hosted{location.collectionName};
    ::setenv("VELKO_CHROMA_HOSTED_URL", hosted.url().c_str(), 1);
    manager = std::make_unique<ChromaDBManager>(
        ChromaDBManager::Environment{loop, pool, HttpClient::shared(), *defaults, notifications,
                                     users, sessions},
        location);
    // The variable is cleared only after the start-up work has run, so it is still set whenever
    // that work reads it.
    loop.runUntilIdle();
    ::unsetenv("VELKO_CHROMA_HOSTED_URL");
    EXPECT_EQ(manager->baseURL(), hosted.url());
    EXPECT_TRUE(log.contains("🔗 [ChromaDB] Connecting to: " + hosted.url()));
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Collection already exists"));
}

// A change notice for another key must leave the address and the log untouched.
TEST_F(Configuration, UnrelatedSettingsChangeNothing) {
    FakeChroma fake{location.collectionName};
    start(fake.url());
    defaults->set("SomethingElse", true);
    notifications.post(UserDefaults::didChangeNotification, {"SomethingElse"});
    loop.runUntilIdle();
    EXPECT_EQ(manager->baseURL(), fake.url());
    EXPECT_FALSE(log.contains("URL changed"));
}

// Runs against real servers: after the address changes, the next store looks up its collection
// again on the new server.
TEST_F(Configuration, TheCollectionIsFoundAgainAfterTheAddressChanges) {
    signIn();
    start(ChromaServer::sharedUrl());
    store("said on the first server");
    const ChromaServer second;
    changeUrl(second.url());
    EXPECT_TRUE(log.contains("🔗 [ChromaDB] URL changed from " + ChromaServer::sharedUrl() + " to " +
                             second.url()));
    EXPECT_EQ(manager->baseURL(), second.url());
    log.clear();
    loop.advance(std::chrono::seconds(11));
    store("said on the second server");
    EXPECT_TRUE(log.contains("✅ [ChromaDB] Created fresh collection"));
    EXPECT_TRUE(log.contains("🔍 [ChromaDB] Getting collection ID from: " + second.url()));
    EXPECT_FALSE(manager->isUsingInMemoryFallback());
    // The second server holds only the second sentence; nothing of the first server's data reaches
    // it.
    const Json stored =
        serverGet(second.url(), location, {{"include", Json::array({"documents"})}});
    EXPECT_EQ(stored.at("documents"), Json::array({"said on the second server"}));
}

}  // namespace
}  // namespace velko::test
