#include "platform/camera/HaarFaceLandmarkDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace velko {
namespace {

// Faces are searched at half size, and none smaller than 110 pixels across: a face at arm's
// length from the camera is larger, and the search then keeps up with 30 frames a second.
constexpr double faceSearchScale = 0.5;
constexpr int smallestFace = 55;  // at the search size
constexpr int outlinePoints = 8;

// Where the eye itself sits in the box the eye cascade finds (which holds the brow too): where
// the pupil is looked for.
cv::Rect eyeProper(const cv::Rect& box) {
    return {box.x + box.width / 10, box.y + box.height * 3 / 10, box.width * 8 / 10,
            box.height * 45 / 100};
}

// The eye's outline, from the face's box: the eye cascade's box follows the iris, so the pupil
// would always sit in its middle; the face's box stays while the eyes move. `side` is 0 for the
// eye on the left of the frame, 1 for the other.
cv::Rect eyeOpening(const cv::Rect& face, int side) {
    const double left = side == 0 ? 0.17 : 0.55;
    return {face.x + cvRound(face.width * left), face.y + cvRound(face.height * 0.31),
            cvRound(face.width * 0.28), cvRound(face.height * 0.14)};
}

LandmarkPoint relativeToFace(const cv::Rect& face, double x, double y) {
    return {(x - face.x) / face.width, 1.0 - (y - face.y) / face.height};
}

std::vector<LandmarkPoint> outline(const cv::Rect& face, const cv::Rect& eye) {
    const double cx = eye.x + eye.width / 2.0;
    const double cy = eye.y + eye.height / 2.0;
    std::vector<LandmarkPoint> points;
    for (int i = 0; i < outlinePoints; ++i) {
        const double angle = 2 * std::numbers::pi * i / outlinePoints;
        points.push_back(relativeToFace(face, cx + eye.width / 2.0 * std::cos(angle),
                                        cy + eye.height / 2.0 * std::sin(angle)));
    }
    return points;
}

// The darkest patch of the eye: its blurred minimum.
LandmarkPoint pupil(const cv::Mat& gray, const cv::Rect& face, const cv::Rect& eye) {
    cv::Mat blurred;
    cv::GaussianBlur(gray(eye), blurred, cv::Size(5, 5), 0);
    cv::Point darkest;
    cv::minMaxLoc(blurred, nullptr, nullptr, &darkest, nullptr);
    return relativeToFace(face, eye.x + darkest.x + 0.5, eye.y + darkest.y + 0.5);
}

}  // namespace

struct HaarFaceLandmarkDetector::Cascades {
    cv::CascadeClassifier face;
    cv::CascadeClassifier eye;

    std::vector<cv::Rect> faces(const cv::Mat& gray) {
        cv::Mat small;
        cv::resize(gray, small, cv::Size(), faceSearchScale, faceSearchScale, cv::INTER_AREA);
        std::vector<cv::Rect> found;
        face.detectMultiScale(small, found, 1.15, 4, 0, cv::Size(smallestFace, smallestFace));
        for (auto& box : found) {
            box = cv::Rect(cvRound(box.x / faceSearchScale), cvRound(box.y / faceSearchScale),
                           cvRound(box.width / faceSearchScale),
                           cvRound(box.height / faceSearchScale)) &
                  cv::Rect(0, 0, gray.cols, gray.rows);
        }
        std::sort(found.begin(), found.end(),
                  [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
        return found;
    }

    // The two largest eyes in the upper part of the face, left to right in the frame.
    std::vector<cv::Rect> eyes(const cv::Mat& gray, const cv::Rect& faceBox) {
        const cv::Rect upper(faceBox.x, faceBox.y, faceBox.width, faceBox.height * 6 / 10);
        std::vector<cv::Rect> found;
        eye.detectMultiScale(gray(upper), found, 1.1, 3, 0,
                             cv::Size(faceBox.width / 8, faceBox.width / 8));
        std::sort(found.begin(), found.end(),
                  [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
        if (found.size() > 2) found.resize(2);
        for (auto& box : found) box += upper.tl();
        std::sort(found.begin(), found.end(),
                  [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
        return found;
    }
};

// OpenCV would spread each search over a pool of threads of its own; the eye tracker's capture
// thread is the one core a frame gets.
HaarFaceLandmarkDetector::HaarFaceLandmarkDetector(const std::filesystem::path& cascadeFolder)
    : cascades_(std::make_unique<Cascades>()) {
    cv::setNumThreads(1);
    const auto face = cascadeFolder / "haarcascade_frontalface_default.xml";
    const auto eye = cascadeFolder / "haarcascade_eye.xml";
    if (!cascades_->face.load(face.string()) || !cascades_->eye.load(eye.string())) {
        throw std::runtime_error("The face and eye cascades are missing from " +
                                 cascadeFolder.string());
    }
}

HaarFaceLandmarkDetector::~HaarFaceLandmarkDetector() = default;

std::vector<DetectedFace> HaarFaceLandmarkDetector::detectFaces(const CameraFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.bgr.size() != static_cast<size_t>(frame.width) * frame.height * 3) {
        throw std::runtime_error("The camera frame is malformed.");
    }
    const cv::Mat bgr(frame.height, frame.width, CV_8UC3, const_cast<uint8_t*>(frame.bgr.data()));
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(gray, gray);
    std::vector<DetectedFace> faces;
    for (const cv::Rect& face : cascades_->faces(gray)) {
        const auto eyes = cascades_->eyes(gray, face);
        if (eyes.size() < 2) {
            faces.push_back({});
            continue;
        }
        faces.push_back({FaceLandmarks{{pupil(gray, face, eyeProper(eyes[0]))},
                                       {pupil(gray, face, eyeProper(eyes[1]))},
                                       outline(face, eyeOpening(face, 0)),
                                       outline(face, eyeOpening(face, 1))}});
    }
    return faces;
}

}  // namespace velko
