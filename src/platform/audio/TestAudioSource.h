#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioSource.h"

namespace velko {

// The test side of one capture made by TestAudioSourceFactory: the test pushes chunks through it
// as the sound server would, and sees whether the capture runs. Outlives the source it controls.
class TestAudioCapture {
public:
    TestAudioCapture(std::vector<AudioStreamKind> streams,
                     std::optional<AudioCaptureError> failure);

    const std::vector<AudioStreamKind>& streams() const { return streams_; }
    bool isCapturing() const;
    int stopCount() const;

    // Hands a chunk to the consumer on the calling thread; dropped unless capturing.
    void deliver(AudioStreamKind stream, uint64_t firstFrame, const std::vector<int16_t>& samples);

    // The sound server goes away: the capture delivers nothing more and tells its consumer, on
    // the calling thread, as a real source does from its own.
    void lose(const std::string& why);

    void start(AudioSource::ChunkHandler onChunk, AudioSource::LossHandler onLost);
    void stop();

private:
    const std::vector<AudioStreamKind> streams_;
    const std::optional<AudioCaptureError> failure_;
    // Held while a chunk is delivered, so stop() returns only when no delivery runs.
    mutable std::mutex mutex_;
    AudioSource::ChunkHandler onChunk_;
    AudioSource::LossHandler onLost_;
    int stopCount_ = 0;
};

// Capture paths for tests: each make...() answers a new source whose start fails when a failure
// was set for its kind, and keeps its TestAudioCapture for the test to drive.
class TestAudioSourceFactory final : public AudioSourceFactory {
public:
    std::unique_ptr<AudioSource> makeMeetingCapture() override;
    std::unique_ptr<AudioSource> makeMicrophoneCapture() override;

    void failMeetingCapture(std::optional<AudioCaptureError> failure);
    void failMicrophoneCapture(std::optional<AudioCaptureError> failure);

    // Every capture made so far, oldest first.
    std::vector<std::shared_ptr<TestAudioCapture>> captures() const;
    // The newest capture; null before the first.
    std::shared_ptr<TestAudioCapture> latest() const;

private:
    std::unique_ptr<AudioSource> make(std::vector<AudioStreamKind> streams,
                                      const std::optional<AudioCaptureError>& failure);

    mutable std::mutex mutex_;
    std::optional<AudioCaptureError> meetingFailure_;
    std::optional<AudioCaptureError> microphoneFailure_;
    std::vector<std::shared_ptr<TestAudioCapture>> captures_;
};

}  // namespace velko
