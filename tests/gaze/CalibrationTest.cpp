/*
 * Tests the calibration rules and the CalibrationManager that drives them. The rules tests check
 * two things. First, robustAverage drops outliers, needs at least three samples and weighs later
 * samples more. Second, fit builds a per-axis scale-and-offset map from the gaze span to the
 * target span, and refuses missing data or a zero range. The manager tests run on a virtual loop.
 * A fixture posts a gazePointDetected sample for the current target every 0.1 s, distorted by a
 * fixed linear function, and the tests advance time to check point timing, completion, saved
 * defaults, cancellation and restarts.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"

#include "gaze/CalibrationManager.h"
#include "gaze/GazeNotifications.h"
#include "support/TestEnvironment.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// Sample i (from 1) weighs i, so the three-sample case gives (0·1 + 3·2 + 6·3) / 6 = 4 on each
// axis, where a plain mean would give 3.
TEST(CalibrationRulesTest, APointsSamplesAreAveragedWithLaterOnesWeighingMore) {
    struct Case {
        const char* name;
        std::vector<Point> samples;
        std::optional<Point> average;
        size_t kept;
    };
    const Case cases[] = {
        // mean x 17.5, deviation about 12.99: all four pass; (10 + 20 + 30 + 160) / 10
        {"worked", {{10, 10}, {10, 10}, {10, 10}, {40, 10}}, Point{22, 10}, 4},
        {"three are enough", {{0, 0}, {3, 3}, {6, 6}}, Point{4, 4}, 3},
        {"two are not", {{5, 5}, {5, 5}}, std::nullopt, 0},
        // nine samples at 10 and one far off: the far one is more than two deviations out
        {"outlier",
         {{10, 10},
          {10, 10},
          {10, 10},
          {10, 10},
          {10, 10},
          {10, 10},
          {10, 10},
          {10, 10},
          {10, 10},
          {1000, 10}},
         Point{10, 10},
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 99 so each case proves robustAverage overwrites the count, to 0 as well when
        // it returns no average.
        size_t kept = 99;
        const auto average = calibration::robustAverage(c.samples, kept);
        EXPECT_EQ(average, c.average);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(CalibrationRulesTest, TheFitMapsTheSpanOfTheGazeOntoTheSpanOfTheTargets) {
    test::LogCapture log;
    const std::vector<Point> targets{{100, 100}, {300, 100}, {100, 300}, {300, 300}};
    // Gaze x spans 20..120 and targets 100..300, so scaleX = 200 / 100 = 2 and offsetX = 100 −
    // 2·20 = 60; y spans 30..80 onto 100..300, so scaleY = 4 and offsetY = 100 − 4·30 = −20.
    const auto map = calibration::fit({{20, 30}, {120, 30}, {20, 80}, {120, 80}}, targets);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->apply({20, 30}), (Point{100, 100}));
    EXPECT_EQ(map->apply({120, 80}), (Point{300, 300}));
    // The map's fields are scaleX, scaleY, offsetX, offsetY, and apply computes p·scale + offset:
    // 200·2 − 100 = 300 and 7·1 + 0 = 7.
    EXPECT_EQ((CalibrationMap{2, 1, -100, 0}.apply({200, 7})), (Point{300, 7}));

    // Nine placeholder points leave no valid data, so the fit is refused before any range is
    // looked at.
    const std::vector<Point> nowhere(9, calibration::missingPoint);
    EXPECT_FALSE(calibration::fit(nowhere, std::vector<Point>(9, Point{1, 1})));
    EXPECT_TRUE(log.contains("CalibrationManager: Not enough valid data points for calibration"));
    // Every gaze x is 5, so the x range is zero and no scale can be derived.
    EXPECT_FALSE(calibration::fit({{5, 30}, {5, 40}, {5, 50}, {5, 60}}, targets));
    EXPECT_TRUE(log.contains("CalibrationManager: Invalid ranges for calibration"));
}

// The calibration area of one window, at a fixed place on a 1920 x 1080 screen.
class FixedWindows final : public CalibrationWindows {
public:
    void showCalibrationWindow(CalibrationManager&) override { ++shown; }
    std::optional<Rect> calibrationArea() const override { return area; }
    int shown = 0;
    // A 600 x 400 area centred on the screen: (1920 − 600) / 2 = 660 and (1080 − 400) / 2 = 340.
    Rect area{{660, 340}, {600, 400}};
};

class CalibrationManagerTest : public ::testing::Test {
protected:
    // Target k on the screen: in the area, y turned upwards.
    Point target(int k) const {
        const Point inArea = CalibrationManager::targetInArea(k);
        // The area's y is flipped within its height of 400, so a target low in the area gets a
        // high screen y.
        return {windows.area.origin.x + inArea.x,
                windows.area.origin.y + windows.area.size.height - inArea.y};
    }
    // Where the uncalibrated tracker thinks the user looks while looking at a point.
    static Point gazeAt(Point p) { return {p.x * 0.5 + 100, p.y * 0.8 - 50}; }

    // A sample of the current target every 0.1 s, from 0.05 s on, as the tracker posts them.
    void feedSamples() {
        // The handle is replaced from inside the first callback, so a later feeding.cancel() stops
        // the repeating timer, not the spent one-shot.
        feeding = env.loop.scheduleOnce(50ms, [this] {
            postSample();
            feeding = env.loop.scheduleRepeating(100ms, [this] { postSample(); });
        });
    }
    void postSample() {
        // Clamped so a sample posted after the last point has ended still uses a valid target
        // index.
        const int k = std::min(manager.currentCalibrationPoint().get(), 8);
        env.notifications.post(gazePointDetected, gazeAt(target(k)));
    }

    test::TestEnvironment env;
    FixedWindows windows;
    // Members initialise in declaration order, so env and windows exist before the manager takes
    // references to them.
    CalibrationManager manager{env.loop, env.notifications, env.defaults, windows};
    TimerHandle feeding;
    int completions = 0;
    // Held as a member so the completion count covers the whole test.
    ObserverToken completed =
        env.notifications.observeDirect(calibrationDidComplete, [this] { ++completions; });
};

TEST_F(CalibrationManagerTest, NinePointsFitTheGazeOntoTheTargetsOnTheScreen) {
    manager.startCalibration();
    feedSamples();
    // Each point ends within 2.0 s of showing, so 0.8 + 9 · 2 = 18.8 s is the latest end, well
    // inside 30 s.
    env.loop.advance(30s);

    EXPECT_TRUE(manager.calibrationComplete().get());
    EXPECT_FALSE(manager.isCalibrating().get());
    EXPECT_EQ(manager.calibrationProgress().get(), 1.0);
    ASSERT_EQ(manager.eyePositions().size(), 9u);
    ASSERT_EQ(manager.screenPositions().size(), 9u);
    EXPECT_EQ(manager.screenPositions()[0], (Point{810, 640}));  // top left of the area
    EXPECT_EQ(manager.screenPositions()[8], (Point{1110, 440}));
    // A calibrated gaze at a target's place on the screen lands on it.
    for (int k = 0; k < 9; ++k) {
        const Point calibrated = manager.applyCalibration(gazeAt(target(k)));
        EXPECT_NEAR(calibrated.x, target(k).x, 1e-6);
        EXPECT_NEAR(calibrated.y, target(k).y, 1e-6);
    }
    EXPECT_EQ(completions, 1);
    for (const char* key :
         {"CalibrationScaleX", "CalibrationScaleY", "CalibrationOffsetX", "CalibrationOffsetY"}) {
        EXPECT_TRUE(env.defaults.value(key).value_or(nullptr).is_number()) << key;
    }
    // 2.0 is the inverse of gazeAt's 0.5 scale on x.
    EXPECT_DOUBLE_EQ(env.defaults.doubleValue("CalibrationScaleX"), 2.0);
    EXPECT_TRUE(env.defaults.boolValue("HasEyeTrackingCalibration"));
    // Each sample counts once, in its own point: the first point hears 16 (from 0.85 s to
    // 2.35 s), every later one 15.
    EXPECT_TRUE(env.log.contains("Calibration point 1 processed with 16 valid samples"));
    EXPECT_EQ(env.log.count("processed with 15 valid samples"), 8u);
}

// The first target shows 0.8 s after the window; a sample ends a point once it has shown for
// 1.5 s, and without samples the point ends after 2.0 s.
TEST_F(CalibrationManagerTest, APointEndsWithTheFirstSampleAfterItsDwellOrAtItsTimeLimit) {
    manager.startCalibration();
    feedSamples();
    // Point 0 showed at 0.8 s, so at 2.25 s it has shown only 1.45 s; the sample at 2.25 s is too
    // early to end it.
    env.loop.advance(2250ms);
    EXPECT_EQ(manager.currentCalibrationPoint().get(), 0);
    // The sample at 2.35 s is the first one after the 1.5 s dwell ended at 2.3 s.
    env.loop.advance(100ms);
    EXPECT_EQ(manager.currentCalibrationPoint().get(), 1);
    EXPECT_NEAR(manager.calibrationProgress().get(), 1 / 9.0, 1e-12);

    feeding.cancel();
    // Point 1 showed at 2.35 s, and with no samples its 2.0 s limit runs out at 4.35 s, one
    // millisecond after this step.
    env.loop.advance(1999ms);
    EXPECT_EQ(manager.currentCalibrationPoint().get(), 1);
    env.loop.advance(1ms);
    EXPECT_EQ(manager.currentCalibrationPoint().get(), 2);
    // The log numbers points from 1, so "point 2" is index 1.
    EXPECT_TRUE(env.log.contains("CalibrationManager: Warning - Not enough eye data for point 2"));
}

TEST_F(CalibrationManagerTest, WithoutSamplesNinePlaceholdersGiveNoMapButTheCalibrationCompletes) {
    manager.startCalibration();
    // Exactly the first target's delay plus nine full time limits.
    env.loop.advance(800ms + 9 * 2s);

    EXPECT_TRUE(manager.calibrationComplete().get());
    EXPECT_EQ(manager.eyePositions(), std::vector<Point>(9, calibration::missingPoint));
    EXPECT_FALSE(manager.calibrationMatrix());
    EXPECT_TRUE(env.log.contains("Not enough valid data points for calibration"));
    EXPECT_TRUE(env.log.contains("CalibrationManager: Calibration matrix: nil"));
    EXPECT_FALSE(env.defaults.contains("HasEyeTrackingCalibration"));
    EXPECT_EQ(completions, 1);
}

TEST_F(CalibrationManagerTest, ACalibrationWithoutAFitKeepsTheEarlierMap) {
    manager.startCalibration();
    feedSamples();
    env.loop.advance(30s);
    feeding.cancel();
    const auto earlier = manager.calibrationMatrix();
    ASSERT_TRUE(earlier);
    // Removed so the check below proves the second completion writes the kept map back to the
    // defaults.
    env.defaults.remove("CalibrationScaleX");

    manager.startCalibration();
    // No samples are fed this time, so every point is a placeholder and the fit fails.
    env.loop.advance(30s);
    EXPECT_EQ(manager.calibrationMatrix()->scaleX, earlier->scaleX);
    EXPECT_EQ(manager.calibrationMatrix()->offsetY, earlier->offsetY);
    EXPECT_DOUBLE_EQ(env.defaults.doubleValue("CalibrationScaleX"), earlier->scaleX);
    EXPECT_EQ(completions, 2);
}

// A cancel before the first target stops the scheduled sequence too: nothing completes later.
TEST_F(CalibrationManagerTest, ACancelAtHalfASecondNeverCompletes) {
    manager.startCalibration();
    feedSamples();
    // Still before the first target shows at 0.8 s.
    env.loop.advance(500ms);
    manager.cancelCalibration();
    env.loop.advance(60s);

    EXPECT_FALSE(manager.isCalibrating().get());
    EXPECT_FALSE(manager.calibrationComplete().get());
    EXPECT_EQ(manager.currentCalibrationPoint().get(), 0);
    EXPECT_TRUE(manager.eyePositions().empty());
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(env.log.contains("CalibrationManager: Calibration cancelled"));
    EXPECT_FALSE(env.log.contains("CalibrationManager: Calibration completed"));
}

TEST_F(CalibrationManagerTest, ACancelDuringAPointFreezesTheCalibrationThere) {
    manager.startCalibration();
    feedSamples();
    while (manager.currentCalibrationPoint().get() < 4) env.loop.advance(100ms);
    manager.cancelCalibration();
    feeding.cancel();
    const size_t averaged = manager.eyePositions().size();
    env.loop.advance(60s);

    EXPECT_EQ(manager.currentCalibrationPoint().get(), 4);
    EXPECT_EQ(manager.eyePositions().size(), averaged);
    // The cancel leaves no manager timers behind, and the feeding timer was cancelled too.
    EXPECT_EQ(env.loop.pendingTimerCount(), 0u);
    EXPECT_FALSE(manager.calibrationComplete().get());
    EXPECT_EQ(completions, 0);
}

TEST_F(CalibrationManagerTest, AStartWhileOneRunsDoesNothing) {
    manager.startCalibration();
    // By 3 s point 0 has timed out at 2.8 s without samples, so point 1 is current.
    env.loop.advance(3s);
    manager.startCalibration();
    EXPECT_EQ(windows.shown, 1);
    EXPECT_EQ(manager.currentCalibrationPoint().get(), 1);
}

}  // namespace
}  // namespace velko
