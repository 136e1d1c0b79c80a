/*
 * Tests CameraEyeTracker driven by a scripted camera and face detector. Frames are read on a real
 * capture thread, while delivery to the delegate and the calibration happen on a virtual main
 * loop. The fixture builds the tracker lazily, so a test can set defaults, faces or camera
 * failures first. The tests cover gaze delivery and its de-duplication, debug frame logging, face
 * loss, camera refusal errors, stop/start/destruction of the capture, and how calibration starts
 * tracking and receives samples.
 */
#include <gtest/gtest.h>

#include "platform/Json.h"

#include "GazeFixtures.h"
#include "gaze/CameraEyeTracker.h"
#include "gaze/GazeNotifications.h"
#include "platform/camera/ScriptedFaceDetector.h"
#include "platform/camera/TestFrameSource.h"
#include "support/TestEnvironment.h"

using namespace std::chrono_literals;

namespace velko {
namespace {

using test::faceLookingAt;

class RecordingDelegate final : public EyeTrackerDelegate {
public:
    // Records every delivery in order, absent points included.
    void handleGazePoint(std::optional<Point> point) override { points.push_back(point); }
    void eyeTrackerDidFail(const EyeTrackerError& error) override { failures.push_back(error); }
    std::vector<std::optional<Point>> points;
    std::vector<EyeTrackerError> failures;
};

// Has no calibration area; the calibration test shows the window is still shown and calibration
// still runs.
class NoWindows final : public CalibrationWindows {
public:
    void showCalibrationWindow(CalibrationManager&) override { ++shown; }
    std::optional<Rect> calibrationArea() const override { return std::nullopt; }
    int shown = 0;
};

// The tracker on a scripted camera and detector, on a 1920 x 1080 main screen; its capture
// thread is real, the main loop's time virtual.
class CameraEyeTrackerTest : public ::testing::Test {
protected:
    CameraEyeTracker& tracker() {
        if (!tracker_) {
            // Created on first use, so settings made before the first call are in place when the
            // tracker is built.
            tracker_ = std::make_unique<CameraEyeTracker>(
                EyeTrackerServices{env.loop, env.notifications, env.defaults, camera, detector,
                                   calibration,
                                   [] {
                                       // With a 1920 x 1080 screen, faceLookingAt(0.5, 0.5) lands
                                       // on (960, 540).
                                       return Rect{{0, 0}, {1920, 1080}};
                                   }},
                &delegate);
        }
        return *tracker_;
    }

    void startAndWaitForTheCamera() {
        const int before = camera.reads();
        tracker().startTracking();
        // A rising read count shows the capture thread reached the camera; the assertion fails if
        // the loop gives up first.
        ASSERT_TRUE(env.loop.runUntil([&] { return camera.reads() > before; }));
    }

    // One frame through the whole road: detected, estimated, handed to the main loop and run.
    void frame() {
        const int before = camera.reads();
        camera.push(TestFrameSource::blankFrame());
        ASSERT_TRUE(env.loop.runUntil([&] { return camera.reads() > before; }));
        // Runs the work the capture thread handed to the main loop, so the delegate has heard the
        // frame before the test looks.
        env.loop.runUntilIdle();
    }

