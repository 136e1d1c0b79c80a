#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "overlay/LevelBarsAnimation.h"
#include "platform/ManualMainLoop.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using Heights = LevelBarsAnimation::Heights;

// The bars as the toolbar draws them, with every frame it was asked to draw and when.
class LevelBarsAnimationTest : public ::testing::Test {
protected:
    struct Frame {
        Duration at;
        Heights heights;
    };

    Duration sinceStart() { return loop.clock().now() - start; }
    static double largestMove(const Heights& from, const Heights& to) {
        double largest = 0;
        for (size_t i = 0; i < from.size(); ++i) {
            largest = std::max(largest, std::abs(to[i] - from[i]));
        }
        return largest;
    }
    // The largest move of any bar between two drawn frames.
    double largestStep() const {
        double largest = 0;
        for (size_t f = 1; f < frames.size(); ++f) {
            largest = std::max(largest, largestMove(frames[f - 1].heights, frames[f].heights));
        }
        return largest;
    }

    ManualMainLoop loop;
    TimePoint start = loop.clock().now();
    std::vector<Frame> frames;
    LevelBarsAnimation bars{loop, {6, 6, 6, 6, 6}, [this] {
                                frames.push_back({sinceStart(), bars.heights()});
                            }};
};

TEST_F(LevelBarsAnimationTest, EasesInFourTenthsAtTwentyFramesASecondAtMostThenStops) {
    const Heights targets{24, 6, 15, 10, 4};
    bars.easeTo(targets);
    EXPECT_TRUE(frames.empty()) << "the first frame waits for the frame clock";
    // Ease-in-out: slower than a straight line at the start, half the way at half the time.
    loop.advance(100ms);
    EXPECT_LT(bars.heights()[0], 6 + 18 * 0.25);
    loop.advance(100ms);
    EXPECT_NEAR(bars.heights()[0], 15, LevelBarsAnimation::visibleStep + 0.5);
    loop.advance(5s);
    EXPECT_EQ(bars.heights(), targets);
    EXPECT_EQ(frames.back().heights, targets);
    EXPECT_LE(frames.back().at, seconds(0.4 + LevelBarsAnimation::frameSeconds));
    EXPECT_LE(frames.size(), 9u);
    for (size_t f = 1; f < frames.size(); ++f) {
        EXPECT_GE(frames[f].at - frames[f - 1].at, seconds(LevelBarsAnimation::frameSeconds) - 1ms)
            << "frame " << f;
        if (f + 1 < frames.size()) {
            EXPECT_GE(largestMove(frames[f - 1].heights, frames[f].heights),
                      LevelBarsAnimation::visibleStep)
                << "frame " << f << " shows no move";
        }
    }
    EXPECT_FALSE(bars.isRunning());
    EXPECT_EQ(loop.pendingTimerCount(), 0u) << "still bars run no timer";
}

// A level that does not change, or changes by less than a pixel, costs no frame on the way.
TEST_F(LevelBarsAnimationTest, UnchangedOrInvisibleChangesDrawAtMostTheirLastFrame) {
    struct Case {
        const char* what;
        Heights targets;
        size_t frames;
    };
    const std::vector<Case> cases{
        {"the same heights", {6, 6, 6, 6, 6}, 0},
        {"a fifth of a pixel", {6.2, 6, 6, 6, 6}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frames.clear();
        bars.easeTo(c.targets);
        loop.advance(1s);
        EXPECT_EQ(frames.size(), c.frames);
        EXPECT_EQ(bars.heights(), c.targets);
        bars.easeTo(c.targets);
        loop.advance(1s);
        EXPECT_EQ(frames.size(), c.frames) << "the same targets again";
        EXPECT_FALSE(bars.isRunning());
    }
}

// New levels come every 0.3 s, before the last ease has ended: each eases on from where the bars
// stand, without a jump.
TEST_F(LevelBarsAnimationTest, NewTargetsMidwayEaseOnFromWhereTheBarsStand) {
    bars.easeTo({24, 24, 24, 24, 24});
    loop.advance(300ms);
    const double reached = bars.heights()[0];
    EXPECT_GT(reached, 20);
    bars.easeTo({6, 6, 6, 6, 6});
    loop.advance(seconds(LevelBarsAnimation::frameSeconds));
    EXPECT_NEAR(bars.heights()[0], reached, 1.5);
    loop.advance(1s);
    EXPECT_LT(largestStep(), 4.0);
    EXPECT_EQ(bars.heights(), (Heights{6, 6, 6, 6, 6}));
}

TEST_F(LevelBarsAnimationTest, OutOfSightTheBarsTakeTheirTargetsAtOnceAndRunNoFrames) {
    bars.easeTo({24, 24, 24, 24, 24});
    loop.advance(100ms);
    bars.setInSight(false);
    EXPECT_EQ(bars.heights(), (Heights{24, 24, 24, 24, 24}));
    EXPECT_FALSE(bars.isRunning());
    const size_t drawn = frames.size();
    bars.easeTo({10, 12, 14, 16, 18});
    EXPECT_EQ(bars.heights(), (Heights{10, 12, 14, 16, 18}));
    EXPECT_EQ(loop.pendingTimerCount(), 0u);
    loop.advance(1s);
    EXPECT_EQ(frames.size(), drawn + 1) << "one jump, no frames";

    bars.setInSight(true);
    bars.easeTo({6, 6, 6, 6, 6});
    EXPECT_TRUE(bars.isRunning()) << "back in sight, the bars move again";
    loop.advance(1s);
    EXPECT_EQ(bars.heights(), (Heights{6, 6, 6, 6, 6}));
}

}  // namespace
}  // namespace velko
