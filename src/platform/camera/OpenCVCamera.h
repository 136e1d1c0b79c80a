#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/camera/CameraFrameSource.h"

namespace velko {

// The camera through OpenCV's V4L2 capture: the first video device (video0, video1, ...) that
// this user may open, at 640 x 480, frames mirrored. The driver keeps a single buffer, so a slow
// reader gets the newest frame rather than a queue of old ones.
class OpenCVCamera final : public CameraFrameSource {
public:
    explicit OpenCVCamera(std::filesystem::path deviceFolder = "/dev");
    ~OpenCVCamera() override;

    void open() override;
    std::optional<CameraFrame> latestFrame() override;
    void interrupt() override { interrupted_ = true; }
    void close() override;
    std::string deviceName() const override { return name_; }

private:
    struct Capture;
    bool tryDevice(const std::filesystem::path& device);

    std::filesystem::path deviceFolder_;
    std::unique_ptr<Capture> capture_;
    std::string name_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace velko
