#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "GazeFixtures.h"
#include "gaze/GazeEstimator.h"
#include "support/TestEnvironment.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::eyesLookingAt;

// A screen 2048 wide, so that the positions the tests pick are exact in binary.
constexpr Rect screen{{0, 0}, {2048, 1080}};

class GazeEstimatorTest : public ::testing::Test {
protected:
    Point frame(FaceLandmarks landmarks) {
        const auto estimate = estimator.estimate(landmarks, screen, false);
        EXPECT_TRUE(estimate.has_value());
        return estimate ? estimate->point : Point{};
    }

    test::TestEnvironment env;
    GazeEstimator estimator{env.loop.clock()};
};

// The first frame is the raw point: x from the pupils' mean place, y amplified 3.5 times about
// the middle and clamped, screen y growing upwards (a low pupil looks at the screen's bottom).
TEST_F(GazeEstimatorTest, TheFirstFrameIsTheRawPointWithTheVerticalAmplification) {
    struct Case {
        double relX, relY;
        double x, y;
    };
    const Case cases[] = {
        {0.5, 0.5, 1024, 540},         // the middle stays the middle
        {0.25, 0.642857, 512, 0},      // 0.642857 amplifies to 1: the bottom edge
        {0.75, 0.357143, 1536, 1080},  // 0.357143 amplifies to 0: the top edge
        {0.5, 0.6, 1024, 540 - 0.35 * 1080},
        {1.7, -3.0, 2048, 1080},  // pupils outside the outline are pinned to the edges
        {-0.2, 9.0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.relX << ", " << c.relY);
        estimator.clearSmoothing();
        const Point p = frame(eyesLookingAt(c.relX, c.relY));
        EXPECT_NEAR(p.x, c.x, 1e-6);
        EXPECT_NEAR(p.y, c.y, 1e-3);
    }
}

TEST_F(GazeEstimatorTest, AnEyeOutlineOfOnePointIsAHundredthWideAndClamped) {
    FaceLandmarks landmarks = eyesLookingAt(0.5, 0.5);
    landmarks.leftEye = {{0.4, 0.4}};
    landmarks.rightEye = {{0.4, 0.4}};
    landmarks.leftPupil = {{0.4 + 0.005, 0.4 + 0.005}};  // half of the 0.01 floor: the middle
    landmarks.rightPupil = landmarks.leftPupil;
    const Point p = frame(landmarks);
    EXPECT_NEAR(p.x, 1024, 1e-6);
    EXPECT_NEAR(p.y, 540, 1e-6);
}

// 200.0 points from the last smoothed point is ordinary smoothing (0.85); beyond it, a jump that
// the point follows faster (0.6).
TEST_F(GazeEstimatorTest, AJumpOfMoreThanTwoHundredPointsIsSmoothedLess) {
    struct Case {
        double secondX;  // the second raw point's x; the first is 1024
        double expected;
    };
    const Case cases[] = {
        {1224, 1024 * 0.85 + 1224 * 0.15},
        {1224.01, 1024 * 0.6 + 1224.01 * 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondX);
        estimator.clearSmoothing();
        frame(eyesLookingAt(0.5, 0.5));
        const Point p = frame(eyesLookingAt(c.secondX / 2048, 0.5));
        EXPECT_DOUBLE_EQ(p.x, c.expected);
    }
}

// The blend with the mean of the last three raw points starts at the third frame.
TEST_F(GazeEstimatorTest, TheBlendStartsAtTheThirdFrame) {
    const Point first = frame(eyesLookingAt(0.5, 0.5));
    const Point second = frame(eyesLookingAt(0.5625, 0.5));
    const Point third = frame(eyesLookingAt(0.5625, 0.5));
    const double raw[] = {1024, 1152, 1152};
    EXPECT_DOUBLE_EQ(first.x, raw[0]);
    EXPECT_DOUBLE_EQ(second.x, raw[0] * 0.85 + raw[1] * 0.15);
    const double smoothed = second.x * 0.85 + raw[2] * 0.15;
    EXPECT_DOUBLE_EQ(third.x, smoothed * 0.8 + (raw[0] + raw[1] + raw[2]) / 3 * 0.2);
}

TEST_F(GazeEstimatorTest, TheHistoryKeepsTheEightNewestRawPoints) {
    for (int i = 0; i < 9; ++i) frame(eyesLookingAt(i / 16.0, 0.5));
    ASSERT_EQ(estimator.lastGazePoints().size(), 8u);
    EXPECT_DOUBLE_EQ(estimator.lastGazePoints().front().x, 2048 / 16.0);
    EXPECT_DOUBLE_EQ(estimator.lastGazePoints().back().x, 2048 * 8 / 16.0);
}

