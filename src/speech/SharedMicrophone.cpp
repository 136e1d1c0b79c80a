/*
 * Lets many sources share one stream of chunks, with at most one following it at a time. Every
 * Source points at the same Follower, and a start makes that source the follower. The deliverer
 * hands each non-empty chunk to the follower's handler under the same mutex.
 */
#include "speech/SharedMicrophone.h"

#include <mutex>

namespace velko {

// The handler of the source that follows the chunks now; held while a chunk is delivered, so a
// stop returns only once no delivery runs.
struct SharedMicrophone::Follower {
    std::mutex mutex;
    const void* source = nullptr;
    AudioSource::ChunkHandler handler;
};

class SharedMicrophone::Source final : public AudioSource {
public:
    explicit Source(std::shared_ptr<Follower> follower) : follower_(std::move(follower)) {}
    ~Source() override { stop(); }

    std::vector<AudioStreamKind> streams() const override { return {AudioStreamKind::local}; }

    void start(ChunkHandler onChunk, LossHandler) override {
        std::lock_guard lock(follower_->mutex);
        follower_->source = this;
        follower_->handler = std::move(onChunk);
    }

    void stop() override {
        std::lock_guard lock(follower_->mutex);
        // A source replaced by a later start finds the other source recorded here and leaves that
        // source's handler in place.
        if (follower_->source != this) return;
        follower_->source = nullptr;
        follower_->handler = nullptr;
    }

private:
    const std::shared_ptr<Follower> follower_;
};

SharedMicrophone::SharedMicrophone(MainLoop& loop)
    : follower_(std::make_shared<Follower>()), isRecording_(false, loop) {}

std::function<void(const AudioChunk&)> SharedMicrophone::deliverer() const {
    // Captures the Follower, not this object. The handler runs under the mutex, so it must not
    // start or stop a source of this microphone.
    return [follower = follower_](const AudioChunk& chunk) {
        if (chunk.samples.empty()) return;
        std::lock_guard lock(follower->mutex);
        if (follower->handler) follower->handler(chunk);
    };
}

std::unique_ptr<AudioSource> SharedMicrophone::makeSource() const {
    return std::make_unique<Source>(follower_);
}

}  // namespace velko
