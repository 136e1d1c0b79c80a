/*
 * Tests the orchestrator that combines topic extraction, stage detection, objection detection and
 * screen insights into one result with a weighted confidence. It also announces stage changes
 * through the notification center and caches each pass in the context cache. A recording timing
 * object captures start and end events, an observer on the manual loop collects stage updates, and
 * the fake engines supply scripted answers. Expected confidences are written as sums of weighted
 * parts so that each component can be traced.
 */
#include <gtest/gtest.h>

#include "insight/InsightNotifications.h"
#include "memory/analysis/IntelligenceOrchestrator.h"
#include "memory/analysis/OrchestrationWeights.h"
#include "platform/ManualMainLoop.h"
#include "platform/text/NumberText.h"
#include "support/FakeEngines.h"
#include "support/LogCapture.h"
#include "support/TopicRecords.h"

namespace velko {
namespace {

using S = ConversationStage;

class RecordingTiming final : public PipelineTiming {
public:
    // Each event is recorded as "start" or "end", then the stage name, a dash and the id.
    void startTiming(std::string_view stage, const std::string& id) override {
        events.write([&](auto& e) { e.push_back("start " + std::string(stage) + "-" + id); });
    }
    void endTiming(std::string_view stage, const std::string& id) override {
        events.write([&](auto& e) { e.push_back("end " + std::string(stage) + "-" + id); });
    }
    Guarded<std::vector<std::string>> events;
};

// A segment with an empty id, a fixed speaker and a default time.
ConversationSegment segment(std::string text) {
    return ConversationSegment{"", std::move(text), "Dana", {}, {}, {}};
}

DetectedObjection objection(ObjectionType type, float confidence, std::string trigger) {
    DetectedObjection detected;
    detected.type = type;
    detected.confidence = confidence;
    detected.triggerText = std::move(trigger);
    return detected;
}

class IntelligenceOrchestratorTest : public testing::Test {
protected:
    // Starts the cache's session so that orchestration passes have a session to be stored under.
    IntelligenceOrchestratorTest() { cache.sessionDidStart(scope); }

    // Updates are delivered on the loop, so it is drained before the list is read.
    std::vector<StageUpdate> stageUpdates() {
        loop.runUntilIdle();
        return received;
    }

    ManualMainLoop loop;
    test::LogCapture log;
    NotificationCenter center;
    test::FakeEngines fakes;
    AnalysisEngines engines = fakes.engines();
    ContextCacheManager cache{loop, center};
    RecordingTiming timing;
    IntelligenceOrchestrator orchestrator{engines, cache, timing, center, loop.clock()};
    CacheScope scope{"user-42", "SESSION-1"};
    std::vector<StageUpdate> received;
    // Declared after center and loop, which it uses; the token is held for the fixture's lifetime.
    ObserverToken observer =
        center.observe(conversationStageUpdate, loop,
                       [this](const StageUpdate& update) { received.push_back(update); });
};

TEST_F(IntelligenceOrchestratorTest, NothingFoundGivesTheNeutralConfidenceAndNoStageUpdate) {
    const auto result = orchestrator.orchestrateIntelligence("", {});
    // 0.105 is 0.35 times the default stage confidence of 0.3.
    EXPECT_FLOAT_EQ(result.confidence, 0.48F);  // 0.125 + 0.105 + 0.25 + 0
    EXPECT_EQ(result.stage, S::discovery);
    EXPECT_TRUE(result.topics.empty());
    EXPECT_TRUE(result.objections.empty());
    EXPECT_FALSE(result.screenContext);
    EXPECT_TRUE(stageUpdates().empty());

    const auto events = timing.events.get();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].starts_with("start fastFeedback-"));
    // The end event carries the same stage name and id as the start, matched by dropping the
    // "start" prefix.
    EXPECT_EQ(events[1], "end" + events[0].substr(5));
    EXPECT_TRUE(log.contains("🎯 [ORCHESTRATION] Completed in 0.000s"));
    EXPECT_TRUE(log.contains("   - Stage: discovery (confidence: 0.30)"));
    EXPECT_TRUE(log.contains("   - Overall confidence: 0.48"));
    EXPECT_FALSE(log.contains("exceeded 500ms"));
}

