/*
 * Exercises the conversation memory store over ChromaSegmentStorage and ChromaDBManager against a
 * ChromaServer from the test support code, with all time virtual on the fixture loop. start()
 * points the settings at a URL, makes the client the store's storage and builds the manager over
 * the store's sessions; the storage reaches the manager through a lambda, so the manager can be
 * created after the store. until() pushes virtual time forward in small steps so the client's
 * waits can run out, and onWorker() runs work on the pool while it does so. The tests cover
 * merging, verbatim text, topic metadata, in-memory fallback, long calls, isolation between users,
 * a server restart, the fake storage matching the client, and the topic engines running over the
 * server.
 */
#include <algorithm>
#include <chrono>
#include <set>

#include "platform/Json.h"

#include "ContextStoreFixture.h"
#include "accounts/AccountNotifications.h"
#include "analysis/topics/TopicAwareCoachingEngine.h"
#include "analysis/topics/TopicEntityExtractor.h"
#include "memory/ChromaSegmentStorage.h"
#include "model/SettingKeys.h"
#include "platform/language/WordNetTagger.h"
#include "platform/net/Http.h"
#include "platform/text/Text.h"
#include "support/AccountEvents.h"
#include "support/ChromaRecords.h"
#include "support/ChromaServer.h"

namespace velko::test {
namespace {

// The store over the real vector-store client, which asks the store for its session.
class ChromaStorageTest : public ContextStoreTest {
protected:
    // Time moves on first so the client's pending waits end; the store is destroyed before the
    // manager because the storage dereferences the manager through its lambda.
    ~ChromaStorageTest() override {
        loop.advance(std::chrono::seconds(2));  // the client's waits pass
        destroyStore();
        manager.reset();
    }

    void start(const std::string& url) {
        // Each test gets a collection name of its own, so tests that share one server see only
        // their own data.
        location.collectionName = ChromaServer::uniqueName("memory");
        defaults->set(settings::chromaDBUrl.key, url);
        // The override is set before store() is used below, so the store writes through the client
        // rather than the fake storage.
        storageOverride = &chroma;
        auto& sessions = store();
        // The manager is built after the store it is given; until now the storage's lambda has had
        // no manager to return.
        manager = std::make_unique<ChromaDBManager>(
            ChromaDBManager::Environment{loop, pool, HttpClient::shared(), *defaults, notifications,
                                         users, sessions},
            location);
        loop.runUntil([] { return true; });
    }

    // Moves virtual time in small steps until `done` holds, so the client's waits pass.
    template <class Done>
    bool until(Done done) {
        // At most 600 steps of 100 ms, so 60 s of virtual time, before giving up; the final done()
        // is returned so the caller can assert on it.
        for (int i = 0; i < 600 && !done(); ++i) loop.advance(std::chrono::milliseconds(100));
        return done();
    }

    // Stores `text` and waits until consolidation has taken it.
    void sayAndWait(const std::string& text) {
        // Waiting for the last stored text to match also waits out a merge, since a merged segment
        // carries the combined text.
        store().storeConversationSegment(text, "You", now());
        ASSERT_TRUE(until([&] {
            const auto last = store().lastStoredSegment();
            return last && last->text == text;
        }));
    }

    template <class Work>
    auto onWorker(Work work) {
        auto future = pool.run(std::move(work));
        // The main thread advances virtual time while the worker runs, because the work may itself
        // wait on the client.
        until([&] { return future.isReady(); });
        return future.get();
    }

    // The texts the server holds for `userId`, whoever stored them.
    std::set<std::string> textsOnServer(const std::string& url, const std::string& userId) {
        // The query filters on the user_id metadata and asks only for documents; returning a set
        // ignores order and duplicates.
        const auto answer = serverGet(
            url, location, {{"where", {{"user_id", userId}}}, {"include", {"documents"}}});
        const auto documents = answer.at("documents").get<std::vector<std::string>>();
        return {documents.begin(), documents.end()};
    }