TEST(GazeZoneTest, ZonesAreThirdsCountedFromTheBottomLeftAndClamped) {
    struct Case {
        Point p;
        GazeZone zone;
    };
    const Size size{1920, 1080};
    const Case cases[] = {
        {{640, 0}, {1, 0}},                                  // exactly a third is the middle column
        {{639.99, 359.99}, {0, 0}}, {{1920, 1080}, {2, 2}},  // the far edges stay in the last cell
        {{-30, 500}, {0, 1}},                                // left of the screen
        {{2500, -10}, {2, 0}},                               // right of it, below it
        {{1000, 720}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << ", " << c.p.y);
        EXPECT_EQ(GazeEstimator::zoneOf(c.p, size), c.zone);
    }
}

// A zone change is accepted 0.2 s after the last accepted one, not after the gaze got there.
TEST_F(GazeEstimatorTest, AZoneChangeWaitsAFifthOfASecondAfterTheLastOne) {
    const auto look = [&](double relX) {
        estimator.clearSmoothing();  // no smoothing: the point lands where the eyes look
        return estimator.estimate(eyesLookingAt(relX, 0.5), screen, false)->zoneChanged;
    };
    EXPECT_FALSE(look(0.1));  // the first zone is set without the flag
    env.loop.advance(100ms);
    EXPECT_FALSE(look(0.9));  // too soon: the old zone stays
    EXPECT_EQ(estimator.currentZone(), (GazeZone{0, 1}));
    env.loop.advance(100ms);
    EXPECT_TRUE(look(0.9));
    EXPECT_EQ(estimator.currentZone(), (GazeZone{2, 1}));
    env.loop.advance(150ms);
    EXPECT_FALSE(look(0.5));
    EXPECT_EQ(estimator.currentZone(), (GazeZone{2, 1}));
}

TEST_F(GazeEstimatorTest, IncompleteLandmarksOrNoScreenGiveNoPoint) {
    FaceLandmarks noPupil = eyesLookingAt(0.5, 0.5);
    noPupil.rightPupil.clear();
    FaceLandmarks notFinite = eyesLookingAt(0.5, 0.5);
    notFinite.leftEye[1].y = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(estimator.estimate(noPupil, screen, false));
    EXPECT_FALSE(estimator.estimate(notFinite, screen, false));
    EXPECT_FALSE(env.log.contains("Could not get main screen"));

    EXPECT_FALSE(estimator.estimate(eyesLookingAt(0.5, 0.5), std::nullopt, false));
    EXPECT_FALSE(estimator.estimate(eyesLookingAt(0.5, 0.5), Rect{{0, 0}, {0, 0}}, false));
    EXPECT_EQ(env.log.count("EyeTracker: processEyeLandmarks - ERROR: Could not get main screen."),
              2u);
    EXPECT_TRUE(estimator.lastGazePoints().empty());
}

TEST_F(GazeEstimatorTest, TheDebugLinesAreWrittenOnlyInDebugMode) {
    estimator.estimate(eyesLookingAt(0.5, 0.5), screen, false);
    EXPECT_FALSE(env.log.contains("[Y DEBUG]"));
    estimator.estimate(eyesLookingAt(0.5, 0.5), screen, true);
    EXPECT_EQ(env.log.count("[Y DEBUG]"), 8u);
    EXPECT_TRUE(env.log.contains("[Y DEBUG] Raw Pupil Ys - Left: 0.5000, Right: 0.5000"));
    EXPECT_TRUE(env.log.contains(
        "[Y DEBUG] Improved Vertical Amplification - Raw: 0.5000, Amplified: 0.5000 (Scale: 3.5)"));
}

// A point that did not move (0.1 point or less on both axes) is not delivered again, unless its
// zone changed; a lost gaze is delivered once.
TEST(GazeDeliveryTest, PointsThatDidNotMoveAndRepeatedLossesAreDropped) {
    struct Step {
        std::optional<Point> point;
        bool zoneChanged;
        bool delivered;
    };
    const Step steps[] = {
        {std::nullopt, false, false},  // nothing known, nothing lost
        {Point{100, 100}, false, true},      {Point{100.05, 100.05}, false, false},
        {Point{100.05, 100.05}, true, true}, {Point{100.05, 100.2}, false, true},
        {std::nullopt, false, true},         {std::nullopt, false, false},
        {std::nullopt, true, true},
    };
    GazeDelivery delivery;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(delivery.accept(steps[i].point, steps[i].zoneChanged), steps[i].delivered);
    }
}

}  // namespace
}  // namespace velko
