#include "platform/audio/PulseRecordStream.h"

#include <algorithm>
#include <cstring>
#include <span>

#include <pulse/pulseaudio.h>

#include "platform/Log.h"
#include "platform/text/NumberText.h"

namespace velko {

struct PulseRecordStream::Callbacks {
    static void state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseRecordStream*>(data);
        const pa_stream_state_t now = pa_stream_get_state(stream);
        if (!PA_STREAM_IS_GOOD(now) && self->onEnded_) self->onEnded_();
        self->connection_.signal();
    }

    static void read(pa_stream*, size_t, void* data) {
        static_cast<PulseRecordStream*>(data)->read();
    }
};

namespace {

AudioCaptureError streamError(PulseConnection& connection, const std::string& what) {
    return AudioCaptureError(AudioCaptureError::Kind::engineInitializationFailed,
                             what + ": " + pa_strerror(pa_context_errno(connection.context())));
}

}  // namespace

PulseRecordStream::PulseRecordStream(PulseConnection& connection, const Labels& labels,
                                     const Target& target, CaptureClock& clock,
                                     AudioSource::ChunkHandler onChunk,
                                     std::function<void()> onEnded)
    : connection_(connection),
      name_(labels.name),
      kind_(labels.kind),
      origin_(labels.origin),
      clock_(clock),
      onChunk_(std::move(onChunk)),
      onEnded_(std::move(onEnded)) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kSpeechSampleRate, 1};
    stream_ = pa_stream_new(connection.context(), labels.name, &spec, nullptr);
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, &Callbacks::state, this);
    pa_stream_set_read_callback(stream_, &Callbacks::read, this);
    if (target.monitorOf) pa_stream_set_monitor_stream(stream_, *target.monitorOf);
    // Fragments of one chunk keep the latency of the recogniser's input near 64 ms.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(chunkFrames * sizeof(int16_t));
    const char* source = target.source.empty() ? nullptr : target.source.c_str();
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | (target.corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
    pa_stream_connect_record(stream_, source, &attributes, flags);
}

PulseRecordStream::~PulseRecordStream() {
    if (!stream_) return;
    detach();
    pa_stream_unref(stream_);
}

void PulseRecordStream::detach() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
}

void PulseRecordStream::waitUntilRecording() {
    if (!stream_) throw streamError(connection_, "Cannot create a recording stream");
    while (true) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) return;
        if (!PA_STREAM_IS_GOOD(state)) throw streamError(connection_, "Cannot start recording");
        connection_.wait();
    }
}

void PulseRecordStream::read() {
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream_) > 0) {
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
        const size_t frames = bytes / sizeof(int16_t);
        if (data) {
            const size_t old = pending_.size();
            pending_.resize(old + frames);
            std::memcpy(pending_.data() + old, data, frames * sizeof(int16_t));
        } else {
            // A hole in the server's buffer: silence keeps the frame clock true.
            pending_.resize(pending_.size() + frames, 0);
        }
        pa_stream_drop(stream_);
    }
    if (!nextFrame_) {
        takePlace();
        // The first samples go on at once, however few: the mix waits for a stream only once it
        // has delivered, and while a first block filled up it mixed the other side's frames past
        // it.
        handOn(pending_.size());
    }
    size_t offset = 0;
    for (; pending_.size() - offset >= chunkFrames; offset += chunkFrames) {
        onChunk_(AudioChunk{kind_, *nextFrame_,
                            std::span<const int16_t>(pending_.data() + offset, chunkFrames),
                            origin_});
        *nextFrame_ += chunkFrames;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
    clock_.heard = std::max(clock_.heard, *nextFrame_ + pending_.size());
}

void PulseRecordStream::handOn(size_t frames) {
    if (frames == 0) return;
    onChunk_(
        AudioChunk{kind_, *nextFrame_, std::span<const int16_t>(pending_.data(), frames), origin_});
    *nextFrame_ += frames;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames));
}

std::optional<uint64_t> PulseRecordStream::finish() {
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) read();
    if (!nextFrame_) return std::nullopt;
    handOn(pending_.size());
    return nextFrame_;
}

uint64_t CaptureClock::now() const {
    const auto elapsed = std::chrono::steady_clock::now() - origin;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kSpeechSampleRate /
        1'000'000);
}

// The newest of the first samples is "now": a recording has what an output plays within a
// fragment of its playing. The latency the server reports is no better: for a stream that has just
// started it was off by up to 0.7 s (measured on virtual outputs, whose recordings all had the same
// sound within 10 ms).
void PulseRecordStream::takePlace() {
    const uint64_t burst = pending_.size();
    const uint64_t now = clock_.now();
    nextFrame_ = now > burst ? now - burst : 0;
    if (clock_.heard == 0) return;
    Log::line("⏱️", "MeetingAudio",
              name_ + " joins the capture at " +
                  NumberText::fixed(static_cast<double>(*nextFrame_) / kSpeechSampleRate, 2) +
                  " s");
}

}  // namespace velko
