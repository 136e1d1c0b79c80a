/*
 * Tests how the context store takes spoken text and keeps it: the sign-in check, validation and
 * minimum length, speaker names from the participant registry, topic and entity tags, the
 * replacing of a growing utterance by its longer form, and how storage failures are reported. The
 * tests drive the store through fixture helpers: say stores a text, advance moves the clock, and
 * stored lists what the fake storage received. The later tests swap in storage, a topic extractor
 * and a user provider that park a worker on the clock until released. That lets a sign-out or
 * session end land between the steps of storing, in a fixed order: wait until the worker has
 * entered, change the account or session, then release.
 */
#include <algorithm>

#include "ContextStoreFixture.h"
#include "accounts/AccountNotifications.h"
#include "support/AccountEvents.h"

namespace velko::test {
namespace {

// Ordinary words, `length` characters in all.
std::string textOfLength(std::size_t length) {
    // Appends "word0 ", "word1 " and so on until the text is long enough, then cuts it to size;
    // for 10 this builds "word0 word1 " (12 characters) and keeps "word0 word".
    std::string text;
    for (int i = 0; text.size() < length; ++i) text += "word" + std::to_string(i) + " ";
    text.resize(length);
    // A cut that lands on a space would leave a trailing blank that trimming removes; ending on
    // 'x' makes the length the test means the length the store measures.
    text.back() = 'x';
    return text;
}

// Every test here starts from a store that is in place and a signed-in user, so a test that needs
// no user clears it itself.
class StoringTest : public ContextStoreTest {
protected:
    StoringTest() {
        // store() is touched before signIn(), so the store is in place when the user signs in.
        store();
        signIn();
    }
    // A growing utterance whose replacement meets `failure`; what was stored.
    std::vector<StoredCall> growWith(std::atomic<bool>& failure) {
        say("the price seems high");
        // Two seconds apart and by the same speaker, so the longer text falls inside the merge
        // window and is stored as a replacement of the first.
        advance(std::chrono::seconds(2));
        // The flag is set only between the two texts, so the first segment is stored normally and
        // only the replacing call meets the failure.
        failure = true;
        say("the price seems high for us");
        return stored();
    }
};

TEST_F(StoringTest, NobodySignedInStoresNothing) {
    // With the user cleared the store must refuse the text and log the auth state it saw.
    users.set(std::nullopt);
    say("a perfectly fine sentence to keep");
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(log.contains(
        "🚨 [SECURITY] BLOCKED: Attempting to store conversation segment without authenticated "
        "user!"));
    EXPECT_TRUE(log.contains("🚨 [SECURITY DEBUG] Full auth state: unauthenticated"));
}

TEST_F(StoringTest, ValidationAndMinimumLength) {
    // Each case gives a text, whether it must be added to storage, and an optional log line it
    // must produce.
    struct Case {
        std::string text;
        bool storedIt;
        const char* line;
    };
    // Ten characters after trimming is the shortest text kept and 5000 the longest; markup is
    // refused as invalid input, while ordinary sentences with repeated words are kept.
    const Case cases[] = {
        {"  123456789  ", false, nullptr},  // nine characters once trimmed
        {"1234567890", true, nullptr},
        {textOfLength(5000), true, nullptr},
        {textOfLength(5001), false, "🚨 [SECURITY] Input validation failed: "},
        {"<script>alert(1)</script> hello there", false, "Input validation failed: "},
        // Plain speech that repeats a word, as people and the recogniser do.
        {"the consent of the proposal and the new price", true, nullptr},
        {"Put the logo in the top of the page", true, nullptr},
        {"Send the deck to the team and the board", true, nullptr},
        {"No no no that is not what I meant", true, nullptr},
        {"Yeah yeah yeah that works for us", true, nullptr},
        {"I I I think we can do that", true, nullptr},
    };
    for (const auto& c : cases) {
        // Cleared per case so the log checks below see only this case's lines.
        log.clear();
        // Growth is compared rather than a total, since earlier cases in the loop have already
        // stored.
        const auto before = stored().size();
        say(c.text, std::nullopt, std::chrono::minutes(1));
        advance(std::chrono::minutes(1));  // apart, so nothing consolidates
        EXPECT_EQ(stored().size() > before, c.storedIt) << c.text.substr(0, 20);
        // Expected for every case, kept or refused, so the user check runs for refused texts as
        // well.
        EXPECT_TRUE(log.contains("🔒 [SECURITY] Storing segment for authenticated user: user-1"));
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.text.substr(0, 20);
        }
        if (!c.storedIt) {
            // A refused text goes no further: no participant line is logged for it.
            EXPECT_FALSE(log.contains("[PARTICIPANT]"));
            continue;
        }
        // A kept case must not have logged a validation failure, so it is not one refused and
        // stored anyway.
        EXPECT_FALSE(log.contains("Input validation failed")) << c.text.substr(0, 20);
        // Kept as said, and the memory's own read of the call finds it.
        const auto memory = weighted();
        // weighted() reads the store's memory of the call; the kept text must appear there
        // unchanged, repeated words included.
        EXPECT_TRUE(std::any_of(memory.begin(), memory.end(), [&](const auto& segment) {
            return segment.text == c.text;
        })) << c.text.substr(0, 20);
    }
}

TEST_F(StoringTest, SpeakerNamesComeFromTheParticipantRegistry) {
    // Only Participant_7 is registered beforehand, under the name Dana.
    participants->registerParticipant("Participant_7", std::string("Dana"));
    struct Case {
        std::optional<std::string> label;
        std::optional<std::string> storedAs;
    };
    // A registered id is stored under its name; any other label is stored as given, and a missing
    // label stays missing.
    const Case cases[] = {
        {"Participant_7", "Dana"},
        {"Participant_9", "Participant_9"},  // unknown: registered under its lower-cased id
        {"You", "You"},
        {"Unknown", "Unknown"},
        {"Morgan", "Morgan"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The label goes into the text so each case says something different, with "-" used when
        // there is no label.
        say("a sentence long enough to keep " + c.label.value_or("-"), c.label);
        advance(std::chrono::minutes(1));
        // The speaker of the newest stored call shows what the label became.
        EXPECT_EQ(stored().back().speaker, c.storedAs) << c.label.value_or("nil");
    }
    // Unknown labels are registered by the store itself: Participant_9 is found under its
    // lower-cased id and keeps its label as its name, as does Morgan.
    EXPECT_EQ(participants->participant("participant_9")->name, "Participant_9");
    EXPECT_EQ(participants->participant("morgan")->name, "Morgan");
    // The active list holds labels, not registry names, in order of first use: "Participant_7"
    // rather than "Dana", and nothing for the missing label.
    EXPECT_EQ(
        store().activeParticipants(),
        (std::vector<std::string>{"Participant_7", "Participant_9", "You", "Unknown", "Morgan"}));
}

TEST_F(StoringTest, YouIsAddedToParticipantsOnce) {
    say("first thing I want to say");
    advance(std::chrono::minutes(1));
    say("second thing I want to say");
    // say speaks as "You" by default; two texts a minute apart still list it once.
    EXPECT_EQ(store().activeParticipants(), std::vector<std::string>{"You"});
}

TEST_F(StoringTest, FirstSegmentIsNewWithTopicTags) {
    // The session is fetched, or begun, before the first text, so its id can be expected in the
    // segment's tags.
    const auto session = store().currentOrNewSession()->session;
    say("hello, shall we begin the call");
    const auto calls = stored();
    ASSERT_EQ(calls.size(), 1u);
    // A new segment is tagged has_topics true even when nothing was found, with topic and entity
    // counts of zero and the id of its session.
    EXPECT_EQ(calls[0].metadata, (SegmentMetadata{{"segment_type", "speech"},
                                                  {"has_topics", "true"},
                                                  {"topic_count", "0"},
                                                  {"entity_count", "0"},
                                                  {"session_id", session.id}}));
    EXPECT_EQ(store().lastStoredSegment()->id, calls[0].id);
    // The first segment has nothing before it to consolidate with, so it counts as fresh content.
    EXPECT_TRUE(log.contains("🚀 [FRESH CONTENT] Significant content change detected"));
}

TEST_F(StoringTest, TopicsOfANewSegmentArePublishedAndTagged) {
    // The fake topic engine will find these two words, in this order.
    fakeEngines.topicWords.set({"pricing", "budget"});
    say("our budget and pricing are settled");
    const auto calls = stored();
    // Topics are joined with commas in the order the engine gave them, and their count is tagged
    // beside them.
    EXPECT_EQ(calls.back().metadata.at("topics"), "pricing,budget");
    EXPECT_EQ(calls.back().metadata.at("topic_count"), "2");
    // The same topics are published on currentTopics, and the analysing flag is back to false once
    // say returns.
    EXPECT_EQ(store().currentTopics().get().size(), 2u);
    EXPECT_FALSE(store().isAnalyzingTopics().get());
}

TEST_F(StoringTest, GrowingUtteranceReplacesThePreviousSegment) {
    say("the price seems high");
    advance(std::chrono::seconds(2));
    say("the price seems high for us");
    const auto calls = stored();
    // Both texts reach storage, the longer one as a replacement.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].replaced, calls[0].id);
    // A replacement carries only its own tags: consolidated and the replaced id, with no topic or
    // session tags.
    EXPECT_EQ(calls[1].metadata, (SegmentMetadata{{"segment_type", "speech"},
                                                  {"consolidated", "true"},
                                                  {"replaces", calls[0].id}}));
    EXPECT_EQ(store().lastStoredSegment()->id, calls[1].id);
    // The fake storage keeps a single segment, since the replacement took the first one's place.
    EXPECT_EQ(storage.kept.get().size(), 1u);
    EXPECT_TRUE(log.contains(
        "🔄 [CACHE INVALIDATION] Temporal cache invalidated after segment consolidation"));
}

TEST_F(StoringTest, MergeRuleTable) {
    // The second text repeats the first with more words, so only gap and speaker decide whether it
    // replaces it.
    struct Case {
        const char* name;
        int gap;              // milliseconds between the two texts
        std::string speaker;  // of the second text
        bool merged;
        const char* line;
    };
    // 8001 ms still merges and 8002 ms does not, so the window's edge lies between them; the log
    // gives the gap in seconds to three places.
    const Case cases[] = {
        {"within the window", 8001, "You", true, nullptr},
        {"just beyond it", 8002, "You", false, "Time gap too large: 8.002s"},
        {"another speaker", 2000, "Participant", false,
         "Different speakers: 'You' → 'Participant'"},
    };
    for (const auto& c : cases) {
        // A minute between cases keeps each case's first text from merging with the previous
        // case's second.
        advance(std::chrono::minutes(1));
        log.clear();
        const auto before = stored().size();
        say("we could meet on monday");
        // Called directly with a timestamp ahead of the clock, so the gap comes from the timestamp
        // alone; runUntilIdle then lets the queued work finish.
        store().storeConversationSegment("we could meet on monday or tuesday", c.speaker,
                                         now() + std::chrono::milliseconds(c.gap));
        loop.runUntilIdle();
        const auto calls = stored();
        // Both texts are stored in every case; only whether the second replaces the first changes.
        ASSERT_EQ(calls.size(), before + 2) << c.name;
        EXPECT_EQ(calls.back().replaced.has_value(), c.merged) << c.name;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.name;
        }
    }
}

// The topics and entities of the last segment are the user's words too: they go when the user
// leaves in any way, and when another conversation session starts.
TEST_F(StoringTest, TopicsAndEntitiesGoWithTheirUserAndTheirSession) {
    // The fake engines report one topic and one person, so the lists start non-empty.
    fakeEngines.topicWords.set({"price"});
    fakeEngines.ruleExtraction.set(
        TopicExtraction{{}, {entityRecord("Anna Smith", EntityType::person, 0.9F)}, 0.8F});
    // Three account endings, sent as notifications, and a new conversation session begun directly.
    const std::vector<std::pair<std::string, std::function<void()>>> endings{
        {"UserDidSignOut", [this] { postAccountEnded(notifications, "UserDidSignOut"); }},
        {"SessionExpired", [this] { postAccountEnded(notifications, "SessionExpired"); }},
        {"AccountWasDeleted", [this] { postAccountEnded(notifications, "AccountWasDeleted"); }},
        {"a new session", [this] { store().startNewConversationSession(); }},
    };
    for (const auto& [ending, end] : endings) {
        SCOPED_TRACE(ending);
        // Each round signs in and begins a session again, as the previous round may have signed
        // the user out.
        signIn();
        store().startNewConversationSession();
        say("Anna Smith says our walk-away price is ninety thousand", "Participant");
        // Checked before the ending, so an empty list afterwards means the ending cleared it, not
        // that nothing was found.
        ASSERT_EQ(store().currentTopics().get().size(), 1u);
        ASSERT_EQ(store().currentEntities().get().size(), 1u);

        end();
        // The endings are handled on the loop, so it runs until idle before the lists are read.
        loop.runUntilIdle();
        EXPECT_TRUE(store().currentTopics().get().empty());
        EXPECT_TRUE(store().currentEntities().get().empty());
    }
}

TEST_F(StoringTest, ConsolidationWithinThrottleStoresNew) {
    say("the price seems high");
    advance(std::chrono::seconds(2));
    say("the price seems high for us");  // consolidated
    advance(std::chrono::seconds(1));
    say("the price seems high for us today");  // 1.0 s after that consolidation
    const auto calls = stored();
    ASSERT_EQ(calls.size(), 3u);
    // Throttled, so it is stored as a new segment with nothing replaced, though it grows the
    // previous text inside the merge window.
    EXPECT_FALSE(calls[2].replaced);
    EXPECT_TRUE(log.contains(
        "⏱️ [CONSOLIDATION THROTTLE] Skipping consolidation (last: 1.0s ago, min: 1.5s)"));
    // At 5 s the last consolidation, at 2 s, is 3 s old, over the 1.5 s minimum, so the next text
    // replaces the third segment.
    advance(std::chrono::seconds(2));
    say("the price seems high for us today again");
    EXPECT_EQ(stored().back().replaced, calls[2].id);
}

// Consolidation is serial: a segment arriving while the previous one is still being stored
// is measured against it, not against what came before.
TEST_F(StoringTest, BackToBackSegmentsConsolidateInOrder) {
    // All three are queued with timestamps 0, 2 and 3 s before the loop runs; the store handles
    // them one at a time, in order.
    const WallTime at = now();
    store().storeConversationSegment("so the price", "You", at);
    store().storeConversationSegment("so the price is fine", "You", at + seconds(2));
    store().storeConversationSegment("so the price is fine for us", "You", at + seconds(3));
    loop.runUntilIdle();
    const auto calls = stored();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0].replaced);
    // Two seconds after the first by timestamp, so it replaces it.
    EXPECT_EQ(calls[1].replaced, calls[0].id);
    EXPECT_FALSE(calls[2].replaced);  // throttled: 0 s after the consolidation
    // The throttle goes by the clock, which never moves in this test, not by the timestamps; the
    // third, kept as new, is the last stored segment.
    EXPECT_EQ(store().lastStoredSegment()->text, "so the price is fine for us");
}

