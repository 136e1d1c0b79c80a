/*
 * Checks AnalysisThrottle on a VirtualClock, so each check happens at an exact time. A contextual
 * analysis is allowed only when eight seconds have passed since the last allowed one and the
 * current minute's window holds at most ten checks, refused ones included. Each test reads the log
 * lines that every check writes.
 */
#include <gtest/gtest.h>

#include "platform/VirtualClock.h"
#include "speech/AnalysisThrottle.h"
#include "support/LogCapture.h"

namespace velko {
namespace {

class AnalysisThrottleTest : public ::testing::Test {
protected:
    VirtualClock clock;  // Monday 2026-01-05 09:00:00 UTC
    AnalysisThrottle throttle{clock};
    test::LogCapture log;
};

// Nothing was analysed before, so the first check passes both limits and uses the first of the ten
// requests.
TEST_F(AnalysisThrottleTest, TheFirstAnalysisCountsFromTheDistantPast) {
    EXPECT_TRUE(throttle.shouldAllowContextualAnalysis());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "✅ [MEETING] OpenAI request allowed: 1/10",
                               "✅ [MEETING] Contextual analysis allowed (last: 63903373200s ago)",
                           }));
}

TEST_F(AnalysisThrottleTest, AnalysesAreSpacedEightSecondsApart) {
    ASSERT_TRUE(throttle.shouldAllowContextualAnalysis());
    // 5 s after the allowed check, the spacing refuses this one with 8 - 5 = 3 s left, yet the
    // request count still rises to 2/10.
    clock.advance(seconds(5.0));
    log.clear();
    EXPECT_FALSE(throttle.shouldAllowContextualAnalysis());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "✅ [MEETING] OpenAI request allowed: 2/10",
                               "🚫 [MEETING] Contextual analysis throttled (wait: 3s)",
                           }));
    clock.advance(seconds(2.5));
    // At 7.5 s half a second remains, and the log shows it as 0s; at 8 s the check passes.
    EXPECT_FALSE(throttle.shouldAllowContextualAnalysis());
    EXPECT_TRUE(log.contains("🚫 [MEETING] Contextual analysis throttled (wait: 0s)"));
    clock.advance(seconds(0.5));
    EXPECT_TRUE(throttle.shouldAllowContextualAnalysis());
    EXPECT_TRUE(log.contains("✅ [MEETING] Contextual analysis allowed (last: 8s ago)"));
}

TEST_F(AnalysisThrottleTest, RefusedChecksUseUpTheMinuteBudget) {
    // One allowed check plus nine refused ones reach 10/10. At 8 s, when the spacing would allow
    // it, the rate limit refuses instead.
    ASSERT_TRUE(throttle.shouldAllowContextualAnalysis());
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(throttle.shouldAllowContextualAnalysis());
    clock.advance(seconds(8.0));
    log.clear();
    EXPECT_FALSE(throttle.shouldAllowContextualAnalysis());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "🚫 [MEETING] OpenAI rate limit reached: 10/10 per minute",
                               "🚫 [MEETING] Skipping analysis due to OpenAI rate limit",
                           }));
    // The window restarts on the first check 60 s after it began.
    clock.advance(seconds(52.0));
    log.clear();
    EXPECT_TRUE(throttle.shouldAllowContextualAnalysis());
    // 8 + 52 = 60 s after the first check, this check opens a fresh window and counts as its
    // first.
    EXPECT_TRUE(log.contains("✅ [MEETING] OpenAI request allowed: 1/10"));
}

}  // namespace
}  // namespace velko
