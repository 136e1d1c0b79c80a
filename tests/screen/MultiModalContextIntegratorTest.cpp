/*
 * Drives MultiModalContextIntegrator with a test environment (a manually run loop, a worker pool,
 * a log and notifications), a scripted text recognizer and a shared context cache. The fixture
 * publishes captures through a Published value, much as the capture manager does. It then waits
 * for the integrator's background work and drains the loop before checking published insights and
 * suggestions. The tests cover one recognition per capture reused by later requests, a freshness
 * window for captured text, skipping a request while an integration runs, handing screen insights
 * to IntelligenceOrchestrator, clearing state while a recognition is held open, failed recognition
 * and the metrics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "memory/analysis/IntelligenceOrchestrator.h"
#include "platform/screen/TestTextRecognizer.h"
#include "screen/BitmapScreenImage.h"
#include "screen/MultiModalContextIntegrator.h"
#include "support/TestEnvironment.h"
#include "support/WorkGate.h"

namespace velko::screen {
namespace {

using namespace std::chrono_literals;

class MultiModalContextIntegratorTest : public ::testing::Test {
protected:
    MultiModalContextIntegratorTest() {
        // The blank "  " line is dropped and the others are joined with single spaces, while the
        // double space inside the first line is kept, as the expected texts below show.
        recognizer.setLines({"Renewal pricing  for 40 seats", "  ", "Discount ends Friday"});
    }

    // Timestamps the segment `ago` before the loop's wall clock, so the age window can be tested
    // without waiting.
    ConversationSegment said(std::string text, Duration ago, std::string speaker = "Dana") {
        ConversationSegment segment;
        segment.text = std::move(text);
        segment.speaker = std::move(speaker);
        segment.timestamp = env.loop.clock().wallNow() - ago;
        return segment;
    }

    ScreenData capture() {
        return ScreenData(std::make_shared<BitmapScreenImage>(ScreenBitmap(8, 8)),
                          env.loop.clock().wallNow(), ScreenRect{0, 0, 8, 8});
    }

    // Publishes a capture as the capture manager does and lets its integration finish.
    void show(const ScreenData& screen) {
        latest.set(screen);
        settle();
    }

    // Waits for the integrator's background work first and only then drains the loop, so loop
    // tasks queued by that work have run before any check.
    void settle() {
        integrator.waitUntilIdle();
        env.loop.runUntilIdle();
    }

    test::TestEnvironment env;
    TestTextRecognizer recognizer;
    // The integrator is declared last because C++ initialises members in declaration order and it
    // refers to env, recognizer and cache.
    ContextCacheManager cache{env.loop, env.notifications};
    std::vector<ConversationSegment> conversation;
    Published<std::optional<ScreenData>> latest{std::nullopt, env.loop};
    Published<std::vector<std::string>> topics{{}, env.loop};
    MultiModalContextIntegrator integrator{{env.loop, env.pool, recognizer, cache,
                                            PipelineTiming::none(),
                                            [this] { return conversation; }}};
};

TEST_F(MultiModalContextIntegratorTest, ACaptureIsReadOnceAndLinkedToTheLastHalfMinute) {
    integrator.setupIntegration(latest, topics);
    settle();
    EXPECT_TRUE(env.log.contains("🔗 [MULTIMODAL] Integration setup complete"));
    // `latest` starts empty, so the first integration finds nothing to read.
    EXPECT_TRUE(env.log.contains("⚠️ [MULTIMODAL] No screen content available"));

    // The 45 s old segment falls outside the half-minute window; the other two are inside it.
    conversation = {said("renewal pricing seats from last week", 45s),
                    said("so the renewal pricing for seats is fine", 10s),
                    said("and the discount", 5s, "You")};
    show(capture());
    EXPECT_EQ(recognizer.callCount(), 1);
    EXPECT_TRUE(env.log.contains("✅ [MULTIMODAL] Integration completed in "));

    // The memory's request finds the capture read already: no second recognition, but the
    // analysis is fresh and still serves it.
    const auto context = integrator.integrateMultiModalContext();
    EXPECT_EQ(recognizer.callCount(), 1);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->screenContent.text, "Renewal pricing  for 40 seats Discount ends Friday");
    EXPECT_EQ(context->screenContent.contentType, ScreenContentType::application);
    EXPECT_DOUBLE_EQ(context->screenContent.confidence, 1.0);
    // The insight words come from the second segment, which shares "renewal", "pricing", "for" and
    // "seats" with the screen text (sorted). "and the discount" shares only "discount", one short
    // of a link.
    ASSERT_EQ(context->conversationContext.size(), 2u);  // the 45 s old segment is out
    ASSERT_EQ(context->screenConversationLinks.size(), 1u);
    EXPECT_EQ(context->screenConversationLinks[0].conversationSegment.text,
              "so the renewal pricing for seats is fine");
    ASSERT_EQ(context->actionableInsights.size(), 1u);
    EXPECT_EQ(context->actionableInsights[0].description,
              "Screen content relates to conversation about: for, pricing, renewal, seats");

    // Insights and suggestions are published through the loop, so it must be drained before they
    // are read.
    settle();
    ASSERT_EQ(integrator.contextualInsights().get().size(), 1u);
    EXPECT_EQ(integrator.contextualInsights().get()[0].message,
              context->actionableInsights[0].description);
    ASSERT_EQ(integrator.multiModalSuggestions().get().size(), 1u);
    EXPECT_EQ(integrator.multiModalSuggestions().get()[0].text,
              "Reference the pricing information on screen with Dana");
}

TEST_F(MultiModalContextIntegratorTest, TheLatestCaptureCarriesItsTextOnlyWhileFresh) {
    integrator.setupIntegration(latest, topics);
    const ScreenData screen = capture();
    show(screen);
    auto seen = integrator.latestScreenData();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->screenHash(), screen.screenHash());
    EXPECT_EQ(seen->extractedText, "Renewal pricing  for 40 seats Discount ends Friday");

    // 31 s is past the half-minute window: the capture is still returned but without its text, and
    // no request re-reads it.
    env.loop.advance(31s);
    EXPECT_FALSE(integrator.latestScreenData()->extractedText);
    EXPECT_FALSE(integrator.integrateMultiModalContext());
    EXPECT_TRUE(env.log.contains("⚠️ [MULTIMODAL] No screen content available"));
    EXPECT_EQ(recognizer.callCount(), 1);
}

TEST_F(MultiModalContextIntegratorTest, ASecondIntegrationWhileOneRunsIsSkipped) {
    std::promise<void> entered;
    std::promise<void> release;
    // Signals when recognition starts, then holds it until `release`, so a second request can be
    // made while the first is still running.
    struct Blocking final : TextRecognizer {
        std::promise<void>* entered;
        std::shared_future<void> release;
        std::vector<std::string> recognizeLines(const ScreenBitmap&) override {
            entered->set_value();
            release.wait();
            return {"slide"};
        }
    } blocking;
    blocking.entered = &entered;
    blocking.release = release.get_future().share();
    MultiModalContextIntegrator slow{{env.loop, env.pool, blocking, cache, PipelineTiming::none(),
                                      [this] { return conversation; }}};
    slow.setupIntegration(latest, topics);
    slow.waitUntilIdle();  // the integration the topics start at once
    latest.set(capture());
    // Waits until the recognition is inside the recognizer, so the next request is sure to overlap
    // it.
    entered.get_future().wait();

    // The overlapping request returns no context rather than waiting.
    EXPECT_FALSE(slow.integrateMultiModalContext());
    EXPECT_TRUE(env.log.contains("⚠️ [MULTIMODAL] Integration already in progress - skipping"));
    release.set_value();
    slow.waitUntilIdle();
    const auto context = slow.integrateMultiModalContext();
    ASSERT_TRUE(context);
    // The single recognized line "slide" classifies the screen as a presentation.
    EXPECT_EQ(context->screenContent.contentType, ScreenContentType::presentation);
}

// The memory's analysis asks after the integrator's own trigger has read the capture: the
// orchestration still gets the screen and its insight.
TEST_F(MultiModalContextIntegratorTest, TheMemorysAnalysisGetsTheInsightOfACaptureReadBefore) {
    // Every engine is neutral except the screen slot, which is this fixture's integrator.
    AnalysisEngines engines = AnalysisEngines::neutral();
    AnalysisEngines withScreen{engines.topics,  engines.evolution,      engines.topicCoaching,
                               engines.stages,  engines.objections,     integrator,
                               engines.actions, engines.personalization};
    IntelligenceOrchestrator orchestrator(withScreen, cache, PipelineTiming::none(),
                                          env.notifications, env.loop.clock());
    integrator.setupIntegration(latest, topics);
    show(capture());
    ASSERT_EQ(recognizer.callCount(), 1);

    const auto result = orchestrator.integrateMultiModalContext(
        {said("we agreed the renewal pricing for seats", 20s)}, {}, StageResult{});
    ASSERT_TRUE(result.context);
    ASSERT_EQ(result.insights.size(), 1u);
    EXPECT_EQ(result.insights[0].description, "Screen content relates to current discussion");
    EXPECT_EQ(recognizer.callCount(), 1);
}

// What an integrator shows of the user's screen and words.
std::string shownState(MultiModalContextIntegrator& integrator) {
    const auto screen = integrator.latestScreenData();
    return std::string("screen ") + (screen ? screen->screenHash() : "none") + ", text " +
           (screen && screen->extractedText ? *screen->extractedText : "none") + ", " +
           std::to_string(integrator.contextualInsights().get().size()) + " insights, " +
           std::to_string(integrator.multiModalSuggestions().get().size()) + " suggestions";
}

// The user left: their screen, its text and the insights and suggestion that quote their words
// go, as a fresh integrator has none, also when an integration was reading their screen then.
TEST_F(MultiModalContextIntegratorTest, ClearingLeavesItAsFreshEvenWithAnIntegrationUnderWay) {
    // Reads as the test recogniser does; the first read after `holdNext` is set waits there.
    struct GatedRecognizer final : TextRecognizer {
        std::vector<std::string> recognizeLines(const ScreenBitmap&) override {
            // exchange(nullptr) takes the gate once, so later reads pass straight through.
            if (test::WorkGate* gate = holdNext.exchange(nullptr)) gate->pass();
            return {"Renewal pricing for 40 seats"};
        }
        std::atomic<test::WorkGate*> holdNext{nullptr};
    };
    // The same clearing is checked with no recognition running and with one held inside the
    // recognizer.
    for (const bool underWay : {false, true}) {
        SCOPED_TRACE(underWay ? "an integration under way" : "nothing under way");
        GatedRecognizer gated;
        MultiModalContextIntegrator used{{env.loop, env.pool, gated, cache, PipelineTiming::none(),
                                          [this] { return conversation; }}};
        used.setupIntegration(latest, topics);
        conversation = {said("so the renewal pricing for seats is fine", 10s)};
        latest.set(capture());
        used.waitUntilIdle();
        env.loop.runUntilIdle();
        // Precondition: there is an insight for the clear to remove.
        ASSERT_FALSE(used.contextualInsights().get().empty());
        test::WorkGate gate;
        if (underWay) {
            gated.holdNext = &gate;
            env.loop.advance(1s);  // a later capture is another screen
            latest.set(capture());
            // Waits until the held read has reached the gate, so the clear happens in the middle
            // of the recognition.
            gate.waitForArrivals(1);
        }

        // As the app ends the call: the memory and the capture manager forget first.
        conversation = {};
        latest.set(std::nullopt);
        used.clearConversationContext();
        // The gate opens only after the clear, so the held recognition finishes afterwards and
        // must not restore any cleared state.
        gate.open();
        used.waitUntilIdle();
        env.loop.runUntilIdle();

        // A new integrator on the same now-empty capture and conversation gives the reference
        // state.
        MultiModalContextIntegrator fresh{{env.loop, env.pool, gated, cache, PipelineTiming::none(),
                                           [this] { return conversation; }}};
        fresh.setupIntegration(latest, topics);
        fresh.waitUntilIdle();
        env.loop.runUntilIdle();
        EXPECT_EQ(shownState(used), shownState(fresh));
        EXPECT_FALSE(used.integrateMultiModalContext());
    }
}

TEST_F(MultiModalContextIntegratorTest, AFailedRecognitionReadsAsAnEmptyScreen) {
    // The recognizer will fail, yet the integration still yields a context that reads as an empty
    // screen.
    recognizer.failWith("the English text model could not be loaded");
    integrator.setupIntegration(latest, topics);
    conversation = {said("pricing", 2s)};
    show(capture());
    const auto context = integrator.integrateMultiModalContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->screenContent.text, "");
    // Empty text falls through every content rule to application.
    EXPECT_EQ(context->screenContent.contentType, ScreenContentType::application);
    EXPECT_TRUE(context->screenContent.keyElements.empty());
    EXPECT_DOUBLE_EQ(context->screenContent.confidence, 0.0);
    EXPECT_DOUBLE_EQ(context->relevanceScore, 0.0);
    EXPECT_TRUE(context->actionableInsights.empty());
}

TEST_F(MultiModalContextIntegratorTest, MetricsCountIntegrationsAndSuggestionRunsAndSlowOnes) {
    // The average is (1.0 + 3.0) / 2 = 2.0, and only the 3.0 run counts as slow.
    integrator.recordIntegrationMetrics(1.0);
    integrator.recordIntegrationMetrics(3.0);
    const auto metrics = integrator.integrationMetrics();
    EXPECT_EQ(metrics.totalIntegrations, 2);
    EXPECT_DOUBLE_EQ(metrics.averageExecutionTime, 2.0);
    EXPECT_EQ(metrics.slowIntegrations, 1);
}

}  // namespace
}  // namespace velko::screen
