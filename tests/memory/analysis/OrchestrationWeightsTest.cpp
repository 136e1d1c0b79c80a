/*
 * Tests the context weighting used in orchestration. It covers correcting a detected stage from
 * the topics, scaling objection confidence by stage and topic, the stage-relevance table, priority
 * ordering of objections, boosts for insights, screen relevance, and the cache key. The helpers
 * below fill only the fields the weighting reads, plus fixed markers ("keyword", "Mention it")
 * that let each test check that fields outside the weighting come through unchanged.
 */
#include <gtest/gtest.h>

#include "memory/analysis/OrchestrationWeights.h"
#include "support/FakeEngines.h"

namespace velko {
namespace {

using S = ConversationStage;
using O = ObjectionType;

// A topic with stable evolution and an empty last field, so that only its name and importance vary
// between cases.
TopicImportance topic(std::string name, float importance) {
    return {std::move(name), importance, TopicEvolution::stable, {}};
}

// The detection method is fixed to "keyword" so the test can check that weighting leaves it
// unchanged.
DetectedObjection weightedObjection(O type, float confidence, std::string trigger = "") {
    DetectedObjection detected;
    detected.type = type;
    detected.confidence = confidence;
    detected.triggerText = std::move(trigger);
    detected.detectionMethod = "keyword";
    return detected;
}

// A contextual-opportunity insight. Only the description and confidence vary; the suggested action
// is checked for being unchanged.
ActionableInsight insight(std::string description, double confidence) {
    return {InsightType::contextualOpportunity,
            std::move(description),
            confidence,
            "slide 3",
            "",
            "Mention it"};
}

// In these cases, pricing topics move presentation to objectionHandling at a combined weight of
// 0.8 (0.5 + 0.3, or 0.8 alone), but not with price 0.5 plus cost 0.2, and they never move
// closing. Three question topics out of four turn closing into discovery, while two out of four do
// not. A topic that is both pricing and a question meets the pricing rule first. With no topics
// the stage is kept.
TEST(OrchestrationWeights, StageIsCorrectedByPricingAndQuestionTopics) {
    struct Case {
        S detected;
        std::vector<TopicImportance> topics;
        S expected;
    };
    const std::vector<Case> cases{
        {S::presentation,
         {topic("Price negotiation", 0.5F), topic("budget review", 0.3F)},
         S::objectionHandling},
        {S::presentation, {topic("price", 0.5F), topic("cost", 0.2F)}, S::presentation},
        {S::closing, {topic("price", 0.5F), topic("budget", 0.3F)}, S::closing},
        {S::closing, {topic("a?", 1), topic("b?", 1), topic("c", 1), topic("d", 1)}, S::closing},
        {S::closing, {topic("a?", 1), topic("b?", 1), topic("c?", 1), topic("d", 1)}, S::discovery},
        // The pricing rule comes first.
        {S::presentation, {topic("price?", 0.8F)}, S::objectionHandling},
        {S::introduction, {}, S::introduction},
    };
    for (const auto& c : cases) {
        // The message names the case by its topic count and the stage's underlying number.
        EXPECT_EQ(adjustStageForTopics(c.detected, c.topics), c.expected)
            << c.topics.size() << " topics, detected " << static_cast<int>(c.detected);
    }
}

TEST(OrchestrationWeights, ObjectionConfidenceFollowsStageAndTopicsUpToOne) {
    const std::vector topics{topic("Pricing", 0.6F)};
    struct Case {
        S stage;
        float confidence;
        std::string trigger;
        float expected;
    };
    const std::vector<Case> cases{
        {S::objectionHandling, 0.9F, "the pricing is steep", 1.0F},  // 1.188 capped
        {S::objectionHandling, 0.5F, "too dear", 0.6F},
        {S::discovery, 0.5F, "PRICING again", 0.44F},
        {S::introduction, 0.5F, "", 0.4F},
        {S::presentation, 0.5F, "", 0.5F},
        {S::followUp, 0.5F, "", 0.5F},
    };
    for (const auto& c : cases) {
        const auto weighted = enhanceObjectionsWithContext(
            {weightedObjection(O::price, c.confidence, c.trigger)}, c.stage, topics);
        EXPECT_FLOAT_EQ(weighted.at(0).confidence, c.expected) << c.trigger;
        // Only the confidence changes; the detection method is kept.
        EXPECT_EQ(weighted.at(0).detectionMethod, "keyword");
    }
}

// Each pairing listed with a value above 0.5 is a case the table names. Every other pairing, such
// as price in closing, or competition, authority and concern in any stage, gives 0.5.
TEST(OrchestrationWeights, StageRelevanceTable) {
    const std::vector<std::tuple<O, S, float>> cases{
        {O::price, S::objectionHandling, 1.0F}, {O::price, S::closing, 0.5F},
        {O::timing, S::closing, 0.8F},          {O::timing, S::followUp, 0.8F},
        {O::timing, S::discovery, 0.5F},        {O::need, S::presentation, 0.85F},
        {O::need, S::objectionHandling, 0.85F}, {O::need, S::closing, 0.5F},
        {O::trust, S::introduction, 0.9F},      {O::trust, S::discovery, 0.9F},
        {O::trust, S::closing, 0.5F},           {O::competition, S::objectionHandling, 0.5F},
        {O::authority, S::closing, 0.5F},       {O::concern, S::introduction, 0.5F},
    };
    for (const auto& [type, stage, relevance] : cases) {
        EXPECT_FLOAT_EQ(objectionStageRelevance(type, stage), relevance)
            << caseName(type) << " in " << static_cast<int>(stage);
    }
}

// In closing, timing (relevance 0.8) outranks every concern (0.5) despite its 0.2 confidence. "the
// contract length" contains the topic "contract", so it beats concerns with higher confidence.
// 0.95 then comes before 0.9, and the two 0.9 entries keep their input order ("first" before
// "second"), which shows the sort is stable.
TEST(OrchestrationWeights, ObjectionsRankByStageThenTopicThenConfidenceAndStayStable) {
    const std::vector topics{topic("budget", 0.8F), topic("contract", 0.4F)};
    std::vector objections{
        weightedObjection(O::concern, 0.9F, "first"),
        weightedObjection(O::timing, 0.2F, "we are busy"),
        weightedObjection(O::concern, 0.3F, "the contract length"),
        weightedObjection(O::concern, 0.9F, "second"),
        weightedObjection(O::concern, 0.95F, "third"),
    };
    // Sorts the vector in place; the loop below reads the resulting order through the triggers.
    sortObjectionsByPriority(objections, S::closing, topics);
    std::vector<std::string> order;
    for (const auto& o : objections) order.push_back(o.triggerText);
    EXPECT_EQ(order, (std::vector<std::string>{"we are busy", "the contract length", "third",
                                               "first", "second"}));
}

// The expected values show a rise of 0.2 for "ask" in discovery and for "Confirm next steps" in
// closing, 0.2 in followUp even with no topic or stage word, none in objectionHandling, and a cap
// at 1.0 (0.9 goes to 1.0). A description naming two topics still gets the topic bonus only once.
TEST(OrchestrationWeights, InsightsGainForTopicsAndStageWords) {
    const std::vector topics{topic("pricing", 0.5F), topic("Security", 0.3F)};
    struct Case {
        S stage;
        std::string description;
        double confidence;
        double expected;
    };
    const std::vector<Case> cases{
        {S::introduction, "Pricing and security slide", 0.45, 0.8},  // topic bonus counted once
        {S::discovery, "Ask about the rollout", 0.5, 0.7},
        {S::presentation, "Highlight the pricing tier", 0.9, 1.0},
        {S::closing, "Confirm next steps", 0.1, 0.3},
        {S::objectionHandling, "A chart", 0.6, 0.6},
        {S::followUp, "A chart", 0.6, 0.8},
    };
    for (const auto& c : cases) {
        const auto weighted =
            enhanceInsightsWithContext({insight(c.description, c.confidence)}, topics, c.stage);
        EXPECT_DOUBLE_EQ(weighted.at(0).confidence, c.expected) << c.description;
        // Fields other than confidence come through unchanged.
        EXPECT_EQ(weighted.at(0).suggestedAction, "Mention it");
    }
}

// No screen gives 0. A screen naming no topic still gives 0.3, and topic names match regardless of
// case. The result is capped at 1.0, as the single 0.9 pricing topic shows.
TEST(OrchestrationWeights, ScreenRelevance) {
    const std::vector topics{topic("pricing", 0.5F), topic("security", 0.3F), topic("legal", 0.1F),
                             topic("hiring", 0.1F)};
    EXPECT_FLOAT_EQ(calculateScreenRelevance(std::nullopt, topics), 0.0F);
    EXPECT_FLOAT_EQ(calculateScreenRelevance(test::screenShowing("A chart"), topics), 0.3F);
    EXPECT_FLOAT_EQ(calculateScreenRelevance(test::screenShowing("PRICING and Security"), topics),
                    0.6F);
    EXPECT_FLOAT_EQ(
        calculateScreenRelevance(test::screenShowing("pricing"), {topic("pricing", 0.9F)}), 1.0F);
}

TEST(OrchestrationWeights, CacheKeyDependsOnTextAndCount) {
    // The key is "orchestration_", then something taken from the text, then "_" and the count.
    // Equal inputs give equal keys, and a one-letter change in the text or a different count
    // changes the key.
    const auto key = orchestrationCacheKey("we need a quote", 3);
    EXPECT_TRUE(key.starts_with("orchestration_"));
    EXPECT_TRUE(key.ends_with("_3"));
    EXPECT_EQ(key, orchestrationCacheKey("we need a quote", 3));
    EXPECT_NE(key, orchestrationCacheKey("we need a quote", 4));
    EXPECT_NE(key, orchestrationCacheKey("we need a quota", 3));
}

}  // namespace
}  // namespace velko
