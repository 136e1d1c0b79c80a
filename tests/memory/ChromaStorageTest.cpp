#include <chrono>

#include "ContextStoreFixture.h"
#include "memory/ChromaSegmentStorage.h"
#include "platform/net/Http.h"
#include "support/ChromaServer.h"

namespace velko::test {
namespace {

// The store over the real vector-store client, which asks the store for its session.
class ChromaStorageTest : public ContextStoreTest {
protected:
    ~ChromaStorageTest() override {
        loop.advance(std::chrono::seconds(2));  // the client's waits pass
        destroyStore();
        manager.reset();
    }

    void start(const std::string& url) {
        location.collectionName = ChromaServer::uniqueName("memory");
        defaults->set(ChromaDBManager::urlDefaultsKey, url);
        storageOverride = &chroma;
        auto& sessions = store();
        manager = std::make_unique<ChromaDBManager>(
            ChromaDBManager::Environment{loop, pool, HttpClient::shared(), *defaults, notifications,
                                         users, sessions},
            location);
        loop.runUntil([] { return true; });
    }

    // Moves virtual time in small steps until `done` holds, so the client's waits pass.
    template <class Done>
    bool until(Done done) {
        for (int i = 0; i < 600 && !done(); ++i) loop.advance(std::chrono::milliseconds(100));
        return done();
    }

    // Stores `text` and waits until consolidation has taken it.
    void sayAndWait(const std::string& text) {
        store().storeConversationSegment(text, "You", now());
        ASSERT_TRUE(until([&] {
            const auto last = store().lastStoredSegment();
            return last && last->text == text;
        }));
    }

    template <class Work>
    auto onWorker(Work work) {
        auto future = pool.run(std::move(work));
        until([&] { return future.isReady(); });
        return future.get();
    }

    ChromaSegmentStorage chroma{[this]() -> ChromaDBManager& { return *manager; }};
    CollectionLocation location;
    std::unique_ptr<ChromaDBManager> manager;
};

TEST_F(ChromaStorageTest, MergeReplacesTheStoredSegmentOnTheServer) {
    signIn();
    start(ChromaServer::sharedUrl());
    sayAndWait("the price seems high");
    const std::string firstId = store().lastStoredSegment()->id;
    advance(std::chrono::seconds(2));
    sayAndWait("the price seems high for us");
    ASSERT_FALSE(manager->isUsingInMemoryFallback());
    const auto segments = onWorker([this] { return manager->getAllSegments(10); });
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].id, store().lastStoredSegment()->id);
    EXPECT_EQ(segments[0].text, "the price seems high for us");
    EXPECT_EQ(segments[0].metadata.at("consolidated"), "true");
    EXPECT_EQ(segments[0].metadata.at("replaces"), firstId);
    EXPECT_EQ(segments[0].metadata.at("session_id"), store().currentSession()->id);
    EXPECT_EQ(segments[0].metadata.at("user_id"), "user-1");
}

TEST_F(ChromaStorageTest, InMemoryMergeAndFallbackStayWithTheSignedInUser) {
    start("http://127.0.0.1:1");  // nothing listens: the client keeps segments in memory
    signIn("user-2");
    sayAndWait("user two mentions something private");
    signIn("user-1");
    sayAndWait("the price seems high");
    advance(std::chrono::seconds(2));
    sayAndWait("the price seems high for us");
    ASSERT_TRUE(manager->isUsingInMemoryFallback());
    EXPECT_EQ(manager->inMemorySegmentCount(), 2u);  // the merge removed the fragment

    // A new session has nothing yet: the retrieval falls back to memory, this user's only.
    store().endConversationSession();
    loop.runUntilIdle();
    const auto ownSegments = onWorker([this] { return store().getTemporallyWeightedSegments(); });
    ASSERT_EQ(ownSegments.size(), 1u);
    EXPECT_EQ(ownSegments[0].text, "the price seems high for us");
    advance(std::chrono::seconds(5));
    users.set(std::nullopt);
    EXPECT_TRUE(onWorker([this] { return store().getTemporallyWeightedSegments(); }).empty());
}

}  // namespace
}  // namespace velko::test
