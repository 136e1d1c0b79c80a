/*
 * Checks how the manager refuses duplicate speech: a second segment matching a recent one gets an
 * id starting "duplicate-" and is not stored. The first test forces memory mode with an address
 * that refuses connections, building a new manager for each case. The others run against the
 * shared real server, either through stored speech or through records written straight into the
 * collection with their own ages, users and sessions. Virtual time moves with loop.advance between
 * attempts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "VectorStoreFixture.h"
#include "platform/text/Uuid.h"
#include "support/ChromaRecords.h"
#include "support/ChromaServer.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;

// Brace order is text, speaker, request metadata, stored metadata, so a third brace in a case is
// request metadata and a fourth is what the segment is stored with.
struct Attempt {
    std::string text;
    std::optional<std::string> speaker;
    SegmentMetadata requestMetadata = {};
    SegmentMetadata metadata = {};  // stored with the segment
};

// Two attempts on one session, the virtual time between them, and whether the second should be
// refused.
struct Case {
    const char* name;
    Attempt first;
    Attempt second;
    std::chrono::seconds gap;
    bool refused;
};

// Memory mode, where the check looks at the client's own segments: the first store fails over
// to memory, the second is checked against it.
class DuplicateCheck : public VectorStoreTest {
protected:
    // Runs storeSegment on the worker at the current virtual time and returns its id.
    std::string attempt(const Attempt& a) {
        return onWorker([&] {
            return manager->storeSegment(a.text, a.speaker, now(), a.metadata, a.requestMetadata);
        });
    }
};

// Case, outer blanks and line breaks and Unicode canonical forms (precomposed é against e plus a
// combining accent) are ignored. Inner spacing and speaker case count, and a missing speaker
// differs from "You". Nine seconds apart is refused and eleven is not. Interaction records are
// never refused, and only request metadata consolidation_update exactly "true" passes.
TEST_F(DuplicateCheck, RefusesOnlyTheSameTextFromTheSameSpeakerWithinTenSeconds) {
    const std::optional<std::string> none;
    const Case cases[] = {
        {"case, blanks and line breaks",
         {"Hello there", "You"},
         {"  hELLO there\n", "You"},
         2s,
         true},
        {"canonically equal", {"caf\u00e9 time", none}, {"cafe\u0301 time", none}, 2s, true},
        {"both without speaker", {"Hello there", none}, {"Hello there", none}, 2s, true},
        {"absent versus You", {"Hello there", none}, {"Hello there", "You"}, 2s, false},
        {"speaker case counts", {"Hello there", "You"}, {"Hello there", "you"}, 2s, false},
        {"inner spacing counts", {"Hello there", "You"}, {"Hello  there", "You"}, 2s, false},
        {"nine seconds later", {"Hello there", "You"}, {"Hello there", "You"}, 9s, true},
        {"after ten seconds", {"Hello there", "You"}, {"Hello there", "You"}, 11s, false},
        {"a record of a click is not speech",
         {"Tracking: interaction - accepted", "system", {}, {{"event_type", "interaction"}}},
         {"Tracking: interaction - accepted", "system", {}, {{"event_type", "interaction"}}},
         2s,
         false},
        {"consolidation update",
         {"Hello there", "You"},
         {"Hello there", "You", {{"consolidation_update", "true"}}},
         2s,
         false},
        {"consolidation flag must be exactly true",
         {"Hello there", "You"},
         {"Hello there", "You", {{"consolidation_update", "TRUE"}}},
         2s,
         true},
    };
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused address makes the first store fall back to memory, which the assert
        // confirms.
        start(refusedUrl());
        attempt(c.first);
        ASSERT_TRUE(manager->isUsingInMemoryFallback());
        loop.advance(c.gap);
        const std::string id = attempt(c.second);
        // rfind at position 0 is a prefix test on the returned id.
        EXPECT_EQ(id.rfind("duplicate-", 0) == 0, c.refused) << id;
        EXPECT_EQ(manager->inMemorySegmentCount(), c.refused ? 1U : 2U);
        // Dropping the manager drops its memory, so the next case starts empty.
        manager.reset();
    }
    EXPECT_TRUE(log.contains("⚠️ [ChromaDB] Skipping duplicate segment: Hello there..."));
    EXPECT_TRUE(log.contains("🔍 [DEDUP] Found exact duplicate in memory from same speaker"));
    EXPECT_TRUE(
        log.contains("🔄 [DEDUP] Allowing consolidation update to pass through deduplication"));
}

// The server check reads the newest segments of the session, not the first stored: a sentence
// said again minutes later is new speech.
TEST_F(DuplicateCheck, ASentenceSaidAgainMinutesLaterIsStoredOnTheServer) {
    signIn();
    start(ChromaServer::sharedUrl());
    // Ten utterances 3 s apart, then three minutes of silence, so number 7 is far outside the
    // window.
    for (int i = 0; i < 10; ++i) {
        attempt({"utterance number " + std::to_string(i), "You"});
        loop.advance(3s);
    }
    loop.advance(3min);
    EXPECT_TRUE(Uuid::isValid(attempt({"utterance number 7", "You"})));
    const auto answer = serverGet(ChromaServer::sharedUrl(), location,
                                  {{"where", {{"user_id", "user-1"}}}, {"include", {"documents"}}});
    const auto documents = answer.at("documents").get<std::vector<std::string>>();
    // Both copies of number 7 are on the server: the repeat was stored, not refused.
    EXPECT_EQ(std::count(documents.begin(), documents.end(), "utterance number 7"), 2);
    EXPECT_FALSE(log.contains("Found exact duplicate in ChromaDB"));
    // Within the window the newest are read too, however many came before.
    loop.advance(2s);
    EXPECT_EQ(attempt({"utterance number 7", "You"}).rfind("duplicate-", 0), 0U);
}

// On the server only the session's last 10 s count, whatever the collection holds around them and
// in whatever order the server keeps it: here the newest records were stored first.
TEST_F(DuplicateCheck, OnTheServerOnlyTheSessionsLastTenSecondsCount) {
    // Only records of the same user and session from the last 10 s are checked. The older filler
    // comes after the newest in storage order, so a check reading the first records stored would
    // miss them.
    signIn("user-1");
    start(ChromaServer::sharedUrl());
    attempt({"opening words of the call", "You"});
    const std::string session = sessions.currentSession()->id;
    const auto said = [&](const std::string& text, const std::string& speaker,
                          std::chrono::seconds ago, const std::string& user = "user-1") {
        return ConversationSegment{Uuid::random(),
                                   text,
                                   speaker,
                                   now() - ago,
                                   SegmentMetadata{{"user_id", user}, {"session_id", session}},
                                   std::nullopt};
    };
    std::vector<ConversationSegment> records = {
        said("Hello there", "You", 4s), said("The price is fine", "Participant", 8s),
        said("We can sign this week", "Participant", 12s),
        said("Someone else said this", "You", 2s, "user-2")};
    // Filler aged 15 s to 314 s, alternating speakers, with seven repeating texts.
    for (int i = 0; i < 300; ++i) {
        records.push_back(said("older words " + std::to_string(i % 7),
                               i % 2 ? "Participant" : "You", std::chrono::seconds(15 + i)));
    }
    serverAdd(ChromaServer::sharedUrl(), location, records);

    const struct {
        Attempt attempt;
        bool refused;
    } cases[] = {
        {{"  hello THERE", "You"}, true},
        {{"Hello there", "Participant"}, false},
        {{"The price is fine", "Participant"}, true},
        {{"We can sign this week", "Participant"}, false},
        {{"older words 3", "Participant"}, false},
        {{"Someone else said this", "You"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempt.text + " / " + *c.attempt.speaker);
        const std::string id = attempt(c.attempt);
        EXPECT_EQ(id.rfind("duplicate-", 0) == 0, c.refused) << id;
    }
    // No fallback happened, so each refusal came from the server check.
    EXPECT_FALSE(manager->isUsingInMemoryFallback());
}

}  // namespace
}  // namespace velko::test
