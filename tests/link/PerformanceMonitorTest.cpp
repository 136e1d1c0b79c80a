/*
 * Tests for PipelinePerformanceMonitor on a virtual clock. They cover timing stages by key and the
 * sample window and its statistics. They also cover per-stage budgets and the warnings, tips,
 * error codes and memory notifications that depend on debug mode. Periodic reports and memory
 * checks start only after the first measurement, so tests record a sample and then advance the
 * loop to trigger them.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"

#include "link/LinkDoubles.h"
#include "link/LinkNotifications.h"
#include "link/PipelinePerformanceMonitor.h"
#include "support/TestEnvironment.h"

namespace velko {
namespace {

using namespace std::chrono_literals;

class MonitorTest : public ::testing::Test {
protected:
    // Filters the captured log to the lines containing fragment, keeping their order, so a test
    // can count repeats of one message.
    std::vector<std::string> linesWith(const std::string& fragment) const {
        std::vector<std::string> found;
        for (const auto& line : env.log.lines()) {
            if (line.find(fragment) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    test::TestEnvironment env;
    test::TipRecorder tips;
    ErrorManager errors{env.loop};
    uint64_t memoryBytes = 100ULL * 1024 * 1024;
    // The memory reader reads memoryBytes through this at each check, so a test may change the
    // value after construction and the next check sees it.
    PipelinePerformanceMonitor monitor{{env.loop, env.defaults, tips, errors, env.notifications,
                                        [this] { return std::optional(memoryBytes); }}};
};

TEST_F(MonitorTest, AStageIsTimedOnceByItsKey) {
    monitor.startTiming(PipelineStage::capture, "a");
    env.loop.advance(15ms);
    monitor.endTiming(PipelineStage::capture, "a");
    // The second end has no matching start; it adds no sample and logs one error naming the stage
    // and key.
    monitor.endTiming(PipelineStage::capture, "a");

    const auto stats = monitor.stats(PipelineStage::capture);
    ASSERT_EQ(stats.samples.size(), 1U);
    EXPECT_NEAR(stats.samples[0], 0.015, 1e-9);
    EXPECT_EQ(linesWith("PipelinePerformanceMonitor: Error - No start time found for Capture-a"),
              std::vector<std::string>{
                  "PipelinePerformanceMonitor: Error - No start time found for Capture-a"});
}

TEST_F(MonitorTest, TheAverageCoversTheLastTwentySamplesAndTheExtremesAll) {
    // Twenty-one samples of 1 through 21 seconds; the window keeps 20, so the oldest one falls out
    // of the average but still counts for the minimum.
    for (int i = 1; i <= 21; ++i) monitor.recordLatency(PipelineStage::aiAnalysis, i);
    const auto stats = monitor.stats(PipelineStage::aiAnalysis);
    EXPECT_EQ(stats.samples.size(), 20U);
    EXPECT_DOUBLE_EQ(stats.movingAverage, 11.5);  // 2 ... 21
    EXPECT_DOUBLE_EQ(stats.min, 1);
    EXPECT_DOUBLE_EQ(stats.max, 21);
}

// Each case on a fresh monitor: whether one sample exceeds the stage's budget.
TEST(MonitorBudgets, ASampleExceedsOnlyWhenStrictlyOverTheBudget) {
    // 0.016 s equals the 16 ms display budget and 0.1 s equals the 100 ms server budget, so
    // neither exceeds; only strictly larger samples do.
    const std::vector<std::tuple<PipelineStage, double, bool>> cases{
        {PipelineStage::serverProcessing, 0.15, true},
        {PipelineStage::serverProcessing, 0.1, false},
        {PipelineStage::aiAnalysis, 9.9, false},
        {PipelineStage::aiAnalysis, 12, true},
        {PipelineStage::displayUpdate, 0.016, false},
    };
    for (const auto& [stage, seconds, exceeds] : cases) {
        test::TestEnvironment env;
        test::TipRecorder tips;
        ErrorManager errors{env.loop};
        PipelinePerformanceMonitor monitor{
            {env.loop, env.defaults, tips, errors, env.notifications, {}}};
        monitor.recordLatency(stage, seconds);
        // Running the loop lets any posted warning reach the log before it is counted.
        env.loop.runUntilIdle();
        EXPECT_EQ(monitor.stats(stage).exceedsBudget, exceeds) << rawValue(stage) << seconds;
        EXPECT_EQ(env.log.count("⚠️ PERFORMANCE WARNING"), exceeds ? 1U : 0U);
    }
}

TEST_F(MonitorTest, AServerTimeOverBudgetWarnsWithoutTipsOutsideDebugMode) {
    monitor.recordLatency(PipelineStage::serverProcessing, 0.15);
    // Five seconds is exactly one report period, enough for the report line with the EXCEEDS mark.
    env.loop.advance(5s);

    EXPECT_TRUE(env.log.contains(
        "⚠️ PERFORMANCE WARNING: Server stage exceeds budget: 150ms > 100ms budget"));
    EXPECT_TRUE(env.log.contains(
        "  Server: 150ms avg (150ms min, 150ms max) | Budget: 100ms ⚠️ EXCEEDS"));
    // Outside debug mode an over-budget stage is only logged: no tip is shown and no error is
    // recorded.
    EXPECT_TRUE(tips.systemTips.empty());
    EXPECT_TRUE(errors.recentErrors().empty());
}

TEST_F(MonitorTest, DebugModeAddsTheTipTheReportAndTheMemoryNotification) {
    env.defaults.set("DebugMode", true);
    std::vector<double> warnings;
    auto observer = env.notifications.observe(
        highMemoryWarning, env.loop,
        [&](const HighMemoryWarning& warning) { warnings.push_back(warning.memoryMB); });
    // 500.5 MB is logged truncated as 500 MB, while the notification carries the exact 500.5.
    memoryBytes = static_cast<uint64_t>(500.5 * 1024 * 1024);

    monitor.recordLatency(PipelineStage::serverProcessing, 0.15);
    // Thirty seconds reaches the first memory check as well as the reports.
    env.loop.advance(30s);

    ASSERT_FALSE(tips.systemTips.empty());
    EXPECT_EQ(tips.systemTips[0].text, "Server stage exceeds performance budget: 150ms");
    EXPECT_EQ(tips.systemTips[0].type, TipModel::TipType::warning);
    ASSERT_FALSE(errors.recentErrors().empty());
    EXPECT_EQ(errors.recentErrors()[0].code, 7100);
    EXPECT_EQ(errors.recentErrors()[0].message,
              "Performance warning: Server stage (150ms) exceeds 100ms budget");
    EXPECT_TRUE(env.log.contains("⚠️ WARNING: High memory usage detected: 500 MB"));
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_DOUBLE_EQ(warnings[0], 500.5);
}

// High memory is logged without debug mode, but the notification is sent only in debug mode.
TEST_F(MonitorTest, WithoutDebugModeHighMemoryIsOnlyLogged) {
    std::vector<double> warnings;
    auto observer = env.notifications.observe(
        highMemoryWarning, env.loop,
        [&](const HighMemoryWarning& warning) { warnings.push_back(warning.memoryMB); });
    memoryBytes = 600ULL * 1024 * 1024;
    monitor.recordLatency(PipelineStage::capture, 0.001);
    env.loop.advance(30s);
    EXPECT_TRUE(env.log.contains("⚠️ WARNING: High memory usage detected: 600 MB"));
    EXPECT_TRUE(warnings.empty());
}

// The timers start with the first measurement: a report every 5 s, memory every 30 s.
TEST_F(MonitorTest, ReportsComeEveryFiveSecondsAndMemoryEveryThirty) {
    // Without a measurement no timer runs, so a minute passes with no report.
    env.loop.advance(60s);
    EXPECT_EQ(env.log.count("PIPELINE PERFORMANCE REPORT"), 0U);

    std::vector<PipelineMetrics> published;
    auto subscription = monitor.metricsPublisher().subscribe(
        [&](const PipelineMetrics& metrics) { published.push_back(metrics); });
    monitor.recordLatency(PipelineStage::capture, 0.0199);
    // 60 s at one report every 5 s gives 12 reports and 12 published metrics; memory every 30 s
    // gives 2 checks.
    env.loop.advance(60s);

    EXPECT_EQ(env.log.count("PIPELINE PERFORMANCE REPORT"), 12U);
    EXPECT_EQ(env.log.count("Memory usage: 100 MB"), 2U);
    EXPECT_EQ(env.log.count("PipelinePerformanceMonitor: Memory monitoring started"), 1U);
    EXPECT_EQ(published.size(), 12U);
    // 0.0199 s shows as 19 ms, so milliseconds are truncated rather than rounded.
    EXPECT_TRUE(env.log.contains("  Capture: 19ms avg (19ms min, 19ms max) | Budget: 20ms ✅ OK"));
    // Stages with no samples report 0 ms for average, minimum and maximum.
    EXPECT_TRUE(
        env.log.contains("TOTAL PIPELINE: 0ms avg (0ms min, 0ms max) | Budget: 200ms ✅ OK"));
    EXPECT_TRUE(env.log.contains("  Display: 0ms avg (0ms min, 0ms max) | Budget: 16ms ✅ OK"));
}

// What the model client times: one "AIAnalysis" sample per question.
TEST_F(MonitorTest, AQuestionIsTimedUnderItsRawStageName) {
    // Calls go through the PipelineTiming interface, whose aiAnalysis stage maps to the monitor's
    // aiAnalysis entry, at index 5 of stageMetrics.
    PipelineTiming& timing = monitor;
    timing.startTiming(PipelineTiming::aiAnalysis, "question-1");
    env.loop.advance(2s);
    timing.endTiming(PipelineTiming::aiAnalysis, "question-1");
    EXPECT_DOUBLE_EQ(monitor.currentMetrics().stageMetrics[5].latency, 2.0);
    EXPECT_EQ(monitor.currentMetrics().stageMetrics[5].stage, PipelineStage::aiAnalysis);
}

TEST_F(MonitorTest, PipelineLatencyAndResetStatistics) {
    const TimePoint start = env.loop.clock().now();
    env.loop.advance(250ms);
    // The total pipeline latency is measured from start to the clock's current time, here 250 ms,
    // which is over the 200 ms budget.
    monitor.recordPipelineLatency(start);
    env.loop.runUntilIdle();
    EXPECT_TRUE(env.log.contains(
        "⚠️ PIPELINE WARNING: Total pipeline latency exceeds budget: 250ms > 200ms budget"));
    EXPECT_TRUE(monitor.currentMetrics().exceedsBudget);

    monitor.startTiming(PipelineStage::capture, "open");
    // Resetting also forgets started timings, so the end below finds no start; the pipeline
    // minimum goes back to infinity.
    monitor.resetStatistics();
    monitor.endTiming(PipelineStage::capture, "open");
    EXPECT_FALSE(monitor.currentMetrics().exceedsBudget);
    EXPECT_TRUE(std::isinf(monitor.pipelineStats().min));
    EXPECT_TRUE(env.log.contains("No start time found for Capture-open"));
}

}  // namespace
}  // namespace velko