    ChromaSegmentStorage chroma{[this]() -> ChromaDBManager& { return *manager; }};
    CollectionLocation location;
    std::unique_ptr<ChromaDBManager> manager;
    std::unique_ptr<AnalysisEngines> withTopics;  // outlives the store, which the destructor ends
};

TEST_F(ChromaStorageTest, MergeReplacesTheStoredSegmentOnTheServer) {
    signIn();
    start(ChromaServer::sharedUrl());
    sayAndWait("the price seems high");
    const std::string firstId = store().lastStoredSegment()->id;
    // Two seconds apart and extending the first text, the second utterance is merged into the
    // first rather than stored beside it.
    advance(std::chrono::seconds(2));
    sayAndWait("the price seems high for us");
    ASSERT_FALSE(manager->isUsingInMemoryFallback());
    const auto segments = onWorker([this] { return manager->getAllSegments(10); });
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].id, store().lastStoredSegment()->id);
    EXPECT_EQ(segments[0].text, "the price seems high for us");
    EXPECT_EQ(segments[0].metadata.at("consolidated"), "true");
    // The merged segment records the id of the fragment it replaced, and only that merged segment
    // is left on the server.
    EXPECT_EQ(segments[0].metadata.at("replaces"), firstId);
    EXPECT_EQ(segments[0].metadata.at("session_id"), store().currentSession()->id);
    EXPECT_EQ(segments[0].metadata.at("user_id"), "user-1");
}

// Speech repeats words (stutters, "no no no", the recogniser's extra "the"s): all of it is kept.
TEST_F(ChromaStorageTest, SentencesThatRepeatAWordReachTheServer) {
    signIn();
    start(ChromaServer::sharedUrl());
    const std::set<std::string> said{"the consent of the proposal and the new price",
                                     "Put the logo in the top of the page",
                                     "Send the deck to the team and the board",
                                     "No no no that is not what I meant",
                                     "Yeah yeah yeah that works for us",
                                     "I I I think we can do that"};
    for (const auto& text : said) {
        ASSERT_NO_FATAL_FAILURE(sayAndWait(text)) << text;
        advance(std::chrono::seconds(30));  // apart, so nothing merges
    }
    ASSERT_FALSE(manager->isUsingInMemoryFallback());
    // Set equality means every sentence arrived word for word, repeated words included.
    EXPECT_EQ(textsOnServer(ChromaServer::sharedUrl(), "user-1"), said);
}

// The extractor on WordNet, as the app builds it; it outlives every store that uses it.
topics::TopicEntityExtractor& wordNetExtractor() {
    // Built once on first use and shared by every test in the process; neither the extractor nor
    // its tagger is ever deleted.
    static auto* extractor =
        new topics::TopicEntityExtractor(*new WordNetTagger(), Clock::system());
    return *extractor;
}

TEST_F(ChromaStorageTest, ANewSegmentCarriesTheExtractorsNamesOnTheServer) {
    auto& extractor = wordNetExtractor();
    // Only the topic extractor is swapped in; the other engines stay the fixture's. It is set
    // before signIn() and start() so the store picks it up.
    withTopics = std::make_unique<AnalysisEngines>(AnalysisEngines{
        extractor, engines.evolution, engines.topicCoaching, engines.stages, engines.objections,
        engines.screen, engines.actions, engines.personalization});
    enginesOverride = withTopics.get();
    signIn();
    start(ChromaServer::sharedUrl());

    sayAndWait("We met Dana from Acme Corp in Paris to discuss pricing and the budget.");

    const auto segments = onWorker([this] { return manager->getAllSegments(10); });
    ASSERT_EQ(segments.size(), 1u);
    const auto& metadata = segments[0].metadata;
    // The expected names come from the same extractor run on the stored text, so the test checks
    // that the store passes them through, not which topics are found.
    const auto expected = extractor.extractTopicsWithPatterns(segments[0].text);
    std::vector<std::string> names;
    for (const auto& topic : expected.topics) names.push_back(topic.name);
    EXPECT_EQ(metadata.at("topics"), Text::joined(names, ","));
    for (const char* name : {"pricing", "budget"}) {
        EXPECT_NE(metadata.at("topics").find(name), std::string::npos) << metadata.at("topics");
    }
    for (const char* name : {"Dana", "Acme", "Paris"}) {
        EXPECT_NE(metadata.at("entities").find(name), std::string::npos) << metadata.at("entities");
    }
    // Metadata values are strings, so the count is compared as text.
    EXPECT_EQ(metadata.at("topic_count"), std::to_string(expected.topics.size()));
}