// Price-related topics during a detected presentation turn the stage into objection handling; the
// update still carries the detector's 0.7 confidence and context.
TEST_F(IntelligenceOrchestratorTest, PricingTopicsInAPresentationAnnounceObjectionHandling) {
    fakes.extraction.set({{test::topicRecord("price negotiation", 0.5F, "business"),
                           test::topicRecord("budget review", 0.3F, "business")},
                          {test::entityRecord("Acme", EntityType::organization, 0.9F)},
                          0.8F});
    fakes.stage.set({S::presentation, 0.7F, "demo language", {}, {}});
    const auto result = orchestrator.orchestrateIntelligence("text", {segment("text")});

    EXPECT_EQ(result.stage, S::objectionHandling);
    EXPECT_EQ(result.topics.at(0).topic, "price negotiation");
    EXPECT_EQ(result.entities.at(0).text, "Acme");
    // The topic part here is 0.225, against 0.125 when nothing was found, and the stage part is
    // 0.35 times 0.7.
    EXPECT_FLOAT_EQ(result.confidence, 0.225F + 0.35F * 0.7F + 0.25F);
    const auto updates = stageUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].stage, S::objectionHandling);
    EXPECT_FLOAT_EQ(updates[0].confidence, 0.7F);
    EXPECT_EQ(updates[0].context, "demo language");
}

// With a previous context already at closing, detecting closing again sends nothing; without one,
// the same detection counts as a change.
TEST_F(IntelligenceOrchestratorTest, ThePreviousStageDecidesWhetherAChangeIsAnnounced) {
    fakes.stage.set({S::closing, 0.6F, "", {}, {}});
    EnhancedSummaryContext previous;
    previous.conversationStage = S::closing;
    orchestrator.orchestrateIntelligence("text", {}, previous);
    EXPECT_TRUE(stageUpdates().empty());
    orchestrator.orchestrateIntelligence("text", {});
    EXPECT_EQ(stageUpdates().size(), 1u);
}

// Trust at 0.5 is weighted to 0.6 and price at 0.9 to 1.0, and ranking by the weighted figure puts
// price first even though it was detected second.
TEST_F(IntelligenceOrchestratorTest, ObjectionsAreWeightedRankedAndAnswered) {
    fakes.extraction.set({{test::topicRecord("Pricing", 0.4F, "business")}, {}, 0.5F});
    fakes.stage.set({S::objectionHandling, 0.5F, "", {}, {}});
    fakes.objections.set({objection(ObjectionType::trust, 0.5F, "who are you"),
                          objection(ObjectionType::price, 0.9F, "pricing is steep")});
    const auto result = orchestrator.orchestrateIntelligence("text", {});

    ASSERT_EQ(result.objections.size(), 2u);
    EXPECT_EQ(result.objections[0].type, ObjectionType::price);
    EXPECT_FLOAT_EQ(result.objections[0].confidence, 1.0F);
    EXPECT_FLOAT_EQ(result.objections[1].confidence, 0.6F);
    // The responses keep the detection order.
    ASSERT_EQ(result.contextualResponses.size(), 2u);
    EXPECT_EQ(result.contextualResponses[0].suggestedResponse, "Address the trust concern");
    EXPECT_EQ(result.contextualResponses[1].suggestedResponse, "Address the price concern");
    EXPECT_FLOAT_EQ(result.contextualResponses[1].confidence, 1.0F);
    // Objection confidence: the mean stage relevance (1.0 and 0.5).
    EXPECT_FLOAT_EQ(result.confidence, 0.225F + 0.35F * 0.5F + 0.25F * 0.75F);
}