TEST_F(StoringTest, AReplacementWhoseDeleteFailedSaysSo) {
    // The replacement is stored, but deleting the first segment fails.
    const auto calls = growWith(storage.deleteFails);
    ASSERT_EQ(calls.size(), 2u);
    // The replacement still becomes the last stored segment, no success line is logged, and the
    // warning names the new id and the one left behind.
    EXPECT_EQ(store().lastStoredSegment()->id, calls[1].id);
    EXPECT_FALSE(log.contains("Deleted old incomplete segment"));
    EXPECT_FALSE(log.contains("Successfully replaced segment"));
    EXPECT_TRUE(log.contains("⚠️ [CONSOLIDATION FIX] Stored consolidated " + calls[1].id +
                             " but could not delete " + calls[0].id));
}

TEST_F(StoringTest, FailedReplacementFallsBackToAPlainStore) {
    // This time the replace request itself is refused.
    const auto calls = growWith(storage.replaceFails);
    ASSERT_EQ(calls.size(), 2u);
    // The store falls back to a plain store of the longer text, tagged consolidation_fallback with
    // no replaces tag, so the first segment stays beside it and the log warns of duplicates.
    EXPECT_EQ(calls[1].metadata,
              (SegmentMetadata{{"segment_type", "speech"}, {"consolidation_fallback", "true"}}));
    EXPECT_TRUE(
        log.contains("❌ [CONSOLIDATION] Failed to consolidate segment: replacement refused"));
    EXPECT_TRUE(log.contains(
        "⚠️ [CONSOLIDATION] Fallback storage succeeded but may create duplicates: " +
        calls[1].id));
}

