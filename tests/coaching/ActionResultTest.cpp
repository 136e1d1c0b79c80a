/*
 * Checks how a clicked action, its strategy, the gathered segments and an intelligence context
 * become an action result, and how run times, cache hits and errors are tallied. Each result test
 * calls buildActionResult with the fixed time kNow. It then reads back the mapping, the arranged
 * segments, the summary, the confidence and the response. The confidence and sorting helpers are
 * also checked on their own. The metrics tests pass one ActionPerformanceMetrics value through
 * setupPerformanceMonitoring, recordActionMetrics and recordActionError in turn, and compare the
 * log lines that LogCapture records.
 */
#include <gtest/gtest.h>

#include "ResolutionFakes.h"
#include "coaching/ActionPerformanceMetrics.h"
#include "coaching/ActionResultBuilder.h"
#include "platform/VirtualClock.h"
#include "support/LogCapture.h"

namespace velko::coaching::result_test {
namespace {

using namespace std::chrono_literals;
using resolution_test::action;
using resolution_test::spoken;
using Strategy = ActionResolutionStrategy;

// Every build is handed this fixed time as now, and segment times are set relative to it, so time
// spans and execution timestamps come out exact.
const WallTime kNow = VirtualClock::defaultWallStart() + 1h;

// Reduces segments to their texts so whole lists, and their order, can be compared with one
// EXPECT_EQ.
std::vector<std::string> textsOf(const Segments& segments) {
    std::vector<std::string> texts;
    for (const auto& segment : segments) texts.push_back(segment.text);
    return texts;
}

// Segments "s0" … from oldest to newest, one a minute, the last one spoken a minute ago.
Segments minuteApart(int count) {
    Segments segments;
    for (int i = 0; i < count; ++i) {
        // Even indexes speak as Ann and odd ones as Ben; segment i lies count - i minutes before
        // kNow, so with count 8 the first segment is eight minutes old.
        segments.push_back(spoken("s" + std::to_string(i), i % 2 ? "Ben" : "Ann",
                                  kNow - std::chrono::minutes(count - i)));
    }
    return segments;
}

// Builds a context with one objection, two weighted topics, a personalization context and one
// multimodal insight; tests use it as the full-intelligence case, and its topic names show up in
// the mapping's entities.
EnhancedActionContext everything() {
    EnhancedActionContext context;
    context.objections.resize(1);
    context.topics = {{"pricing", 9}, {"support", 4}};
    context.personalizationContext = PersonalizationContext{};
    context.multiModalInsights.resize(1);
    return context;
}

TEST(ActionResultTest, ClickedActionResultArrangesTheSegments) {
    // The segments are out of time order and one has no speaker, so list order, time order and the
    // Unknown bucket can each be told apart.
    const Segments segments{spoken("Can we see a demo of the pricing page?", "Ann", kNow - 90s),
                            spoken("Supporting three offices is a must", std::nullopt, kNow - 80s),
                            spoken("Sounds good", "Ben", kNow - 120s),
                            spoken("And the price again?", "Ann", kNow - 10s)};
    const auto clicked = action("Ask about their budget");
    const auto result = buildActionResult(clicked, Strategy::automatic, segments, everything(),
                                          "Find out their range.", false, kNow);
    const ActionContext& context = result.context;

    EXPECT_EQ(result.action, clicked);
    EXPECT_EQ(context.mapping.searchStrategy, SearchStrategy::intentFocused);
    EXPECT_EQ(result.executionMetadata.contextSource, ContextSource{});
    // The mapping holds a single primary query: the clicked action's own text at weight 1.0.
    EXPECT_EQ(context.mapping.contextQueries,
              (std::vector<ContextQuery>{{clicked.text, ContextQuery::QueryType::primary, 1.0f}}));
    EXPECT_EQ(context.mapping.timeScope, (TimeScope{TimeScope::Kind::recent, 30}));
    EXPECT_EQ(context.mapping.relevanceWeights, (RelevanceWeights{0.8f, 0.9f, 0.7f, 0.8f}));
    // Participants come from the speakers, leaving out the unlabelled segment, and topics come
    // from the context's topic names.
    EXPECT_EQ(context.mapping.entities,
              (ActionEntities{{"Ann", "Ben"}, {"pricing", "support"}, {}, {}}));

    // relevantSegments keeps the input order untouched, unlike temporalFlow below.
    EXPECT_EQ(textsOf(context.relevantSegments), textsOf(segments));
    // Three buckets: Ann, Ben, and Unknown for the segment with no speaker.
    EXPECT_EQ(context.participantContributions.size(), 3u);
    EXPECT_EQ(textsOf(context.participantContributions.at("Ann")),
              (std::vector<std::string>{"Can we see a demo of the pricing page?",
                                        "And the price again?"}));
    EXPECT_EQ(textsOf(context.participantContributions.at("Unknown")),
              (std::vector<std::string>{"Supporting three offices is a must"}));
    // The first keyword of the fixed list wins, found anywhere in the lower-cased text.
    EXPECT_EQ(textsOf(context.topicDiscussions.at("pricing")),
              (std::vector<std::string>{"Can we see a demo of the pricing page?"}));
    // The lower-cased text of the Supporting line contains support, so it lands there; price is
    // not pricing, so the last question falls to General.
    EXPECT_EQ(textsOf(context.topicDiscussions.at("support")),
              (std::vector<std::string>{"Supporting three offices is a must"}));
    EXPECT_EQ(textsOf(context.topicDiscussions.at("General")),
              (std::vector<std::string>{"Sounds good", "And the price again?"}));
    EXPECT_FALSE(context.topicDiscussions.contains("demo"));
    // Sorted by timestamp: 120, 90, 80 and 10 seconds before now.
    EXPECT_EQ(
        textsOf(context.temporalFlow),
        (std::vector<std::string>{"Sounds good", "Can we see a demo of the pricing page?",
                                  "Supporting three offices is a must", "And the price again?"}));

    const ContextSummary& summary = context.contextSummary;
    EXPECT_EQ(summary.totalSegments, 4);
    EXPECT_EQ(summary.participantCount, 2) << "a segment without a speaker names nobody";
    EXPECT_EQ(summary.topicCount, 2);
    EXPECT_EQ(summary.mostActiveParticipant, "Ann");
    EXPECT_EQ(summary.mostDiscussedTopic, "pricing");
    // 90 seconds is kNow minus the time of the list's first segment, kNow - 90s, not the span from
    // the oldest segment to the newest.
    EXPECT_DOUBLE_EQ(summary.timeSpan, 90.0) << "from the first segment of the list";
    // With fewer than five segments every text is a key moment, in list order.
    EXPECT_EQ(summary.keyMoments, textsOf(segments));

    // 4 segments give 0.5 + 4 × 0.02 = 0.58 and the full context adds 0.4, so 0.98 under the rule
    // the confidence cases below fit.
    EXPECT_NEAR(context.confidence, 0.98f, 1e-6);
    EXPECT_EQ(result.executionMetadata.segmentCount, 4);
    EXPECT_FLOAT_EQ(result.executionMetadata.confidence, context.confidence);
    EXPECT_EQ(result.executionMetadata.executionTime, kNow);
}

TEST(ActionResultTest, ResponseIsThePipelinesOwnWithTheAnswerText) {
    // Two identical builds with no segments and no context, so the id can be shown fresh per call
    // while everything else matches.
    const auto first = buildActionResult(action("Define ROI"), Strategy::automatic, {}, {},
                                         "Return on investment.", false, kNow);
    const auto second = buildActionResult(action("Define ROI"), Strategy::automatic, {}, {},
                                          "Return on investment.", false, kNow);
    EXPECT_EQ(first.response.content, "Return on investment.");
    EXPECT_EQ(first.response.model, "unified-pipeline");
    EXPECT_EQ(first.response.usage.promptTokens, 0);
    EXPECT_EQ(first.response.usage.completionTokens, 0);
    EXPECT_EQ(first.response.usage.totalTokens, 0);
    EXPECT_TRUE(first.response.insights.empty());
    EXPECT_EQ(first.response.timestamp, kNow);
    EXPECT_TRUE(Uuid::isValid(first.response.id));
    // Same inputs, different ids: each build draws a new UUID.
    EXPECT_NE(first.response.id, second.response.id);
}

TEST(ActionResultTest, NothingGatheredFallsBackToDefaults) {
    // Empty segments, an empty context and an empty answer.
    const auto result =
        buildActionResult(action("Define ROI"), Strategy::automatic, {}, {}, "", false, kNow);
    const ContextSummary& summary = result.context.contextSummary;
    EXPECT_EQ(summary.totalSegments, 0);
    EXPECT_EQ(summary.participantCount, 0);
    // With no speaker or topic at all, the summary names the same Unknown and General buckets used
    // for unlabelled and unmatched segments.
    EXPECT_EQ(summary.mostActiveParticipant, "Unknown");
    EXPECT_EQ(summary.mostDiscussedTopic, "General");
    EXPECT_EQ(summary.timeSpan, 0);
    EXPECT_TRUE(summary.keyMoments.empty());
    EXPECT_TRUE(result.context.participantContributions.empty());
    EXPECT_TRUE(result.context.topicDiscussions.empty());
    // The base confidence, with no segments and no intelligence.
    EXPECT_FLOAT_EQ(result.context.confidence, 0.5f);
}

TEST(ActionResultTest, KeyMomentsAreTheFirstFiveOfTheList) {
    // Eight segments a minute apart, the first one eight minutes before now.
    const auto result = buildActionResult(action("Define ROI"), Strategy::automatic, minuteApart(8),
                                          {}, "", false, kNow);
    EXPECT_EQ(result.context.contextSummary.keyMoments,
              (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4"}));
    // 8 minutes × 60 = 480 seconds from the list's first segment to kNow.
    EXPECT_DOUBLE_EQ(result.context.contextSummary.timeSpan, 480.0);
}

TEST(ActionResultTest, EachStrategyLabelsItsSearchAndSource) {
    using K = ContextSource::Kind;
    struct Case {
        Strategy strategy;
        SearchStrategy search;
        ContextSource source;
    };
    // Automatic and contextOptimized both map to intentFocused with a general source; the
    // participant source carries participant in its second field and the topic source the list
    // {topic} in its third.
    const std::vector<Case> cases{
        {Strategy::automatic, SearchStrategy::intentFocused, {K::general, "", {}}},
        {Strategy::contextOptimized, SearchStrategy::intentFocused, {K::general, "", {}}},
        {Strategy::participantFocused,
         SearchStrategy::participantFocused,
         {K::participantFocused, "participant", {}}},
        {Strategy::topicFocused, SearchStrategy::topicFocused, {K::topicFocused, "", {"topic"}}},
        {Strategy::conversationFlow,
         SearchStrategy::temporalFocused,
         {K::conversationFlow, "", {}}},
    };
    for (const auto& c : cases) {
        const auto result =
            buildActionResult(action("Define ROI"), c.strategy, {}, {}, "", false, kNow);
        // caseName labels a failure with the strategy it came from.
        EXPECT_EQ(result.context.mapping.searchStrategy, c.search) << caseName(c.strategy);
        EXPECT_EQ(result.executionMetadata.contextSource, c.source) << caseName(c.strategy);
    }
}

TEST(ActionResultTest, ConfidenceGrowsWithSegmentsAndIntelligence) {
    struct Case {
        std::size_t segments;
        bool everything;
        bool fast;
        float confidence;
    };
    // The cases fit 0.5 plus 0.02 a segment up to 15 segments, plus 0.4 for the full context,
    // capped at 1.0, then times 0.9 when fast: 20 plain fast segments give 0.8 × 0.9 = 0.72, and 0
    // full fast ones give 0.9 × 0.9 = 0.81.
    const std::vector<Case> cases{
        {0, false, false, 0.5f},  {5, false, false, 0.6f},  {15, false, false, 0.8f},
        {20, false, false, 0.8f}, {20, false, true, 0.72f}, {20, true, false, 1.0f},
        {20, true, true, 1.0f},   {0, true, true, 0.81f},
    };
    for (const auto& c : cases) {
        const auto context = c.everything ? everything() : EnhancedActionContext{};
        EXPECT_NEAR(calculateContextConfidence(c.segments, context, c.fast), c.confidence, 1e-6)
            << c.segments << " segments, everything " << c.everything << ", fast " << c.fast;
    }
}

TEST(ActionResultTest, SortingByTimeKeepsEqualTimesInOrder) {
    // first and second share a time, so a stable sort must keep them in list order.
    const Segments segments{spoken("late", "Ann", kNow), spoken("first", "Ann", kNow - 5s),
                            spoken("second", "Ben", kNow - 5s), spoken("early", "Ben", kNow - 9s)};
    EXPECT_EQ(textsOf(sortSegmentsByTimestamp(segments)),
              (std::vector<std::string>{"early", "first", "second", "late"}));
}

TEST(ActionPerformanceMetricsTest, RecordKeepsRatesAndExtremes) {
    test::LogCapture log;
    ActionPerformanceMetrics metrics = setupPerformanceMonitoring();
    // Monitoring starts from default-built metrics and logs a start line.
    EXPECT_EQ(metrics, ActionPerformanceMetrics{});
    EXPECT_TRUE(log.contains("📊 [ACTION PIPELINE] Performance monitoring initialized"));

    // One run of 2.5 s sets min, max and average alike; the log prints the average to two decimals
    // and the cache rate to one.
    metrics = recordActionMetrics(metrics, 2.5, false);
    EXPECT_EQ(metrics.totalActions, 1);
    EXPECT_DOUBLE_EQ(metrics.minExecutionTime, 2.5);
    EXPECT_DOUBLE_EQ(metrics.maxExecutionTime, 2.5);
    EXPECT_DOUBLE_EQ(metrics.averageExecutionTime, 2.5);
    EXPECT_EQ(log.lines().back(), "📊 [ACTION PIPELINE] Metrics - Avg: 2.50s, Cache Rate: 0.0%");

    metrics = recordActionMetrics(metrics, 0.5, true);
    metrics = recordActionMetrics(metrics, 6.0, false);
    metrics = recordActionMetrics(metrics, 1.0, true);
    // Runs of 2.5, 0.5, 6.0 and 1.0 s total 10.0 over four actions, an average of 2.50 s, and two
    // cache hits of four give 50.0%.
    EXPECT_EQ(metrics.cacheHits, 2);
    EXPECT_DOUBLE_EQ(metrics.minExecutionTime, 0.5);
    EXPECT_DOUBLE_EQ(metrics.maxExecutionTime, 6.0);
    EXPECT_DOUBLE_EQ(metrics.totalExecutionTime, 10.0);
    EXPECT_EQ(log.lines().back(), "📊 [ACTION PIPELINE] Metrics - Avg: 2.50s, Cache Rate: 50.0%");
}

TEST(ActionPerformanceMetricsTest, ErrorRateRelatesFailuresToFinishedResolutions) {
    test::LogCapture log;
    ActionPerformanceMetrics metrics;
    // An error on fresh metrics logs 0.0% rather than dividing by zero finished actions.
    metrics = recordActionError(metrics);
    EXPECT_EQ(log.lines().back(), "❌ [ACTION PIPELINE] Error rate: 0.0%");
    metrics = {};
    metrics = recordActionMetrics(metrics, 1, false);
    metrics = recordActionMetrics(metrics, 1, false);
    // Errors don't add to totalActions, so three errors over two finished runs log 3 / 2 = 150.0%.
    for (int i = 0; i < 3; ++i) metrics = recordActionError(metrics);
    EXPECT_EQ(metrics.errorCount, 3);
    EXPECT_EQ(metrics.totalActions, 2);
    EXPECT_EQ(log.lines().back(), "❌ [ACTION PIPELINE] Error rate: 150.0%");
}

}  // namespace
}  // namespace velko::coaching::result_test
