#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "analysis/stages/ObjectionIntegrationManager.h"
#include "analysis/stages/StageFixture.h"
#include "analysis/stages/StageIntegrationManager.h"
#include "analysis/stages/StageNotifications.h"
#include "model/SmartPanelNotifications.h"

namespace velko::test {
namespace {

using S = ConversationStage;
using stages::StageNotifications;
using namespace std::chrono_literals;

double secondsOf(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The stage engines and the engines that follow the detector, built as the app builds them.
struct StageParts {
    StageParts(MainLoop& mainLoop, TaskPool& pool, NotificationCenter& notifications,
               SimilarSegmentQuery& similar, RecentSegments& recent)
        : loop(mainLoop),
          bus(notifications),
          detector({loop, pool, bus, similar, [&recent] { return recent(); }}),
          objections({loop, detector, [&recent] { return recent(); }}),
          objectionActions({loop, bus, objections.currentObjection}),
          coaching({loop, pool, bus, detector, [&recent] { return recent(); }}),
          integration({loop, pool, bus, detector,
                       [this]() -> stages::StageTransitionManager& { return transitionManager(); },
                       [this]() -> stages::StageSpecificCoachingEngine& { return coaching; }}) {}

    stages::StageTransitionManager& transitionManager() {
        if (!transitions) {
            transitions.emplace(stages::StageTransitionManager::Dependencies{loop, bus, detector});
        }
        return *transitions;
    }

    // As the app ends the call of the user who left: the stage engines' end (the objection
    // actions, the objection engine, the detector), then the engines that follow the detector.
    void endAccount() {
        objectionActions.stopObjectionIntegration();
        objections.endAccount();
        detector.endAccount();
        coaching.endAccount();
        if (transitions) transitions->endAccount();
        integration.endAccount();
    }

    // Everything the engines show of themselves.
    std::string state() const {
        std::ostringstream out;
        out << "stage " << caseName(detector.currentStage.get()) << " at "
            << detector.stageConfidence.get() << ", " << detector.stageHistory.get().size()
            << " transitions, learning " << detector.isLearningFromPatterns.get()
            << ", last learnt at " << secondsOf(detector.lastPatternUpdate()) << "\nlearnt:";
        for (const auto& [stage, pattern] : detector.stagePatterns()) {
            out << " " << caseName(stage) << " " << pattern.keywordPatterns.size() << " words at "
                << secondsOf(pattern.lastUpdated);
        }
        const auto objection = objections.currentObjection.get();
        out << "\nobjection " << (objection ? displayName(objection->type) : "none") << ", "
            << objections.objectionHistory.get().size() << " in history, last at "
            << secondsOf(objections.lastObjectionTime.get()) << ", detecting "
            << objections.isDetectingObjections.get();
        out << "\nobjection actions on " << objectionActions.isObjectionDetectionActive.get()
            << ", status "
            << static_cast<int>(objectionActions.objectionIntegrationStatus.get().kind) << ", "
            << objectionActions.recentObjections.get().size() << " recent";
        out << "\nstage coaching at " << secondsOf(coaching.lastCoachingUpdate.get()) << ":";
        for (const auto& suggestion : coaching.currentStageCoaching.get()) {
            out << " [" << suggestion.title << ": " << suggestion.content << "]";
        }
        if (transitions) {
            const auto active = transitions->activeStageCoaching.get();
            out << "\ntransition coaching " << (active ? active->primaryMessage : "none")
                << ", in progress " << transitions->transitionInProgress.get() << ", last at "
                << secondsOf(transitions->lastTransitionTime.get());
        }
        out << "\nstage pipeline status "
            << static_cast<int>(integration.currentIntegrationStatus.get().kind) << ", on "
            << integration.isStageDetectionActive.get() << ", coaching "
            << integration.stageAwareCoachingEnabled.get();
        return out.str();
    }

    MainLoop& loop;
    NotificationCenter& bus;
    stages::ConversationStageDetector detector;
    stages::ObjectionDetectionEngine objections;
    stages::ObjectionIntegrationManager objectionActions;
    stages::StageSpecificCoachingEngine coaching;
    std::optional<stages::StageTransitionManager> transitions;
    stages::StageIntegrationManager integration;
};

class StageAccountEndTest : public ::testing::Test {
protected:
    StageAccountEndTest() {
        const auto note = [this](const char* what) {
            return [this, what](const auto&) {
                posted.write([&](auto& all) { all.push_back(what); });
            };
        };
        observers.push_back(
            notifications.observeDirect(panel_notifications::displaySmartPanelTip, note("tip")));
        observers.push_back(notifications.observeDirect(
            StageNotifications::conversationStageChanged, note("stage change")));
        observers.push_back(notifications.observeDirect(
            StageNotifications::objectionActionsGenerated, note("objection actions")));
        observers.push_back(
            notifications.observeDirect(conversationStageUpdate, note("stage update")));
    }

    ConversationSegment segment(const std::string& text, std::chrono::seconds ago,
                                std::optional<std::string> speaker = std::nullopt) {
        return {"id-" + std::to_string(nextId++), text, std::move(speaker),
                loop.clock().wallNow() - ago,     {},   std::nullopt};
    }
    // One opening question, then statements ending in a demo: a presentation the detector is
    // sure of with the stored demos below.
    std::vector<ConversationSegment> presentationCall() {
        return {segment("What challenges do you have?", 1000s, "You"),
                segment("Right, got it.", 800s, "Dana"), segment("Right, got it.", 600s, "Dana"),
                segment("Let me show you the demo", 30s, "You"),
                segment("This feature saves time", 20s, "You")};
    }
    void detectOnAWorker(StageParts& parts, const std::string& objection) {
        const auto call = presentationCall();
        auto done = pool.run([&] {
            parts.objections.detectObjections(objection, call);
            return parts.detector.detectStage("Here is the feature list", call).stage;
        });
        EXPECT_EQ(done.get(), S::presentation);
    }

    // A's call: the developer's stage pipeline on, Listen pressed, the memory's analysis hears
    // an objection and the stage, the detector reads the transcript and learns the call's words.
    void call(StageParts& parts) {
        parts.integration.enableStageAwareCoaching();
        parts.objectionActions.startObjectionIntegration();
        similar.stored.set(
            {segment("We showed the demo last week", 3600s), segment("The demo went well", 3000s)});
        recent.segments.set(presentationCall());
        detectOnAWorker(parts, "honestly that's too expensive for our budget");
        loop.runUntilIdle();
        parts.detector.processTranscript("What challenges do you have?");
        parts.detector.processTranscript("Let me show you the demo");
        loop.advance(300s);
        ASSERT_EQ(parts.objections.currentObjection.get()->type, ObjectionType::price);
        ASSERT_EQ(parts.objectionActions.recentObjections.get().size(), 1U);
        ASSERT_EQ(parts.detector.currentStage.get(), S::presentation);
        ASSERT_FALSE(parts.detector.stagePatterns().at(S::discovery).keywordPatterns.empty());
        ASSERT_TRUE(parts.transitions && parts.transitions->activeStageCoaching.get());
    }

    std::vector<std::string> takePosted() {
        return posted.write([](auto& all) { return std::exchange(all, {}); });
    }

    LogCapture log;
    ManualMainLoop loop;
    TaskPool pool{4};
    NotificationCenter notifications;
    // The freshly built engines' own bus: what they post at their build is not the old ones'.
    NotificationCenter freshBus;
    StoredSimilarSegments similar;
    RecentSegments recent;
    Guarded<std::vector<std::string>> posted;
    std::vector<ObserverToken> observers;
    int nextId = 0;
};

// Whatever of the call is still under way when the user leaves, the engines end as a fresh build
// of them is, nothing of the call is posted afterwards, and nothing of it is read again.
TEST_F(StageAccountEndTest, AfterTheUserLeavesTheEnginesAreAsFreshlyBuiltWhateverWasUnderWay) {
    struct Case {
        const char* name;
        // Leaves work of the call under way; may hand a gate that holds some of it.
        std::function<std::unique_ptr<WorkGate>(StageParts&)> leave;
    };
    const Case cases[] = {
        {"nothing under way", [](StageParts&) { return nullptr; }},
        {"a confident stage waiting out its quiet time",
         [this](StageParts& parts) {
             parts.detector.updateStage(S::closing, 0.9F);
             loop.advance(1s);
             return nullptr;
         }},
        {"an objection and a stage announced from a worker, not yet on the loop",
         [this](StageParts& parts) {
             detectOnAWorker(parts, "we do not have the budget, it is too expensive");
             return nullptr;
         }},
        {"transcript detections on the pool",
         [](StageParts& parts) {
             parts.detector.processTranscript("Let me show you the demo");
             parts.detector.processTranscript("This feature saves time");
             return nullptr;
         }},
        {"a learning run reading the call",
         [this](StageParts& parts) {
             auto gate = std::make_unique<WorkGate>();
             recent.holdNext = gate.get();
             loop.advance(300s);
             gate->waitForArrivals(1);
             EXPECT_TRUE(parts.detector.isLearningFromPatterns.get());
             return gate;
         }},
        {"a stage's coaching generated on the pool",
         [this](StageParts& parts) {
             auto gate = std::make_unique<WorkGate>();
             recent.holdNext = gate.get();
             parts.detector.updateStage(S::closing, 0.65F);
             gate->waitForArrivals(1);
             return gate;
         }},
        {"a transcript batch waiting out its quiet time",
         [this](StageParts&) {
             notifications.post(StageNotifications::transcriptBatchProcessed,
                                std::string("Let me show you the pricing"));
             loop.advance(1s);
             return nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto used = std::make_unique<StageParts>(loop, pool, notifications, similar, recent);
        call(*used);
        const auto gate = c.leave(*used);

        // The memory forgets the user before the engines hear of it, as in the app.
        recent.segments.set({});
        takePosted();
        used->endAccount();
        StageParts fresh(loop, pool, freshBus, similar, recent);
        fresh.integration.enableStageAwareCoaching();
        if (gate) gate->open();
        loop.advance(10s);

        EXPECT_EQ(used->state(), fresh.state());
        EXPECT_EQ(takePosted(), std::vector<std::string>{});
        // A new line alone in the transcript window is too little to ask the store about.
        const auto asked = similar.queries.get().size();
        used->detector.processTranscript("right");
        loop.runUntilIdle();
        EXPECT_EQ(similar.queries.get().size(), asked) << "the window kept the call's words";
        used.reset();
        loop.runUntilIdle();
    }
}

// The engines hear the next user's call as they heard the first. The developer's switch of the
// stage pipeline belongs to the run, not to the user: it stays on.
TEST_F(StageAccountEndTest, TheNextUsersCallIsHeardAsTheFirstWas) {
    StageParts parts(loop, pool, notifications, similar, recent);
    call(parts);
    recent.segments.set({});
    parts.endAccount();
    const int before = parts.integration.integrationMetrics().stageDetectionRequests;
    notifications.post(StageNotifications::transcriptBatchProcessed,
                       std::string("what challenges do you have"));
    loop.advance(3s);
    EXPECT_TRUE(parts.integration.isStageDetectionActive.get());
    EXPECT_EQ(parts.integration.integrationMetrics().stageDetectionRequests, before + 1);

    // And the engines hear the next call as they heard the first.
    parts.objectionActions.startObjectionIntegration();
    parts.objections.detectObjections("that's too expensive for our budget", {});
    loop.runUntilIdle();
    EXPECT_EQ(parts.objections.currentObjection.get()->type, ObjectionType::price);
    EXPECT_EQ(parts.objectionActions.recentObjections.get().size(), 1U);
    parts.detector.updateStage(S::closing, 0.9F);
    loop.advance(2s);
    EXPECT_FALSE(parts.coaching.currentStageCoaching.get().empty());
    EXPECT_EQ(parts.transitions->activeStageCoaching.get()->stage, S::closing);
}

}  // namespace
}  // namespace velko::test
