#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/permissions/DeviceAccess.h"
#include "platform/permissions/SystemSettings.h"

namespace velko {

// Probes whose answers the test sets; safe to read from a worker while the test changes them.
class TestDeviceAccess final : public DeviceAccess {
public:
    bool canCaptureScreen() override { return screen.load(); }
    bool canSynthesizeInput() override { return input.load(); }
    CaptureAuthorizationStatus microphoneStatus() override {
        std::lock_guard lock(mutex_);
        if (microphoneAnswers_.empty()) return microphone.load();
        const auto answer = microphoneAnswers_.front();
        microphoneAnswers_.pop_front();
        return answer;
    }
    // The answers of the next microphone probes, in order, before `microphone` answers again:
    // for a probe on a worker that must see a given answer whenever it runs.
    void queueMicrophoneAnswers(std::initializer_list<CaptureAuthorizationStatus> answers) {
        std::lock_guard lock(mutex_);
        microphoneAnswers_.insert(microphoneAnswers_.end(), answers);
    }
    CaptureAuthorizationStatus cameraStatus() override { return camera.load(); }

    std::atomic<bool> screen{true};
    std::atomic<bool> input{true};
    std::atomic<CaptureAuthorizationStatus> microphone{CaptureAuthorizationStatus::authorized};
    std::atomic<CaptureAuthorizationStatus> camera{CaptureAuthorizationStatus::authorized};

private:
    std::mutex mutex_;
    std::deque<CaptureAuthorizationStatus> microphoneAnswers_;
};

// Settings that record what was asked of them and answer whether a pane "opened".
class TestSystemSettings final : public SystemSettings {
public:
    bool open(SettingsPane pane) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(pane);
        return available.load();
    }
    std::vector<SettingsPane> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    std::atomic<bool> available{true};

private:
    mutable std::mutex mutex_;
    std::vector<SettingsPane> opened_;
};

}  // namespace velko