TEST_F(IntelligenceOrchestratorTest, ScreenInsightsAreWeightedAndThresholded) {
    fakes.extraction.set({{test::topicRecord("pricing", 0.5F, "business"),
                           test::topicRecord("legal", 0.3F, "process")},
                          {},
                          0.5F});
    fakes.stage.set({S::introduction, 0.3F, "", {}, {}});  // every insight fits it
    fakes.screenContext.set(test::screenShowing("Pricing tiers on slide 3"));
    fakes.insights.set(
        {{InsightType::contextualOpportunity, "Pricing table visible", 0.45, "", "", ""},
         {InsightType::contextualOpportunity, "A chart", 0.35, "", "", ""},
         {InsightType::contextualOpportunity, "Ask about legal review", 0.3, "", "", ""}});
    const auto result = orchestrator.orchestrateIntelligence("text", {});

    // The screen's text reaches the insight engine exactly once.
    EXPECT_EQ(fakes.screenTexts.get(),
              (std::vector<std::optional<std::string>>{"Pricing tiers on slide 3"}));
    // Of 0.45, 0.35 and 0.3, the two whose descriptions share a word with an extracted topic each
    // gain 0.35, and the chart does not appear in the result.
    ASSERT_EQ(result.multiModalInsights.size(), 2u);
    EXPECT_EQ(result.multiModalInsights[0].description, "Pricing table visible");
    EXPECT_DOUBLE_EQ(result.multiModalInsights[0].confidence, 0.8);
    EXPECT_EQ(result.multiModalInsights[1].description, "Ask about legal review");
    EXPECT_DOUBLE_EQ(result.multiModalInsights[1].confidence, 0.65);
    EXPECT_EQ(result.screenContext->screenContent.text, "Pricing tiers on slide 3");
    // Screen relevance 0.4 + 0.5 / 2.
    EXPECT_FLOAT_EQ(result.confidence, 0.225F + 0.35F * 0.3F + 0.25F + 0.15F * 0.65F);
}

// With extraction throwing there are no topics to correct the presentation stage, and the pass
// still completes with the no-topic confidence.
TEST_F(IntelligenceOrchestratorTest, AFailedExtractionLeavesTheStageUncorrected) {
    fakes.extractionFails = true;
    fakes.stage.set({S::presentation, 0.3F, "", {}, {}});
    const auto result = orchestrator.orchestrateIntelligence("text", {});
    EXPECT_TRUE(result.topics.empty());
    EXPECT_EQ(result.stage, S::presentation);
    EXPECT_FLOAT_EQ(result.confidence, 0.125F + 0.105F + 0.25F);
}

// The cache key comes from the combined text and the segment count. The entry holds one metadata
// segment, a summary line with stage, topic count and confidence, the first three of the four
// topics as key topics, and a TTL of 1800.
TEST_F(IntelligenceOrchestratorTest, EveryPassIsCachedUnderItsKeyInItsSession) {
    fakes.extraction.set(
        {{test::topicRecord("pricing", 0.5F, "business"), test::topicRecord("legal", 0.4F),
          test::topicRecord("security", 0.3F), test::topicRecord("hiring", 0.2F)},
         {},
         0.5F});
    const std::vector segments{segment("we need a quote"), segment("by Friday")};
    const auto result = orchestrator.orchestrateIntelligence("we need a quote by Friday", segments);
    const auto entry =
        cache.cachedConversationContext(orchestrationCacheKey("we need a quote by Friday", 2));
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->segments.size(), 1u);
    EXPECT_EQ(entry->segments[0].text, "orchestration_metadata");
    EXPECT_EQ(entry->segments[0].speaker, "system");
    EXPECT_EQ(entry->segments[0].metadata.at("source"), "context_store");
    EXPECT_EQ(entry->analysis.summary, "Stage: discovery, Topics: 4, Confidence: " +
                                           NumberText::shortest(result.confidence));
    // The overall confidence is stored in the sentiment field.
    EXPECT_FLOAT_EQ(entry->analysis.sentiment, result.confidence);
    EXPECT_EQ(entry->analysis.keyTopics,
              (std::vector<std::string>{"pricing", "legal", "security"}));
    EXPECT_EQ(std::any_cast<int64_t>(entry->metadata.at("topics_count")), 4);
    EXPECT_EQ(std::any_cast<std::string>(entry->metadata.at("cache_type")), "orchestration");
    EXPECT_DOUBLE_EQ(entry->ttl, 1800);
}

// The hook starts a new session mid-pass, so the pass's result is not stored: the key is absent
// and the new session's cache stays empty.
TEST_F(IntelligenceOrchestratorTest, APassThatOutlivesItsSessionLeavesNothingInTheNextOne) {
    // The session ends while the stage engine is still working on the old conversation.
    fakes.duringStageDetection = [this] { cache.sessionDidStart({"user-42", "SESSION-2"}); };
    orchestrator.orchestrateIntelligence("old talk", {});
    EXPECT_FALSE(cache.cachedConversationContext(orchestrationCacheKey("old talk", 0)));
    loop.runUntilIdle();
    // Draining the loop first lets any posted write run before the size is checked.
    EXPECT_EQ(*cache.cacheSize(), 0);
}

}  // namespace
}  // namespace velko