TEST_F(StoringTest, FailuresOnEveryPathReachOnError) {
    std::vector<std::string> errors;
    // Each error handed to onError is kept by its message.
    store().onError = [&](const std::exception& error) { errors.emplace_back(error.what()); };
    say("a first sentence for the store");
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_TRUE(errors.empty());

    // A minute on, so the next text is a plain store rather than a replacement.
    advance(std::chrono::minutes(1));
    // The fake refuses the next two store requests.
    storage.storeFailures = 2;
    say("nothing will keep this sentence");
    EXPECT_EQ(stored().size(), 1u);
    // The two refusals reach onError as a single error, and nothing is added to storage.
    EXPECT_EQ(errors, std::vector<std::string>{"store refused"});
    // lastStoredSegment still changes, to an entry whose id begins with "error-".
    EXPECT_TRUE(store().lastStoredSegment()->id.starts_with("error-"));
}

}  // namespace
}  // namespace velko::test

namespace velko::test {
namespace {

// A worker that waits, once it has come in, until the test lets it go.
class Hold {
public:
    explicit Hold(Clock& clock) : clock_(clock) {}

    // The held worker waits on the clock: it looks again only when woken.
    void release() {
        // Cleared before waking, so a woken worker's predicate finds it false; in the other order
        // a worker could check, find it still held, and wait with no later wake.
        held = false;
        Clock::wakeWaiters();
    }

