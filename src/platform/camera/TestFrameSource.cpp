/*
 * Hands pushed frames to a blocking reader through one pending slot, guarded by a mutex, with a
 * condition variable that every change wakes. latestFrame() waits for a frame, an interrupt or a
 * close. An interrupt lasts until the next open().
 */
#include "platform/camera/TestFrameSource.h"

namespace velko {

void TestFrameSource::open() {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
    if (openFailure_) throw CameraError(*openFailure_);
    open_ = true;
    ++openCount_;
}

std::optional<CameraFrame> TestFrameSource::latestFrame() {
    std::unique_lock lock(mutex_);
    ++reads_;
    // Waiters are woken before this read blocks, so a test watching reads() learns that the reader
    // has finished with the previous frame.
    changed_.notify_all();
    changed_.wait(lock, [this] { return interrupted_ || !open_ || pending_; });
    // An interrupt or close wins over a pending frame, which then stays in the slot.
    if (interrupted_ || !open_) return std::nullopt;
    std::optional<CameraFrame> frame = std::move(pending_);
    pending_.reset();
    return frame;
}

void TestFrameSource::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

void TestFrameSource::close() {
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        pending_.reset();
    }
    changed_.notify_all();
}

void TestFrameSource::failOpen(std::optional<CameraError::Kind> kind) {
    std::lock_guard lock(mutex_);
    openFailure_ = kind;
}

void TestFrameSource::push(CameraFrame frame) {
    {
        std::lock_guard lock(mutex_);
        // A frame replaced before any read took it counts as dropped.
        if (pending_) ++dropped_;
        pending_ = std::move(frame);
    }
    changed_.notify_all();
}

CameraFrame TestFrameSource::blankFrame() {
    return {640, 480, std::vector<uint8_t>(640 * 480 * 3, 128)};
}

bool TestFrameSource::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

int TestFrameSource::openCount() const {
    std::lock_guard lock(mutex_);
    return openCount_;
}

int TestFrameSource::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

int TestFrameSource::droppedFrames() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace velko
