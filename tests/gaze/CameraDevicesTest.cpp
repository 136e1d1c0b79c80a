#include <gtest/gtest.h>

#include <fstream>

#include "DrawnFace.h"
#include "gaze/GazeEstimator.h"
#include "platform/VirtualClock.h"

#include "platform/camera/HaarFaceLandmarkDetector.h"
#include "platform/camera/OpenCVCamera.h"
#include "platform/camera/TestFrameSource.h"
#include "support/TemporaryFolder.h"

namespace velko {
namespace {

// Whether the camera may be used is whether a video device opens: none at all is a missing
// camera; a device that is there but gives no video is refused.
TEST(OpenCVCameraTest, ADeviceFolderWithoutAUsableCameraSaysWhy) {
    test::TemporaryFolder empty;
    OpenCVCamera none(empty.path());
    try {
        none.open();
        FAIL() << "opened a camera in an empty folder";
    } catch (const CameraError& error) {
        EXPECT_EQ(error.code(), 3);
        EXPECT_STREQ(error.what(), "No suitable video device found.");
    }
    EXPECT_FALSE(none.latestFrame());

    test::TemporaryFolder fake;
    std::ofstream(fake.path() / "video0") << "not a camera";
    std::ofstream(fake.path() / "videoX") << "not a device name";
    OpenCVCamera notVideo(fake.path());
    try {
        notVideo.open();
        FAIL() << "opened a plain file as a camera";
    } catch (const CameraError& error) {
        EXPECT_EQ(error.code(), 4);
    }
}

TEST(HaarFaceLandmarkDetectorTest, FindsNoFaceInAnEmptyFrameAndRefusesAMalformedOne) {
    HaarFaceLandmarkDetector detector;
    EXPECT_TRUE(detector.detectFaces(TestFrameSource::blankFrame()).empty());
    EXPECT_THROW(detector.detectFaces(CameraFrame{640, 480, std::vector<uint8_t>(10)}),
                 std::runtime_error);
    test::TemporaryFolder empty;
    EXPECT_THROW(HaarFaceLandmarkDetector{empty.path()}, std::runtime_error);
}

// The cascades find the drawn face and both its eyes; the pupils are the dark centres of the
// irises, so the estimated gaze follows them sideways.
TEST(HaarFaceLandmarkDetectorTest, FindsTheEyesOfADrawnFaceAndThePupilsInThem) {
    HaarFaceLandmarkDetector detector;
    const auto faces = detector.detectFaces(test::drawnFace());
    ASSERT_EQ(faces.size(), 1u);
    ASSERT_TRUE(faces[0].landmarks);
    const FaceLandmarks& eyes = *faces[0].landmarks;
    ASSERT_EQ(eyes.leftPupil.size(), 1u);
    EXPECT_EQ(eyes.leftEye.size(), 8u);
    EXPECT_LT(eyes.leftPupil[0].x, eyes.rightPupil[0].x);
    EXPECT_NEAR(eyes.leftPupil[0].y, eyes.rightPupil[0].y, 0.03);

    VirtualClock clock;
    const Rect screen{{0, 0}, {1920, 1080}};
    const auto gazeX = [&](int lookX) {
        GazeEstimator estimator(clock);
        const auto found = detector.detectFaces(test::drawnFace(lookX));
        EXPECT_FALSE(found.empty());
        if (found.empty() || !found[0].landmarks) return -1.0;
        const auto estimate = estimator.estimate(*found[0].landmarks, screen, false);
        return estimate ? estimate->point.x : -1.0;
    };
    const double left = gazeX(-5);
    const double middle = gazeX(0);
    const double right = gazeX(5);
    EXPECT_LT(left, middle);
    EXPECT_LT(middle, right);
    EXPECT_GT(left, 0);
}

}  // namespace
}  // namespace velko