    test::TestEnvironment env;
    TestFrameSource camera;
    ScriptedFaceDetector detector;
    NoWindows windows;
    CalibrationManager calibration{env.loop, env.notifications, env.defaults, windows};
    RecordingDelegate delegate;
    // Held by pointer so a test can destroy the tracker while its capture runs.
    std::unique_ptr<CameraEyeTracker> tracker_;
};

TEST_F(CameraEyeTrackerTest, FramesBecomeGazePointsOnTheMainLoop) {
    detector.setFaces({faceLookingAt(0.5, 0.5)});
    startAndWaitForTheCamera();
    EXPECT_TRUE(tracker().isTracking());
    frame();
    ASSERT_EQ(delegate.points.size(), 1u);
    EXPECT_EQ(delegate.points[0], (Point{960, 540}));
    frame();  // the same place again: not delivered
    EXPECT_EQ(delegate.points.size(), 1u);
    // Both frames count, even though only the first was delivered.
    EXPECT_EQ(tracker().frameCounter(), 2);
    EXPECT_TRUE(
        env.log.contains("EyeTracker: setupCaptureSession - Using video device: Test Camera"));
}

TEST_F(CameraEyeTrackerTest, InDebugModeEveryThirtiethFrameIsLogged) {
    env.defaults.set("DebugMode", true);
    startAndWaitForTheCamera();
    // 91 frames contain three multiples of 30: 30, 60 and 90.
    for (int i = 0; i < 91; ++i) frame();
    EXPECT_EQ(tracker().frameCounter(), 91);
    EXPECT_EQ(env.log.count("EyeTracker: captureOutput - Processing frame "), 3u);
    for (const char* line : {"Processing frame 30", "Processing frame 60", "Processing frame 90"}) {
        EXPECT_TRUE(env.log.contains(line)) << line;
    }
}

// A lost face clears the gaze once: the delegate hears one absent point, then nothing.
TEST_F(CameraEyeTrackerTest, ALostFaceIsReportedOnce) {
    detector.setFaces({faceLookingAt(0.25, 0.5), faceLookingAt(0.75, 0.5)});
    startAndWaitForTheCamera();
    frame();
    ASSERT_EQ(delegate.points.size(), 1u);
    // 0.25 · 1920 = 480; only the first detected face is used.
    EXPECT_EQ(delegate.points[0]->x, 480);  // the first face's
    detector.setFaces({});
    frame();
    frame();
    EXPECT_EQ(delegate.points.size(), 2u);
    EXPECT_EQ(delegate.points[1], std::nullopt);
    EXPECT_EQ(env.log.count("No face detected. Clearing last known gaze point."), 1u);
    EXPECT_EQ(tracker().lastKnownGazePoint(), std::nullopt);

    // After a clear, a face with no landmarks gives no point, and there is nothing left to clear.
    detector.setFaces({DetectedFace{}});  // a face without eyes, nothing known: silence
    frame();
    detector.setFaces({faceLookingAt(0.75, 0.5)});
    frame();
    EXPECT_EQ(delegate.points.size(), 3u);
    // 0.75 · 1920 = 1440, unsmoothed because the clear reset the smoothing.
    EXPECT_EQ(delegate.points[2], (Point{1440, 540}));  // no smoothing after a clear
    detector.failWith("the detector broke");
    frame();
    // The detector error clears the known point, and that clear is delivered as a fourth point.
    ASSERT_EQ(delegate.points.size(), 4u);
    EXPECT_TRUE(env.log.contains(
        "EyeTracker: handleFaceLandmarks - Clearing last known gaze point due to error."));
}

TEST_F(CameraEyeTrackerTest, ACameraThatCannotBeUsedReachesTheDelegate) {
    struct Case {
        CameraError::Kind kind;
        int64_t code;
        const char* description;
    };
    const Case cases[] = {
        {CameraError::Kind::noDevice, 3, "No suitable video device found."},
        {CameraError::Kind::permissionDenied, 1, "Camera permission denied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The same tracker serves both cases, so the failures from the previous case are dropped
        // first.
        delegate.failures.clear();
        // Codes expected here: 3 for a missing device, 1 for refused permission.
        camera.failOpen(c.kind);
        tracker().startTracking();
        ASSERT_TRUE(env.loop.runUntil([&] { return !delegate.failures.empty(); }));
        EXPECT_EQ(delegate.failures[0].domain, "com.tavrin.EyeTracker");
        EXPECT_EQ(delegate.failures[0].code, c.code);
        EXPECT_EQ(delegate.failures[0].localizedDescription, c.description);
        EXPECT_FALSE(tracker().isTracking());
    }
    EXPECT_TRUE(env.log.contains("EyeTracker: Camera permission denied. Cannot start tracking."));
    // The failed start left its session: a stop runs its body.
    tracker().stopTracking();
    EXPECT_TRUE(env.log.contains("EyeTracker: Session was not running."));
}

TEST_F(CameraEyeTrackerTest, StopJoinsTheCaptureAndAStartAfterwardsReusesTheSession) {
    tracker().stopTracking();
    EXPECT_TRUE(env.log.contains(
        "EyeTracker: stopTracking() called but not tracking or no session exists."));

    detector.setFaces({faceLookingAt(0.5, 0.5)});
    startAndWaitForTheCamera();
    // A second start while tracking only logs.
    tracker().startTracking();
    EXPECT_TRUE(env.log.contains("EyeTracker: startTracking() called but already tracking."));
    frame();
    tracker().stopTracking();
    EXPECT_FALSE(tracker().isTracking());
    EXPECT_FALSE(camera.isOpen());
    EXPECT_EQ(tracker().lastKnownGazePoint(), std::nullopt);
    EXPECT_TRUE(env.log.contains("EyeTracker: Stopped tracking. isTracking = false."));

    // The session is reused, the frame counter starts over at 0, and the camera opens a second
    // time.
    startAndWaitForTheCamera();
    EXPECT_EQ(env.log.count("EyeTracker: Using existing capture session."), 1u);
    EXPECT_EQ(tracker().frameCounter(), 0);
    EXPECT_EQ(camera.openCount(), 2);
    tracker_.reset();  // destroyed while the capture runs: it joins and closes the camera
    EXPECT_FALSE(camera.isOpen());
}

// While a calibration runs, every frame posts its uncalibrated point as a sample.
TEST_F(CameraEyeTrackerTest, WhileCalibratingEveryFramePostsItsPoint) {
    std::vector<Point> samples;
    ObserverToken observer = env.notifications.observeDirect(
        gazePointDetected, [&](const Point& p) { samples.push_back(p); });
    detector.setFaces({faceLookingAt(0.5, 0.5)});
    tracker().startCalibration();
    EXPECT_TRUE(env.log.contains("EyeTracker: Starting tracking before calibration..."));
    ASSERT_TRUE(env.loop.runUntil([&] { return camera.reads() > 0; }));
    // Calibration begins one second after startCalibration.
    env.loop.advance(1s);
    EXPECT_TRUE(calibration.isCalibrating().get());
    EXPECT_EQ(windows.shown, 1);
    frame();
    frame();
    // Both frames are posted as samples while calibrating, but the delegate still hears the
    // unmoved point only once.
    EXPECT_EQ(samples, (std::vector<Point>{{960, 540}, {960, 540}}));
    EXPECT_EQ(delegate.points, (std::vector<std::optional<Point>>{Point{960, 540}}));
}

// Started while the camera is refused, the calibration still starts a second later.
TEST_F(CameraEyeTrackerTest, ACalibrationStartsAfterASecondEvenWhenTheCameraIsRefused) {
    camera.failOpen(CameraError::Kind::permissionDenied);
    tracker().startCalibration();
    ASSERT_TRUE(env.loop.runUntil([&] { return !delegate.failures.empty(); }));
    EXPECT_FALSE(calibration.isCalibrating().get());
    // The camera is refused, yet the one-second delay still starts the calibration.
    env.loop.advance(1s);
    EXPECT_TRUE(calibration.isCalibrating().get());
    EXPECT_TRUE(env.log.contains(
        "EyeTracker: Initiating calibration process after session start attempt."));
}

}  // namespace
}  // namespace velko