TEST_F(ChromaStorageTest, InMemoryMergeAndFallbackStayWithTheSignedInUser) {
    // Port 1 has no listener, so the client keeps everything in memory; the server is started
    // before any user signs in.
    start("http://127.0.0.1:1");  // nothing listens: the client keeps segments in memory
    signIn("user-2");
    sayAndWait("user two mentions something private");
    signIn("user-1");
    sayAndWait("the price seems high");
    advance(std::chrono::seconds(2));
    sayAndWait("the price seems high for us");
    ASSERT_TRUE(manager->isUsingInMemoryFallback());
    // User two's segment plus user one's merged segment: the merge removed the earlier fragment
    // from memory as well.
    EXPECT_EQ(manager->inMemorySegmentCount(), 2u);  // the merge removed the fragment

    // A new session has nothing yet: the retrieval falls back to memory, this user's only.
    store().endConversationSession();
    loop.runUntilIdle();
    const auto ownSegments = onWorker([this] { return store().getTemporallyWeightedSegments(); });
    ASSERT_EQ(ownSegments.size(), 1u);
    EXPECT_EQ(ownSegments[0].text, "the price seems high for us");
    advance(std::chrono::seconds(5));
    users.set(std::nullopt);
    // With no user signed in, the fallback returns nothing at all.
    EXPECT_TRUE(onWorker([this] { return store().getTemporallyWeightedSegments(); }).empty());
}

std::vector<std::string> textsOf(const std::vector<ConversationSegment>& segments) {
    std::vector<std::string> texts;
    for (const auto& segment : segments) texts.push_back(segment.text);
    return texts;
}

bool mentions(const std::vector<ConversationSegment>& segments, const std::string& fragment) {
    return std::any_of(segments.begin(), segments.end(), [&](const auto& segment) {
        return segment.text.find(fragment) != std::string::npos;
    });
}

// A call of n utterances 3 s apart, stored on the server as the client tags them.
class LongCallOnServer : public ChromaStorageTest, public ::testing::WithParamInterface<int> {};

