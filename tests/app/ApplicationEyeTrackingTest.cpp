#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/ApplicationFixture.h"
#include "gaze/CameraEyeTracker.h"
#include "gaze/GazeNotifications.h"
#include "platform/camera/ScriptedFaceDetector.h"
#include "platform/camera/TestFrameSource.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

// The data pipeline's gaze buffer, as far as the tests look into it.
class RecordingGazeBuffer final : public GazePointSink {
public:
    void appendGazePoint(Point point) override {
        std::lock_guard lock(mutex_);
        points_.push_back(point);
    }
    std::vector<Point> points() const {
        std::lock_guard lock(mutex_);
        return points_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Point> points_;
};

class NoCalibrationWindows final : public CalibrationWindows {
public:
    void showCalibrationWindow(CalibrationManager&) override {}
    std::optional<Rect> calibrationArea() const override { return std::nullopt; }
};

// An eye tracker on a scripted camera and detector, given to the application as its delegate.
class EyeTrackingTest : public ApplicationTest {
protected:
    void signInWithATracker() {
        storeSession();
        launch();
        ASSERT_TRUE(env.loop.runUntil([&] { return app->conversation() != nullptr; }));
        env.defaults.set("UseEyeTracking", true);
        app->setGazePointSink(&gazeBuffer);
        app->setEyeTracker(std::make_unique<CameraEyeTracker>(
            EyeTrackerServices{env.loop, env.notifications, env.defaults, camera, detector,
                               calibration, [this] { return parts.panels->mainScreen(); }},
            app.get()));
    }

    // The tracker goes before the camera and detector it reads.
    void TearDown() override {
        if (app) app->setEyeTracker(nullptr);
        ApplicationTest::TearDown();
    }

    TestFrameSource camera;
    ScriptedFaceDetector detector;
    NoCalibrationWindows windows;
    CalibrationManager calibration{env.loop, env.notifications, env.defaults, windows};
    RecordingGazeBuffer gazeBuffer;
};

// Without a camera the tracker fails once: the error is reported and shown as one tip, eye
// tracking is switched off, and later gaze points change nothing.
TEST_F(EyeTrackingTest, ATrackerWithoutACameraSwitchesEyeTrackingOff) {
    signInWithATracker();
    ShownTips shown(env.notifications);
    camera.failOpen(CameraError::Kind::noDevice);
    app->eyeTracker()->startTracking();
    ASSERT_TRUE(env.loop.runUntil([&] { return !env.defaults.boolValue("UseEyeTracking"); }));
    env.loop.runUntilIdle();

    ASSERT_FALSE(app->errors.recentErrors().empty());
    const VelkoError& error = app->errors.recentErrors().front();
    EXPECT_EQ(error.domain, ErrorDomain::camera);
    EXPECT_EQ(error.code, 6004);
    EXPECT_EQ(error.message, "Eye tracking encountered an error: No suitable video device found.");
    EXPECT_EQ(error.recoverySuggestion,
              "Eye tracking feature has been disabled. You can try re-enabling it in settings.");
    const auto failureTips = std::count_if(shown.tips.begin(), shown.tips.end(), [](const auto& t) {
        return t.text.starts_with("Eye tracking encountered an error: ");
    });
    EXPECT_EQ(failureTips, 1);
    EXPECT_TRUE(
        env.log.contains("AppDelegate: Eye Tracker failed: No suitable video device found."));
    EXPECT_TRUE(env.log.contains("AppDelegate: Stopping Eye Tracker."));

    const auto before = app->overlay.lastReportedGazePoint();
    app->handleGazePoint(Point{812.7, 403.2});
    EXPECT_EQ(app->overlay.lastReportedGazePoint(), before);
    EXPECT_TRUE(gazeBuffer.points().empty());
}

// Gaze points of the camera reach the pipeline's gaze buffer and the overlay; Quit stops the
// tracker and frees the camera.
TEST_F(EyeTrackingTest, GazePointsReachTheGazeBufferAndTheOverlayAndQuitStopsTheTracker) {
    signInWithATracker();
    env.defaults.set("DebugMode", true);
    detector.setFaces({DetectedFace{FaceLandmarks{{{0.3125, 0.5}},
                                                  {{0.3125, 0.5}},
                                                  {{0.25, 0.25}, {0.75, 0.75}},
                                                  {{0.25, 0.25}, {0.75, 0.75}}}}});
    app->eyeTracker()->startTracking();
    ASSERT_TRUE(env.loop.runUntil([&] { return camera.reads() > 0; }));
    camera.push(TestFrameSource::blankFrame());
    ASSERT_TRUE(env.loop.runUntil([&] { return !gazeBuffer.points().empty(); }));

    const auto screen = parts.panels->mainScreen();
    ASSERT_TRUE(screen);
    const Point expected{screen->origin.x + 0.125 * screen->size.width,
                         screen->origin.y + 0.5 * screen->size.height};
    EXPECT_EQ(gazeBuffer.points(), std::vector<Point>{expected});
    EXPECT_EQ(app->overlay.lastReportedGazePoint(), expected);
    app->handleGazePoint(Point{812.7, 403.2});
    app->handleGazePoint(std::nullopt);  // a lost gaze reaches the overlay alone
    EXPECT_EQ(gazeBuffer.points(), (std::vector<Point>{expected, {812.7, 403.2}}));
    EXPECT_TRUE(env.log.contains("AppDelegate: Added gaze point to ring buffer: (812, 403)"));

    ASSERT_TRUE(quit());
    EXPECT_TRUE(env.log.contains("AppDelegate: Stopping Eye Tracker."));
    EXPECT_TRUE(env.log.contains("EyeTracker: Stopped tracking. isTracking = false."));
    EXPECT_FALSE(camera.isOpen());
}

// The calibration action turns eye tracking on and confirms the first completion with one tip.
TEST_F(EyeTrackingTest, TheCalibrationActionConfirmsTheCompletionOnce) {
    signInWithATracker();
    env.defaults.set("UseEyeTracking", false);
    ShownTips shown(env.notifications);
    app->startEyeTrackingCalibration();
    EXPECT_TRUE(env.defaults.boolValue("UseEyeTracking"));
    ASSERT_TRUE(env.loop.runUntil([&] { return camera.reads() > 0; }));
    env.loop.advance(1s + 800ms + 9 * 2s);  // no face: every point ends at its time limit
    ASSERT_TRUE(calibration.calibrationComplete().get());
    env.notifications.post(calibrationDidComplete);  // Continue
    env.loop.runUntilIdle();
    const auto confirmations = std::count_if(shown.tips.begin(), shown.tips.end(), [](const auto& t) {
        return t.text ==
               "Eye tracking calibration complete! Your gaze will now be tracked more accurately.";
    });
    EXPECT_EQ(confirmations, 1);
    EXPECT_EQ(env.log.count("Eye tracking calibration completed"), 1u);
}

}  // namespace
}  // namespace velko
