/*
 * Checks that tracking events recorded through SuggestionTrackingManager reach a running Chroma
 * server with their document text and tags. The fixture connects a ChromaDBManager to the shared
 * server in a collection of its own. It wraps that manager in a ChromaTrackingEventStore and gives
 * the store and a CoachingPersonalizationEngine to the tracker. The test moves the manual loop's
 * clock to make the tracker flush, then queries the server directly, filtering by the signed-in
 * user's id.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "platform/Json.h"

#include "coaching/SuggestionTrackingManager.h"
#include "model/SettingKeys.h"
#include "platform/net/Http.h"
#include "support/ChromaRecords.h"
#include "support/ChromaServer.h"
#include "support/TestEnvironment.h"
#include "vectorstore/ChromaDBManager.h"

namespace velko::test {
namespace {

using namespace velko::coaching;
using namespace std::chrono_literals;

// The tracker over the real vector-store client and server, in a collection of its own.
class TrackingEventsOnServerTest : public ::testing::Test {
protected:
    TrackingEventsOnServerTest() {
        // A unique collection keeps this test's records apart from other tests that use the same
        // shared server.
        location.collectionName = ChromaServer::uniqueName("tracking");
        env.defaults.set(settings::chromaDBUrl, ChromaServer::sharedUrl());
        // This user's id is the "user_id" that storedForUser filters on, so the two must match.
        env.currentUser.set(SignedInUser{"user-7", "seven@example.com"});
        manager = std::make_unique<ChromaDBManager>(
            ChromaDBManager::Environment{env.loop, env.pool, HttpClient::shared(), env.defaults,
                                         env.notifications, env.currentUser, sessions},
            location);
        // Lets the manager finish the setup work it queued on the loop before the store and
        // tracker start using it.
        env.loop.runUntilIdle();
        store = std::make_unique<ChromaTrackingEventStore>(*manager);
        engine = std::make_unique<coaching::CoachingPersonalizationEngine>(
            coaching::CoachingPersonalizationEngine::Dependencies{
                env.loop, env.pool, env.defaults, env.notifications, env.currentUser});
        tracker =
            std::make_unique<SuggestionTrackingManager>(SuggestionTrackingManager::Dependencies{
                env.loop, env.pool, env.defaults, *engine, *store, env.currentUser});
    }

    // The tracker is released before the engine and manager, which it was handed when it was
    // built.
    ~TrackingEventsOnServerTest() override {
        manager->stop();  // ends the client's waits, so the tracker's last batch ends too
        tracker.reset();
        engine.reset();
        manager.reset();
    }

    // The records the server holds for the user, with their documents and tags.
    nlohmann::json storedForUser() {
        // Chroma's get returns "ids" with every answer; documents and metadatas are listed in
        // parallel with them, one entry per record.
        return serverGet(
            ChromaServer::sharedUrl(), location,
            {{"where", {{"user_id", "user-7"}}}, {"include", {"documents", "metadatas"}}});
    }

    TestEnvironment env;
    BasicConversationSessionSource sessions{env.loop.clock()};
    CollectionLocation location;
    std::unique_ptr<ChromaDBManager> manager;
    std::unique_ptr<ChromaTrackingEventStore> store;
    std::unique_ptr<coaching::CoachingPersonalizationEngine> engine;
    std::unique_ptr<SuggestionTrackingManager> tracker;
};

TEST_F(TrackingEventsOnServerTest, ClicksSecondsApartBothReachTheServerWithTheirData) {
    // Each pass presents a suggestion, accepts it, then advances 2 s of loop time, so the clicks
    // on A and B are 2 s apart.
    for (const char* id : {"A", "B"}) {
        tracker->trackPresentedSuggestion(id, std::string("Ask about ") + id,
                                          PersonalizedSuggestionType::question, {});
        tracker->recordInteraction(id, SuggestionInteractionType::accepted,
                                   {{"action_text", std::string("Ask about ") + id}});
        env.loop.advance(2s);
    }
    // At this point loop time is 2 + 2 + 1 = 5 s. The log line requires both clicks to be handled
    // in a single processing pass.
    env.loop.advance(1s);  // the flush
    ASSERT_TRUE(env.log.contains("💾 [TRACKING] Processed 2 tracking events"));
    // Polls for up to 300 × 100 ms = 30 s of loop time, stopping once both records (one per event)
    // have passed verification.
    for (int i = 0; i < 300 && env.log.count("Storage verification PASSED") < 2; ++i)
        env.loop.advance(100ms);
    // A fallback would mean the records went to memory instead of the server, and the query below
    // would then prove nothing.
    ASSERT_FALSE(manager->isUsingInMemoryFallback());

    const auto answer = storedForUser();
    ASSERT_EQ(answer.at("ids").size(), 2u) << answer.dump();
    // A set is used because the test does not rely on the order in which the server returns the
    // two records.
    std::set<std::string> data;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(answer["documents"][i], "Tracking: interaction - accepted");
        const auto& tags = answer["metadatas"][i];
        EXPECT_EQ(tags.at("speaker"), "system");
        EXPECT_EQ(tags.at("event_type"), "interaction");
        EXPECT_EQ(tags.at("interaction_type"), "accepted");
        EXPECT_EQ(tags.at("session_id"), sessions.currentSession()->id);
        // The interaction's map comes back flattened as "key: value" text, one entry per record
        // here.
        data.insert(tags.at("tracking_data").get<std::string>());
    }
    EXPECT_EQ(data,
              (std::set<std::string>{"action_text: Ask about A", "action_text: Ask about B"}));
}

}  // namespace
}  // namespace velko::test
