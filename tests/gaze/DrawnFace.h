#pragma once

#include <opencv2/imgproc.hpp>

#include "platform/camera/CameraFrameSource.h"

namespace velko::test {

// A 640 x 480 camera frame of a drawn face (skin, hair, brows, eyes with irises, nose, mouth)
// that OpenCV's face and eye cascades find, its pupils moved `lookX` pixels sideways in their
// eyes. The pupils' centres are at (275 + lookX, 206) and (365 + lookX, 206).
inline CameraFrame drawnFace(int lookX = 0) {
    CameraFrame frame{640, 480, std::vector<uint8_t>(640 * 480 * 3)};
    cv::Mat image(480, 640, CV_8UC3, frame.bgr.data());
    for (int y = 0; y < 480; ++y) image.row(y).setTo(cv::Scalar(90 + y / 8, 100 + y / 10, 110));
    const cv::Point centre(320, 240);
    cv::ellipse(image, centre, cv::Size(110, 145), 0, 0, 360, cv::Scalar(150, 175, 215), -1);
    cv::ellipse(image, centre + cv::Point(0, -135), cv::Size(115, 60), 0, 180, 360,
                cv::Scalar(40, 50, 60), -1);
    for (int side : {-1, 1}) {
        const cv::Point eye = centre + cv::Point(side * 45, -34);
        const cv::Point pupil = eye + cv::Point(lookX, 0);
        cv::line(image, eye + cv::Point(-28, -28), eye + cv::Point(28, -30), cv::Scalar(50, 60, 70),
                 8);
        cv::ellipse(image, eye, cv::Size(26, 13), 0, 0, 360, cv::Scalar(235, 235, 235), -1);
        cv::circle(image, pupil, 10, cv::Scalar(70, 50, 30), -1);
        cv::circle(image, pupil, 5, cv::Scalar(10, 10, 10), -1);
        cv::ellipse(image, eye, cv::Size(26, 13), 0, 0, 360, cv::Scalar(60, 70, 90), 2);
    }
    cv::line(image, centre + cv::Point(0, -20), centre + cv::Point(-8, 35),
             cv::Scalar(120, 140, 180), 4);
    cv::ellipse(image, centre + cv::Point(0, 75), cv::Size(38, 12), 0, 0, 360,
                cv::Scalar(80, 80, 150), -1);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
    return frame;
}

}  // namespace velko::test
