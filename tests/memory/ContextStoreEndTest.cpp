#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ContextStoreFixture.h"
#include "analysis/stages/ConversationStageDetector.h"
#include "analysis/stages/ObjectionDetectionEngine.h"
#include "support/RealTimeLimit.h"
#include "support/WorkGate.h"

namespace velko::test {
namespace {

using namespace std::chrono_literals;

// Ends the process with a failure when its scope has not been left within `limit`: two threads
// waiting for each other cannot be unwound, and the run would otherwise hang until killed.
class HangWatch {
public:
    HangWatch(const char* what, std::chrono::milliseconds limit)
        : watcher_([this, what, limit] {
              std::unique_lock lock(mutex_);
              if (left_.wait_for(lock, limit, [this] { return done_; })) return;
              std::fprintf(stderr, "FAILED: %s did not return within %lld ms: a deadlock\n", what,
                           static_cast<long long>(limit.count()));
              std::_Exit(1);
          }) {}
    ~HangWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        left_.notify_all();
        watcher_.join();
    }
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable left_;
    bool done_ = false;
    std::thread watcher_;
};

// The vector store's relevance search, held at a gate while a test sets one.
class GatedSimilarSegments final : public SimilarSegmentQuery {
public:
    std::vector<ConversationSegment> queryRelevantSegments(const std::string&, int,
                                                           const TimeRange&) override {
        if (gate) gate->pass();
        return {};
    }
    WorkGate* gate = nullptr;
};

// The contextual actions as the action context gathers them: the objections, then the stage of
// the words the memory's analysis hands over, on that analysis' worker.
class ContextReadingActions final : public velko::ActionResolutionPipeline {
public:
    ContextReadingActions(velko::ObjectionDetectionEngine& objections,
                          velko::ConversationStageDetector& stages)
        : objections_(objections), stages_(stages) {}
    std::vector<ContextualAction> generateIntegratedActions(
        const std::vector<ConversationSegment>& segments) override {
        std::string text;
        for (const auto& segment : segments) text += segment.text + " ";
        objections_.detectObjections(text, segments);
        stages_.detectStage(text, segments);
        return {};
    }

private:
    velko::ObjectionDetectionEngine& objections_;
    velko::ConversationStageDetector& stages_;
};

// The memory's analysis over the real stage detector and objection engine, which announce what
// they find on the main thread.
class MemoryEndTest : public ContextStoreTest {
protected:
    MemoryEndTest() {
        enginesOverride = &withRealStages;
        store();
        signIn();
        storage.sessionAnswer.set(std::vector{
            segmentAt("c", "Honestly it is too expensive for our budget this year", now(),
                      "Participant"),
            segmentAt("b", "Let me show you the demo of the new feature", now(), "You"),
            segmentAt("a", "What challenges do you have with onboarding?", now(), "You")});
    }

    ~MemoryEndTest() override { destroyStore(); }

    // An engine holds the analysis at `gate`; the main thread ends the memory as the gate opens,
    // the engine going on to announce what it found.
    void endTheMemoryMidAnalysis(WorkGate& gate) {
        store().startContextualAnalysis();
        advance(8s);
        gate.waitForArrivals(1);
        gate.open();
        {
            HangWatch watch("ending the memory mid-analysis", realTimeLimit(20s));
            destroyStoreNow();
        }
        loop.runUntilIdle();
        EXPECT_EQ(gate.arrivals(), 1);
        EXPECT_TRUE(log.contains("Both pipelines complete"));
    }

    GatedSimilarSegments similar;
    WorkGate* objectionGate = nullptr;
    stages::ConversationStageDetector detector{
        {loop, pool, notifications, similar, [] { return std::vector<ConversationSegment>{}; }}};
    stages::ObjectionDetectionEngine objections{{loop, detector, [this] {
                                                     if (objectionGate) objectionGate->pass();
                                                     return std::vector<ConversationSegment>{};
                                                 }}};
    ContextReadingActions actions{objections, detector};
    AnalysisEngines withRealStages{fakeEngines, fakeEngines, fakeEngines, detector,
                                   objections,  fakeEngines, actions,     fakeEngines};
};

TEST_F(MemoryEndTest, AStageDetectionAnnouncingItsStageDoesNotHoldUpTheMemorysEnd) {
    WorkGate gate;
    similar.gate = &gate;
    endTheMemoryMidAnalysis(gate);
}

TEST_F(MemoryEndTest, AnObjectionAnnouncedAsTheMemoryEndsStillReachesThePanel) {
    WorkGate gate;
    objectionGate = &gate;
    endTheMemoryMidAnalysis(gate);
    ASSERT_TRUE(objections.currentObjection.get());
    EXPECT_EQ(objections.currentObjection.get()->type, ObjectionType::price);
}

}  // namespace
}  // namespace velko::test