    // Starts true, so every call that comes in waits until release; after release none waits.
    std::atomic<bool> held{true};
    // Lets a test run the loop until the worker has reached the hold.
    std::atomic<bool> entered{false};

protected:
    void comeInAndWait() {
        // Set before waiting, so a test that sees entered knows the worker is parked or about to
        // park.
        entered = true;
        // No deadline: only the predicate ends the wait.
        clock_.waitUntil(Clock::never(), [this] { return !held.load(); });
    }

private:
    Clock& clock_;
};

// The fake storage, with its first store held until the test lets it go: what is said meanwhile
// waits in the store's queues.
class HeldStorage final : public SegmentStorage, public Hold {
public:
    HeldStorage(FakeSegmentStorage& fake, Clock& clock) : Hold(clock), fake_(fake) {}

    std::string storeSegment(const std::string& text, const std::optional<std::string>& speaker,
                             WallTime timestamp, const SegmentMetadata& metadata) override {
        // Only storeSegment waits; every other call goes straight to the fake, which records what
        // is stored.
        comeInAndWait();
        return fake_.storeSegment(text, speaker, timestamp, metadata);
    }
    SegmentReplacement replaceSegment(const std::string& replacedId, const std::string& text,
                                      const std::optional<std::string>& speaker, WallTime timestamp,
                                      const SegmentMetadata& metadata) override {
        return fake_.replaceSegment(replacedId, text, speaker, timestamp, metadata);
    }
    std::vector<ConversationSegment> getSessionSegments(const std::string& userId,
                                                        WallTime sessionStart, int limit) override {
        return fake_.getSessionSegments(userId, sessionStart, limit);
    }
    std::vector<ConversationSegment> memorySegmentsOfCurrentUser(WallTime cutoff) override {
        return fake_.memorySegmentsOfCurrentUser(cutoff);
    }
    std::vector<ConversationSegment> queryRelevantSegments(const std::string& query,
                                                           int limit) override {
        return fake_.queryRelevantSegments(query, limit);
    }
    void pruneSegments(WallTime cutoff) override { fake_.pruneSegments(cutoff); }
    void endSessionWithCleanup(const std::string& sessionId) override {
        fake_.endSessionWithCleanup(sessionId);
    }

private:
    FakeSegmentStorage& fake_;
};

class HeldStoringTest : public ContextStoreTest {
protected:
    // Set in the constructor, before the test body runs, so the store is given the held storage.
    HeldStoringTest() { storageOverride = &held; }
    // Releasing at teardown lets a worker still parked finish instead of waiting forever.
    ~HeldStoringTest() override { held.release(); }
    // Built from the base fixture's storage and clock, which exist before this member because base
    // classes are initialised first.
    HeldStorage held{storage, loop.clock()};
};

// A user signs out while what they said is still on its way to the store: none of it may be
// stored once the next user has signed in.
TEST_F(HeldStoringTest, WhatTheLeavingUserSaidAndIsStillQueuedIsDropped) {
    signIn("user-1");
    store().startNewConversationSession();
    // This text enters the held storeSegment and stops there; the next one queues behind it.
    store().storeConversationSegment("the first sentence reaches the store", "You", now());
    ASSERT_TRUE(loop.runUntil([&] { return held.entered.load(); }));
    // Apart, so nothing consolidates; the wall clock only, while a worker is held.
    loop.virtualClock().setWallTime(now() + std::chrono::seconds(30));
    store().storeConversationSegment("our walk-away price is ninety thousand", "You", now());

    // user-1 leaves and user-2 signs in while one text is held and one queued; only then is the
    // worker released.
    notifications.post(AccountNotifications::userDidSignOut);
    signIn("user-2");
    held.release();
    loop.runUntilIdle();
    // Wait for the drop line, then for the first store, which was already inside storage before
    // the sign-out.
    ASSERT_TRUE(loop.runUntil([&] { return log.contains("Dropped a queued segment"); }));
    ASSERT_TRUE(loop.runUntil([&] { return !stored().empty(); }));
    loop.runUntilIdle();
    const auto calls = stored();
    // Only the text already inside storeSegment is stored; the queued one of the leaving user is
    // dropped.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "the first sentence reaches the store");
    EXPECT_TRUE(log.contains("🧹 [CONTEXT STORE] Dropped a queued segment of the user who left"));

    // What the next user says is theirs to store.
    say("what would the price be for us");
    // user-2's text is stored normally, so the drop did not stop the queue.
    EXPECT_EQ(stored().size(), 2u);
}

// Topic extraction that waits, once asked, until the test lets it answer.
class HeldTopics final : public TopicEntityExtractor, public Hold {
public:
    HeldTopics(TopicEntityExtractor& fake, Clock& clock) : Hold(clock), fake_(fake) {}