TEST_P(LongCallOnServer, TheReadAndTheWeightedWindowHoldTheNewest) {
    const int count = GetParam();
    signIn();
    start(ChromaServer::sharedUrl());
    const auto session = store().startNewConversationSession();
    std::vector<ConversationSegment> call;
    for (int i = 0; i < count; ++i) {
        // Odd utterances are Dana's and even ones are yours, each 3 s after the one before.
        call.push_back({"U-" + std::to_string(i),
                        "utterance " + std::to_string(i),
                        i % 2 ? "Dana" : "You",
                        session.startTime + std::chrono::seconds(3 * i),
                        {{"user_id", "user-1"}, {"session_id", session.id}},
                        std::nullopt});
    }
    // The segments go straight onto the server, bypassing the store, as the client would have
    // tagged them.
    serverAdd(ChromaServer::sharedUrl(), location, call);
    advance(std::chrono::seconds(3 * count));

    const auto read =
        onWorker([&] { return chroma.getSessionSegments("user-1", session.startTime, 50); });
    std::vector<std::string> newest;
    // The read must return the 50 newest, newest first: for 60 utterances that is utterance 59
    // down to utterance 10.
    for (int i = count - 1; i >= count - 50; --i)
        newest.push_back("utterance " + std::to_string(i));
    EXPECT_EQ(textsOf(read), newest);

    const auto window = onWorker([&] { return store().getTemporallyWeightedSegments(); });
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(mentions(window, "utterance " + std::to_string(count - 1)));
    for (const auto& segment : window) {
        // substr(10) skips the ten characters of "utterance " and leaves the index, which must lie
        // within the newest 50.
        EXPECT_GE(std::stoi(segment.text.substr(10)), count - 50) << segment.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongCallOnServer, ::testing::Values(60, 1500));

TEST_F(ChromaStorageTest, TheNextUserNeverSeesTheLastUsersConversation) {
    signIn();
    start(ChromaServer::sharedUrl());
    // Each way an account can end is tried in turn, with a fresh pair of user ids each time.
    for (const char* leaving : {"UserDidSignOut", "SessionExpired", "AccountWasDeleted"}) {
        const std::string first = std::string("A-") + leaving;
        const std::string next = std::string("B-") + leaving;
        signIn(first);
        sayAndWait("our walk-away price is 90k");
        const std::string firstSession = store().currentSession()->id;
        // Both caches hold the answer before the user leaves.
        ASSERT_TRUE(mentions(onWorker([&] { return store().getTemporallyWeightedSegments(); }),
                             "walk-away"));
        ASSERT_TRUE(mentions(
            onWorker([&] { return store().fastContextRetrieval().getFastContext("price", 5); }),
            "walk-away"));

        // The first user's account ends before the next user signs in, as in the app.
        postAccountEnded(notifications, leaving);
        signIn(next);
        EXPECT_FALSE(mentions(
            onWorker([&] { return store().fastContextRetrieval().getFastContext("price", 5); }),
            "walk-away"))
            << leaving;
        EXPECT_FALSE(mentions(onWorker([&] { return store().getTemporallyWeightedSegments(); }),
                              "walk-away"))
            << leaving;
        // The conversation summary is emptied as well as both caches.
        EXPECT_EQ(store().currentConversationSummary().get(), "") << leaving;

        advance(std::chrono::seconds(10));
        sayAndWait("what would the price be for us");
        // The new user's one segment is stored under a session other than the first user's.
        const auto own = onWorker([&] { return manager->getAllSegmentsForUser(next, 10); });
        ASSERT_EQ(own.size(), 1u) << leaving;
        EXPECT_NE(own[0].metadata.at("session_id"), firstSession) << leaving;
        advance(std::chrono::seconds(10));
    }
}

TEST_F(ChromaStorageTest, AServerKilledAndRestartedMidCallLosesNoSegment) {
    ChromaServer own;
    signIn();
    start(own.url());
    std::set<std::string> said;
    const auto say = [&](const std::string& text) {
        sayAndWait(text);
        said.insert(text);
        advance(std::chrono::seconds(10));
    };
    say("we are looking at the rollout for two teams");
    say("security reviews usually take a month");
    // While the server is down, the next two segments are held in the client's memory.
    own.kill();
    say("could you show the integration with our CRM");
    say("we need to decide on the budget before Friday");
    ASSERT_EQ(manager->inMemorySegmentCount(), 2u);
    own.restart();
    // Advancing by the retry interval lets the client try the restarted server again before the
    // next segment arrives.
    advance(VectorStoreCore::serverRetryInterval);
    say("send me the proposal by Monday please");

    EXPECT_FALSE(manager->isUsingInMemoryFallback());
    // The held segments have been written to the server and the in-memory copy has been emptied.
    EXPECT_EQ(manager->inMemorySegmentCount(), 0u);
    EXPECT_EQ(textsOnServer(own.url(), "user-1"), said);
}

// The fake stands in for the client in most of these tests: it must answer as the client on the
// real server does.
TEST_F(ChromaStorageTest, TheFakeStorageAnswersLikeTheClientOnTheServer) {
    signIn();
    start(ChromaServer::sharedUrl());
    const auto session = store().startNewConversationSession();
    // Both storages get the same twelve writes in the same session, so their reads can be compared
    // to the same answer.
    for (SegmentStorage* subject :
         {static_cast<SegmentStorage*>(&storage), static_cast<SegmentStorage*>(&chroma)}) {
        const WallTime begin = now();
        onWorker([&] {
            for (int i = 0; i < 12; ++i) {
                // Only the last line, which is also the newest, is stored without a speaker.
                const auto speaker = i == 11 ? std::nullopt : std::optional<std::string>("You");
                subject->storeSegment("line " + std::to_string(i), speaker,
                                      begin + std::chrono::seconds(3 * i), {});
            }
            return true;
        });
        const auto read =
            onWorker([&] { return subject->getSessionSegments("user-1", session.startTime, 10); });
        ASSERT_EQ(read.size(), 10u);
        EXPECT_EQ(read.front().text, "line 11");  // newest first
        EXPECT_EQ(read.back().text, "line 2");
        EXPECT_EQ(read.front().speaker, "unknown");  // stored without a speaker
    }
}

// The topic engines as the app builds them, on the real server: the memory stores through the
// vector-store client with the WordNet extractor and tracks each stored segment.
class TopicsOnServerTest : public ChromaStorageTest {
protected:
    // The engines below are members and already built when this runs; they replace the fixture's
    // tracker and coaching engines.
    TopicsOnServerTest() {
        withTopics = std::make_unique<AnalysisEngines>(AnalysisEngines{
            wordNetExtractor(), tracker, coaching, engines.stages, engines.objections,
            engines.screen, engines.actions, engines.personalization});
        enginesOverride = withTopics.get();
        // These three engines are listed as the session caches; the last test checks that the
        // tracker's cache is emptied when the user or session changes.
        sessionCaches = {&tracker, &queries, &coaching};
    }
    ~TopicsOnServerTest() override {
        loop.advance(std::chrono::seconds(2));
        // The store goes before the members are destroyed, because the coaching engine's lambda
        // calls store().
        destroyStore();
    }

    // Stores a segment of `speaker` and lets time pass, so no two segments merge.
    void sayAs(const std::string& speaker, const std::string& text) {
        store().storeConversationSegment(text, speaker, now());
        ASSERT_TRUE(until([&] {
            const auto last = store().lastStoredSegment();
            return last && last->text == text;
        }));
        // Thirty seconds apart, two segments are never merged.
        advance(std::chrono::seconds(30));
    }

    std::vector<int> limitsAsked;
    // Records the limit each query asks the server for, so a test can check how far the topic
    // queries widen a request.
    topics::SegmentQuery onServer = [this](const std::string& query, int limit,
                                           const std::optional<TimeRange>& range) {
        limitsAsked.push_back(limit);
        return manager->queryRelevantSegments(query, limit, range);
    };
    // Members are built in declaration order: onServer first, then the tracker, then queries, then
    // coaching, which takes references to both of the others.
    topics::TopicEvolutionTracker tracker{loop.clock(), notifications};
    topics::TopicQueryInterface queries{
        {loop.clock(), notifications, wordNetExtractor(), onServer}};
    topics::TopicAwareCoachingEngine coaching{
        {loop.clock(), notifications, wordNetExtractor(), tracker, queries, onServer,
         [this] { return store().getTemporallyWeightedSegments(); }}};
};

TEST_F(TopicsOnServerTest, TopicAndEntityHistoryOfSegmentsStoredThroughTheMemory) {
    signIn();
    start(ChromaServer::sharedUrl());
    sayAs("Dana", "We looked at the pricing model with Acme last week.");
    sayAs("You", "The budget for the rollout is fixed this quarter.");
    sayAs("Dana", "Acme asked again about the pricing and a discount.");
    sayAs("You", "The acmeplex office is closed on Fridays.");

    // "Pricing" with a capital letter still finds the two pricing segments, newest first, and both
    // were said by Dana.
    const auto history = onWorker([&] { return queries.getTopicHistory("Pricing", {}, 5); });
    ASSERT_EQ(history.size(), 2U);
    EXPECT_EQ(history[0].context, "Acme asked again about the pricing and a discount.");
    EXPECT_EQ(history[0].participants, std::vector<std::string>{"Dana"});
    onWorker([&] { return queries.getTopicHistory("pricing", {}, 40); });
    // A history asked for 5 results queried the server for 15, and one asked for 40 queried it for
    // 100.
    EXPECT_EQ(limitsAsked, (std::vector<int>{15, 100}));

    // "acmeplex" holds the text but is no Acme: the extractor decides.
    const auto acme = onWorker([&] { return queries.getEntityHistory("Acme", {}, 5); });
    // Only the two segments the extractor tags as Acme count, newest first.
    ASSERT_EQ(acme.size(), 2U);
    EXPECT_EQ(acme[0].context, "Acme asked again about the pricing and a discount.");
    EXPECT_EQ(acme[1].context, "We looked at the pricing model with Acme last week.");

    // The memory tracked every stored segment.
    const auto pricing = tracker.cachedEvolution("pricing");
    ASSERT_TRUE(pricing);
    // Both pricing segments were tracked as they were stored.
    EXPECT_EQ(pricing->mentionCount, 2);
    EXPECT_EQ(pricing->participants, std::vector<std::string>{"Dana"});
}

// Every text of what a generation published: suggestions, references and its whole context.
std::string publishedTexts(const topics::TopicAwareCoachingEngine& engine) {
    // Every published text is joined with "|", so a single substring search covers all of them.
    std::string all;
    for (const auto& suggestion : engine.topicCoachingHistory()) {
        all += suggestion.suggestionText + "|";
        for (const auto& reference : suggestion.contextReferences) all += reference + "|";
    }
    if (const auto context = engine.activeTopicContext()) {
        for (const auto& segment : context->contextSegments) all += segment.text + "|";
        for (const auto& [name, results] : context->topicHistories) {
            for (const auto& result : results) all += result.context + "|";
        }
        for (const auto& [name, results] : context->entityHistories) {
            for (const auto& result : results) all += result.context + "|";
        }
    }
    return all;
}

TEST_F(TopicsOnServerTest, OneUsersWordsNeverReachTheNextUsersCoaching) {
    signIn();
    start(ChromaServer::sharedUrl());
    const std::string secret = "Initech pricing stays at ninety thousand for Dana.";
    // The first user's words must vanish both when the account ends and when only the session
    // changes.
    for (const char* leaving : {"UserDidSignOut", "new session"}) {
        signIn("user-A");
        sayAs("Dana", secret);
        onWorker([&] { return coaching.generateTopicAwareSuggestions("the pricing", "You"); });
        // This confirms the secret did reach the coaching output before the user or session
        // changed, so the later absence means something.
        ASSERT_NE(publishedTexts(coaching).find("ninety"), std::string::npos) << leaving;
        ASSERT_TRUE(tracker.cachedEvolution("pricing")) << leaving;

        if (std::string(leaving) == "new session") {
            // A new session keeps the same user signed in.
            store().startNewConversationSession();
            loop.runUntilIdle();
        } else {
            postAccountEnded(notifications, leaving);
            signIn("user-B");
        }
        // The tracker's cache for pricing is emptied by the change.
        EXPECT_FALSE(tracker.cachedEvolution("pricing")) << leaving;
        sayAs("Lee", "What would the pricing be for our team?");
        onWorker([&] { return coaching.generateTopicAwareSuggestions("the pricing", "You"); });
        const std::string after = publishedTexts(coaching);
        EXPECT_EQ(after.find("ninety"), std::string::npos) << leaving << ": " << after;
        // The new words are found, so the check for the absent secret is not passing merely
        // because nothing was published.
        EXPECT_NE(after.find("our team"), std::string::npos) << leaving << ": " << after;
        // Signing out at the end of each round lets the next round sign user-A in again from a
        // clean start.
        notifications.post(AccountNotifications::userDidSignOut);
        advance(std::chrono::seconds(10));
    }
}

}  // namespace
}  // namespace velko::test
