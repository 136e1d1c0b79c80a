/*
 * Checks how the action context retrieval reads segments from a fake memory on a manual main loop
 * and a task pool: which read each path makes, what it hands back, how long it took and what it
 * logs. A semantic request reads recent segments by the limit alone, while a fast request also
 * passes the query; both answer through a callback once the virtual clock moves on. The timing
 * window is fed directly to check its size, its average and its logging. The last test destroys a
 * retrieval while a read is held at a gate.
 */
#include <gtest/gtest.h>
#include "platform/Json.h"

#include "ActionFakes.h"
#include "panel/ActionContextRetrieval.h"
#include "platform/ManualMainLoop.h"
#include "support/LogCapture.h"
#include "support/WorkGate.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;

// Members are declared in order of need: the memory reads the loop's clock, and the retrieval
// holds the loop, the pool and the memory, so it is destroyed first.
class ActionContextRetrievalTest : public ::testing::Test {
protected:
    // One retrieval run to its end on the virtual clock; answers the segments handed back.
    std::optional<std::vector<ConversationSegment>> retrieve(const std::string& query,
                                                             std::size_t limit, bool semantic) {
        // Stays empty if the callback has not run by the end of the two virtual seconds.
        std::optional<std::vector<ConversationSegment>> received;
        retrieval.retrieveContextForAction(
            query, limit, semantic, [&](std::vector<ConversationSegment> s) { received = s; });
        // Two virtual seconds cover every fake delay used here, the longest being 600 ms.
        loop.advance(2s);
        return received;
    }

    ManualMainLoop loop;
    TaskPool pool;
    LogCapture log;
    FakeActionContext memory{loop.clock()};
    ActionContextRetrieval retrieval{loop, pool, memory};
};

TEST_F(ActionContextRetrievalTest, TheStorePathTakesOnlyTheLimitAndLogsBothLines) {
    // A 120 ms read shows up as 0.12 in lastRetrievalTime, which is kept in seconds, and as 120ms
    // in the log line.
    memory.delay = 120ms;
    const auto segments = retrieve("Ask about budget", 2, true);
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->size(), 2U);
    // The semantic path reads recent segments by the limit alone; the query is not passed to the
    // memory.
    EXPECT_EQ(memory.asked, (std::vector<std::string>{"recent 2"}));
    EXPECT_EQ(retrieval.totalContextRequests(), 1);
    EXPECT_DOUBLE_EQ(retrieval.lastRetrievalTime(), 0.12);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[lines.size() - 2],
              "🧠 [SEMANTIC CONTEXT] Retrieved 2 contextually relevant segments");
    EXPECT_EQ(lines.back(), "⚡ [FAST CONTEXT] Retrieved 2 segments in 120ms");
}

TEST_F(ActionContextRetrievalTest, TheFastPathAsksWithTheQuery) {
    const auto segments = retrieve("Ask about budget", 5, false);
    ASSERT_TRUE(segments);
    // Three come back under a limit of 5, and with no delay the logged time is 0 ms.
    EXPECT_EQ(segments->size(), 3U);
    EXPECT_EQ(memory.asked, (std::vector<std::string>{"fast:Ask about budget 5"}));
    EXPECT_TRUE(log.contains("⚡ [FAST CONTEXT] Retrieved 3 segments"));
    EXPECT_TRUE(log.contains("⚡ [FAST CONTEXT] Retrieved 3 segments in 0ms"));
}

TEST_F(ActionContextRetrievalTest, AFailureGivesNothingButIsCountedAndTimed) {
    // A failing read still hands back an empty vector, and 600 ms is past the 500 ms warning
    // threshold.
    memory.delay = 600ms;
    memory.failure = "store offline";
    const auto segments = retrieve("x", 5, true);
    ASSERT_TRUE(segments);
    EXPECT_TRUE(segments->empty());
    EXPECT_EQ(retrieval.totalContextRequests(), 1);
    EXPECT_EQ(retrieval.contextRetrievalTimes().size(), 1U);
    EXPECT_TRUE(log.contains("❌ [FAST CONTEXT] Failed in 600ms: store offline"));
    EXPECT_TRUE(log.contains("⚠️ [PERFORMANCE] Context retrieval exceeded 500ms: 600ms"));
}

TEST_F(ActionContextRetrievalTest, TheTimingWindowKeepsTheLatestHundred) {
    // Exactly 0.5 s does not count as exceeding 500 ms.
    retrieval.trackContextRetrievalPerformance(0.5);
    EXPECT_FALSE(log.contains("exceeded 500ms"));
    // These 149 records make 150 in all; the window keeps the last 100, i = 50 to 149, so its
    // front is 0.05 and its mean is (0.05 + 0.149) / 2 = 0.0995.
    for (int i = 1; i < 150; ++i) retrieval.trackContextRetrievalPerformance(i / 1000.0);
    ASSERT_EQ(retrieval.contextRetrievalTimes().size(), 100U);
    EXPECT_DOUBLE_EQ(retrieval.contextRetrievalTimes().front(), 0.05);
    EXPECT_DOUBLE_EQ(retrieval.lastRetrievalTime(), 0.149);
    EXPECT_NEAR(retrieval.averageRetrievalTime(), 0.0995, 1e-9);
    // No request was made, so every record logs the average (0 is a multiple of 10).
    EXPECT_EQ(log.count("📊 [PERFORMANCE] Avg retrieval time: "), 150U);
}

// The memory's read held at a gate; the memory is built before the retrieval and dies after it,
// as in the conversation services.
class GatedActionContext final : public ActionContextSource {
public:
    // Both reads stop at the gate and return no segments, so the test decides when the worker's
    // read finishes.
    explicit GatedActionContext(WorkGate& gate) : gate_(gate) {}
    std::vector<ConversationSegment> recentContextSegments(std::size_t) override {
        gate_.pass();
        return {};
    }
    std::vector<ConversationSegment> fastContext(const std::string&, std::size_t) override {
        gate_.pass();
        return {};
    }

private:
    WorkGate& gate_;
};

// Members are destroyed in reverse order of declaration: opener first, then the retrieval, the
// memory, and gone last, so the retrieval's teardown runs while the memory is still alive.
struct RetrievalOwner {
    RetrievalOwner(MainLoop& loop, TaskPool& pool, WorkGate& gate)
        : gone{gate}, memory(gate), retrieval(loop, pool, memory), opener{gate} {}

    OwnerGoneMarker gone;
    GatedActionContext memory;
    ActionContextRetrieval retrieval;
    GateOpener opener;
};

TEST_F(ActionContextRetrievalTest, ARetrievalDestroyedMidReadWaitsForItAndDeliversNothing) {
    WorkGate gate;
    auto owner = std::make_unique<RetrievalOwner>(loop, pool, gate);
    bool called = false;
    owner->retrieval.retrieveContextForAction("x", 5, false, [&](auto) { called = true; });
    owner->retrieval.retrieveContextForAction("x", 5, true, [&](auto) { called = true; });
    // Waits until one read is held at the gate, so that the owner is reset in the middle of a
    // read.
    gate.waitForArrivals(1);

    owner.reset();
    loop.advance(2s);
    // The retrieval's destruction has to wait for the held read; nothing may touch the gate once
    // the owner is gone.
    EXPECT_FALSE(gate.usedAfterOwnerGone());
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velko::test