    TopicExtraction extractTopicsAndEntities(const std::string& text) override {
        return fake_.extractTopicsAndEntities(text);
    }
    TopicExtraction extractTopicsWithPatterns(const std::string& text) override {
        // Only pattern extraction waits; every other call goes straight to the fake.
        comeInAndWait();
        return fake_.extractTopicsWithPatterns(text);
    }
    TopicExtraction extractFromText(const std::string& text,
                                    const std::vector<ConversationSegment>& segments) override {
        return fake_.extractFromText(text, segments);
    }
    SegmentExtractionResult extractFromSegment(const std::string& text,
                                               const std::vector<ConversationSegment>& segments,
                                               int limit) override {
        return fake_.extractFromSegment(text, segments, limit);
    }
    std::vector<ExtractedTopic> extractPatternTopics(const std::string& text) override {
        return fake_.extractPatternTopics(text);
    }
    std::vector<ExtractedTopic> deduplicateTopics(
        const std::vector<ExtractedTopic>& topics) override {
        return fake_.deduplicateTopics(topics);
    }
    std::vector<ExtractedEntity> deduplicateEntities(
        const std::vector<ExtractedEntity>& entities) override {
        return fake_.deduplicateEntities(entities);
    }

private:
    TopicEntityExtractor& fake_;
};

// Answers who is signed in and, when armed, signs them out right after answering, as the
// account manager does: the user goes first, then the notification.
class SignOutAfterAnswering final : public CurrentUserProvider {
public:
    SignOutAfterAnswering(SettableCurrentUser& users, NotificationCenter& notifications)
        : users_(users), notifications_(notifications) {}

