#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/camera/CameraFrameSource.h"

namespace velko {

// A camera for tests: frames are handed in with push(); a reader gets the newest one, older ones
// that nobody read are dropped as a real camera drops them. open() can be made to fail.
class TestFrameSource final : public CameraFrameSource {
public:
    void open() override;
    std::optional<CameraFrame> latestFrame() override;
    void interrupt() override;
    void close() override;
    std::string deviceName() const override { return "Test Camera"; }

    // The next open() throws this error (and every later one, until cleared).
    void failOpen(std::optional<CameraError::Kind> kind);
    void push(CameraFrame frame);
    // A blank frame of the camera's size.
    static CameraFrame blankFrame();

    bool isOpen() const;
    int openCount() const;
    // Frames pushed that were replaced by a newer one before anyone read them.
    int droppedFrames() const;
    // Calls of latestFrame() so far: once it exceeds the frames pushed, the reader has finished
    // with the last one.
    int reads() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<CameraError::Kind> openFailure_;
    std::optional<CameraFrame> pending_;
    bool open_ = false;
    bool interrupted_ = false;
    int openCount_ = 0;
    int dropped_ = 0;
    int reads_ = 0;
};

}  // namespace velko
