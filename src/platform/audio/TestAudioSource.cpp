/*
 * A test double for audio capture: the factory hands the consumer a TestAudioSource and keeps the
 * matching TestAudioCapture, shared through a shared_ptr, so the test can drive or inspect a
 * capture after its source is gone. start() stores the consumer's handlers; deliver() and lose()
 * call them under the capture's mutex, and stop() clears them, so whether a chunk handler is held
 * is what isCapturing() reports.
 */
#include "platform/audio/TestAudioSource.h"

#include <utility>

namespace velko {

namespace {

// What the consumer owns: a handle on the shared test capture.
class TestAudioSource final : public AudioSource {
public:
    explicit TestAudioSource(std::shared_ptr<TestAudioCapture> capture)
        : capture_(std::move(capture)) {}
    // Dropping the source stops the capture, so a consumer that never calls stop() still counts
    // one stop if it was capturing.
    ~TestAudioSource() override { capture_->stop(); }

    std::vector<AudioStreamKind> streams() const override { return capture_->streams(); }
    void start(ChunkHandler onChunk, LossHandler onLost) override {
        capture_->start(std::move(onChunk), std::move(onLost));
    }
    void stop() override { capture_->stop(); }

private:
    std::shared_ptr<TestAudioCapture> capture_;
};

}  // namespace

TestAudioCapture::TestAudioCapture(std::vector<AudioStreamKind> streams,
                                   std::optional<AudioCaptureError> failure)
    : streams_(std::move(streams)), failure_(std::move(failure)) {}

bool TestAudioCapture::isCapturing() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(onChunk_);
}

int TestAudioCapture::stopCount() const {
    std::lock_guard lock(mutex_);
    return stopCount_;
}

void TestAudioCapture::deliver(AudioStreamKind stream, uint64_t firstFrame,
                               const std::vector<int16_t>& samples) {
    std::lock_guard lock(mutex_);
    if (onChunk_) onChunk_(AudioChunk{stream, firstFrame, samples});
}

void TestAudioCapture::start(AudioSource::ChunkHandler onChunk, AudioSource::LossHandler onLost) {
    // The failure is thrown before any handler is stored, so a failed start leaves the capture not
    // capturing; every start of that capture throws again.
    if (failure_) throw *failure_;
    std::lock_guard lock(mutex_);
    onChunk_ = std::move(onChunk);
    onLost_ = std::move(onLost);
}

void TestAudioCapture::lose(const std::string& why) {
    std::lock_guard lock(mutex_);
    // After stop() or an earlier loss nothing is told, so the loss reaches the consumer at most
    // once per start.
    if (!onChunk_) return;
    onChunk_ = nullptr;
    // std::exchange leaves onLost_ empty before the handler runs.
    if (onLost_) std::exchange(onLost_, nullptr)(why);
}

void TestAudioCapture::stop() {
    std::lock_guard lock(mutex_);
    // The loss handler is dropped even when nothing runs, but only a stop that ends a capture is
    // counted: a second stop() leaves stopCount at one.
    onLost_ = nullptr;
    if (!onChunk_) return;
    onChunk_ = nullptr;
    ++stopCount_;
}

std::unique_ptr<AudioSource> TestAudioSourceFactory::makeMeetingCapture() {
    std::lock_guard lock(mutex_);
    // The failure is copied when the capture is made, so a later failMeetingCapture() affects only
    // captures made after it.
    return make({AudioStreamKind::local, AudioStreamKind::remote}, meetingFailure_);
}

std::unique_ptr<AudioSource> TestAudioSourceFactory::makeMicrophoneCapture() {
    std::lock_guard lock(mutex_);
    return make({AudioStreamKind::local}, microphoneFailure_);
}

void TestAudioSourceFactory::failMeetingCapture(std::optional<AudioCaptureError> failure) {
    std::lock_guard lock(mutex_);
    meetingFailure_ = std::move(failure);
}

void TestAudioSourceFactory::failMicrophoneCapture(std::optional<AudioCaptureError> failure) {
    std::lock_guard lock(mutex_);
    microphoneFailure_ = std::move(failure);
}

std::vector<std::shared_ptr<TestAudioCapture>> TestAudioSourceFactory::captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
}

std::shared_ptr<TestAudioCapture> TestAudioSourceFactory::latest() const {
    std::lock_guard lock(mutex_);
    return captures_.empty() ? nullptr : captures_.back();
}

std::unique_ptr<AudioSource> TestAudioSourceFactory::make(
    std::vector<AudioStreamKind> streams, const std::optional<AudioCaptureError>& failure) {
    auto capture = std::make_shared<TestAudioCapture>(std::move(streams), failure);
    // Runs with mutex_ held by the make...() callers; every capture stays listed for the factory's
    // life.
    captures_.push_back(capture);
    return std::make_unique<TestAudioSource>(std::move(capture));
}

}  // namespace velko