    std::optional<SignedInUser> currentUser() const override {
        // The user is read before any sign-out, so even the armed call answers with a signed-in
        // user.
        auto user = users_.currentUser();
        // exchange(false) disarms as it reads, so one call after arming signs out and the rest
        // only answer.
        if (armed.exchange(false)) {
            users_.set(std::nullopt);
            notifications_.post(AccountNotifications::userDidSignOut);
        }
        return user;
    }

    // mutable so the const currentUser can disarm it.
    mutable std::atomic<bool> armed{false};

private:
    SettableCurrentUser& users_;
    NotificationCenter& notifications_;
};

// A segment on its way to the store, between its checks and its request.
class MidStoreTest : public ContextStoreTest {
protected:
    // The overrides are set before signIn and the session start, so the store runs with the held
    // extractor and the signing-out provider.
    MidStoreTest() {
        enginesOverride = &heldEngines;
        usersOverride = &signingOut;
        // A topic is found for every text, so storing goes through topic extraction.
        fakeEngines.topicWords.set({"price"});
        signIn();
        store().startNewConversationSession();
    }
    ~MidStoreTest() override { topics.release(); }

    void expectNothingOfTheirsStored() {
        // Waits for the drop line, then checks that nothing of the user remains: no stored call,
        // no last segment, no published topics and no analysis running.
        EXPECT_TRUE(loop.runUntil([&] {
            return log.contains(
                "🧹 [CONTEXT STORE] Dropped a queued segment of the user who left");
        }));
        loop.runUntilIdle();
        EXPECT_TRUE(stored().empty());
        EXPECT_FALSE(store().lastStoredSegment());
        EXPECT_TRUE(store().currentTopics().get().empty());
        EXPECT_FALSE(store().isAnalyzingTopics().get());
    }

