/*
 * Tests the store's memory estimate and the pruning it triggers. The estimate is the text bytes in
 * megabytes plus a fixed 10, and tests drive it by publishing an oversized summary or pending
 * segment. A check runs when a segment is stored, at most once a minute, and prunes above 40.
 * Pruning asks storage to drop segments older than seven days, cuts a summary over 2000 characters
 * to 1000 plus "...", and keeps the ten latest participants. A separate five-minute schedule trims
 * the topics to the last 25.
 */
#include "ContextStoreFixture.h"

namespace velko::test {
namespace {

constexpr std::size_t megabyte = 1048576;

class PruningTest : public ContextStoreTest {
protected:
    PruningTest() {
        store();
        signIn();
    }
    // Fills the summary so that the estimate comes to `megabytes`.
    void estimateAt(int megabytes) {
        // Ten is taken off for the fixed part: `estimateAt(40)` publishes 30 MB of 'x', giving 30
        // + 10 = 40.
        store().publishSummary(std::string((megabytes - 10) * megabyte, 'x'),
                               ConversationStage::discovery, store().currentAccount());
    }
};

TEST_F(PruningTest, EstimateIsTextBytesInMegabytesPlusTen) {
    // With no text at all, the estimate is only the fixed 10.
    EXPECT_EQ(store().estimateMemoryUsage(), 10);
    estimateAt(40);
    EXPECT_EQ(store().estimateMemoryUsage(), 40);
}

TEST_F(PruningTest, MemoryCheckRunsOnceAMinuteAndPrunesAboveForty) {
    struct Case {
        Duration wait;  // since the previous check
        int estimate;
        bool pruned;
    };
    // The cases run in order on one clock. The first check comes 59 s after creation and is
    // skipped. The second, 2 s later, is 61 s in, so it runs, but 40 is not above 40. The third
    // comes 61 s after that and prunes at 41.
    const Case cases[] = {
        {std::chrono::seconds(59), 41, false},  // too soon after the store was created
        {std::chrono::seconds(2), 40, false},   // 61 s: checked, but 40 is not above the limit
        {std::chrono::seconds(61), 41, true},
    };
    for (const auto& c : cases) {
        estimateAt(c.estimate);
        advance(c.wait);
        const auto before = storage.prunes.get().size();
        say("a sentence long enough to store " + std::to_string(c.estimate));
        EXPECT_EQ(storage.prunes.get().size() > before, c.pruned) << c.estimate;
    }
    EXPECT_TRUE(log.contains("⚠️ [MEMORY] Usage: 41MB > 40MB - triggering pruning"));
    // No virtual time passes during `say`, so the cutoff is exactly seven days before now.
    EXPECT_EQ(storage.prunes.get().back(), now() - std::chrono::days(7));
    // The 41 MB summary is cut to its first 1000 characters.
    EXPECT_EQ(store().currentConversationSummary().get(), std::string(1000, 'x') + "...");
    EXPECT_TRUE(log.contains("✅ [MEMORY] Intelligent pruning completed"));
}

TEST_F(PruningTest, IntelligentPruningTrimsParticipantsAndSurvivesAFailedPrune) {
    for (int i = 0; i < 21; ++i) {
        // Offsets of 0 to 20 minutes make Person20 the most recent and Person0 the oldest.
        say("participant number " + std::to_string(i) + " speaks", "Person" + std::to_string(i),
            std::chrono::minutes(i));
    }
    estimateAt(41);
    // The prune throws, yet the participant list is still trimmed, and the failure is only logged.
    storage.pruneFails = true;
    advance(std::chrono::seconds(61));
    say("one more sentence to trigger the check", "Person0");
    const auto names = store().activeParticipants();
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "Person11");
    EXPECT_EQ(names.back(), "Person20");
    EXPECT_TRUE(log.contains("👥 [MEMORY] Pruned participant list to 10 most recent"));
    EXPECT_TRUE(log.contains("❌ [MEMORY] Pruning failed: server gone"));
}

TEST_F(PruningTest, SummaryIsCompressedAboveTwoThousandCharacters) {
    // 31 MB plus the fixed 10 keeps both cases at 41, so each check prunes and only the summary's
    // length decides what changes.
    store().addPendingSegment(std::string(31 * megabyte, 'x'));  // an estimate of 41
    struct Case {
        std::size_t length;
        std::string after;
    };
    const Case cases[] = {
        {2000, std::string(2000, 'y')},
        {2001, std::string(1000, 'y') + "..."},
    };
    for (const auto& c : cases) {
        store().publishSummary(std::string(c.length, 'y'), ConversationStage::discovery,
                               store().currentAccount());
        // 61 s each time clears the once-a-minute gate again.
        advance(std::chrono::seconds(61));
        say("a sentence long enough to store " + std::to_string(c.length));
        EXPECT_EQ(store().currentConversationSummary().get(), c.after) << c.length;
    }
}

TEST_F(PruningTest, ScheduledPruningTrimsTopicsEveryFiveMinutes) {
    // The analysis cycle publishes the 51 topics the engine finds in the session's segment.
    std::vector<std::string> topics;
    std::string text;
    for (int i = 0; i < 51; ++i) {
        topics.push_back("topic" + std::to_string(i));
        text += topics.back() + " ";
    }
    fakeEngines.topicWords.set(topics);
    storage.sessionAnswer.set(std::vector{segmentAt("s1", text, now())});
    store().startContextualAnalysis();
    advance(std::chrono::seconds(8));
    ASSERT_EQ(store().conversationTopics().get().size(), 51u);
    // Stopping the cycle keeps it from publishing the 51 topics again over the trim.
    store().stopContextualAnalysis();
    // 8 + 293 = 301 s since the store was created, just past five minutes, so this store runs the
    // scheduled pruning.
    advance(std::chrono::seconds(293));
    say("a sentence after five minutes");
    // The last 25 of the 51 remain: topic26 to topic50.
    EXPECT_EQ(store().conversationTopics().get().size(), 25u);
    EXPECT_EQ(store().conversationTopics().get().front(), "topic26");
    EXPECT_TRUE(log.contains("🧹 [MEMORY] Scheduled pruning completed"));
}

}  // namespace
}  // namespace velko::test
