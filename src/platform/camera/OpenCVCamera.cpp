/*
 * Opens the first video device in the folder that this user may open and that OpenCV's V4L2
 * capture accepts, then reads mirrored BGR frames from it. open() probes each device in number
 * order, telling a refusal from a missing device. tryDevice() keeps the capture and the driver's
 * name of the first one that works. latestFrame() reads into the capture's reused Mat and copies
 * it, flipped, into a new frame. After interrupt() it gives nothing until the next open(), and a
 * closed camera gives nothing at all.
 */
#include "platform/camera/OpenCVCamera.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace velko {
namespace {

// The video devices of the folder in their number order: video0, video1, ..., video10.
std::vector<std::filesystem::path> videoDevices(const std::filesystem::path& folder) {
    std::vector<std::pair<int, std::filesystem::path>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("video") || name.size() == 5) continue;
        if (name.find_first_not_of("0123456789", 5) != std::string::npos) continue;
        found.emplace_back(std::stoi(name.substr(5)), entry.path());
    }
    // Pairs sort by number first, so video2 comes before video10, which a sort by name would
    // reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> paths;
    for (auto& [number, path] : found) paths.push_back(std::move(path));
    return paths;
}

// The name the driver gives the device, or its path.
std::string driverName(const std::filesystem::path& device) {
    std::ifstream file("/sys/class/video4linux/" + device.filename().string() + "/name");
    std::string name;
    if (std::getline(file, name) && !name.empty()) return name;
    return device.string();
}

}  // namespace

struct OpenCVCamera::Capture {
    cv::VideoCapture video;
    cv::Mat frame;
};

OpenCVCamera::OpenCVCamera(std::filesystem::path deviceFolder)
    : deviceFolder_(std::move(deviceFolder)) {}

OpenCVCamera::~OpenCVCamera() {
    close();
}

// Whether the device may be opened is what camera permission means here: a device this user may
// not open is a refusal, no device at all is a missing camera.
void OpenCVCamera::open() {
    interrupted_ = false;
    close();
    bool refused = false;
    bool present = false;
    for (const auto& device : videoDevices(deviceFolder_)) {
        // This probe only checks access; the descriptor is closed again before OpenCV opens the
        // device itself.
        const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Failures other than EACCES or EPERM mark the device as neither refused nor present.
            refused = refused || errno == EACCES || errno == EPERM;
            continue;
        }
        ::close(fd);
        present = true;
        if (tryDevice(device)) return;
    }
    // Any device that opened but that no capture accepted makes the error deviceRefused, whatever
    // the other devices did.
    if (present) throw CameraError(CameraError::Kind::deviceRefused);
    throw CameraError(refused ? CameraError::Kind::permissionDenied : CameraError::Kind::noDevice);
}

bool OpenCVCamera::tryDevice(const std::filesystem::path& device) {
    auto capture = std::make_unique<Capture>();
    if (!capture->video.open(device.string(), cv::CAP_V4L2)) return false;
    capture->video.set(cv::CAP_PROP_FRAME_WIDTH, 640);
    capture->video.set(cv::CAP_PROP_FRAME_HEIGHT, 480);
    capture->video.set(cv::CAP_PROP_BUFFERSIZE, 1);
    capture_ = std::move(capture);
    name_ = driverName(device);
    return true;
}

std::optional<CameraFrame> OpenCVCamera::latestFrame() {
    if (!capture_ || interrupted_) return std::nullopt;
    cv::Mat& raw = capture_->frame;
    if (!capture_->video.read(raw) || raw.empty() || raw.type() != CV_8UC3) return std::nullopt;
    CameraFrame frame{raw.cols, raw.rows, std::vector<uint8_t>(raw.total() * 3)};
    // The Mat wraps the frame's own buffer, so the flip about the vertical axis writes straight
    // into it.
    cv::Mat mirrored(raw.rows, raw.cols, CV_8UC3, frame.bgr.data());
    cv::flip(raw, mirrored, 1);
    return frame;
}

void OpenCVCamera::close() {
    if (capture_) capture_->video.release();
    capture_.reset();
}

}  // namespace velko