    HeldTopics topics{fakeEngines, loop.clock()};
    // The held extractor fills the first slot; every other engine is the plain fake.
    AnalysisEngines heldEngines{topics,      fakeEngines, fakeEngines, fakeEngines,
                                fakeEngines, fakeEngines, fakeEngines, fakeEngines};
    SignOutAfterAnswering signingOut{users, notifications};
};

// The sign-out lands between the check of the user and the segment being queued.
TEST_F(MidStoreTest, SignedOutJustAfterTheUserCheck) {
    // Released at once so extraction does not stop the segment; only the armed provider interrupts
    // it.
    topics.release();
    // The next user check answers with the user, then signs them out before the segment is queued.
    signingOut.armed = true;
    store().storeConversationSegment("our walk-away price is ninety thousand", "You", now());
    expectNothingOfTheirsStored();
}

// The segment has passed the queue's check; the user leaves while its topics are extracted, just
// before its request would be sent.
TEST_F(MidStoreTest, SignedOutWhileItsTopicsAreExtracted) {
    store().storeConversationSegment("our walk-away price is ninety thousand", "You", now());
    // Wait until the segment is inside pattern extraction, past the queue's check.
    ASSERT_TRUE(loop.runUntil([&] { return topics.entered.load(); }));
    users.set(std::nullopt);
    notifications.post(AccountNotifications::userDidSignOut);
    // The sign-out is handled while extraction is still held; only then may it answer.
    loop.runUntilIdle();
    topics.release();
    expectNothingOfTheirsStored();
}

// The session ends while a segment said in it has its topics extracted: it is stored in the
// session that ended, and the next one does not begin with it.
TEST_F(MidStoreTest, ASegmentStillBeingStoredWhenItsSessionEndsStaysInIt) {
    // Read before the text is said, to compare with the tag on the stored segment.
    const std::string session = store().currentSession()->id;
    store().storeConversationSegment("our walk-away price is ninety thousand", "Participant",
                                     now());
    ASSERT_TRUE(loop.runUntil([&] { return topics.entered.load(); }));
    // The session ends while the segment's topic extraction is held.
    store().endConversationSession();
    loop.runUntilIdle();
    topics.release();
    // Released, then wait for the session's cleanup line before reading what was stored.
    ASSERT_TRUE(loop.runUntil(
        [&] { return log.contains("🎯 [CONTEXT STORE] Ended conversation session with cleanup"); }));
    const auto calls = stored();
    ASSERT_EQ(calls.size(), 1u);
    const auto tagged = calls[0].metadata.find("session_id");
    ASSERT_NE(tagged, calls[0].metadata.end()) << "stored outside any session";
    EXPECT_EQ(tagged->second, session);
    // Storage saw that one session ended, once.
    EXPECT_EQ(storage.endedSessions.get(), std::vector<std::string>{session});
}

}  // namespace
}  // namespace velko::test
