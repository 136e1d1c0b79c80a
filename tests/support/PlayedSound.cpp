/*
 * Listens to a PulseAudio source on a reader thread and records when a played sound is heard.
 * RecordingClient blocks on fixed-size reads of mono 16-bit samples and passes each fragment,
 * stamped with steady_clock, to a callback. PlayedSound keeps the stamps of fragments whose level
 * reaches kSoundLevel. The stamps are appended in time order, so the queries search them by
 * lower_bound.
 */
#include "support/PlayedSound.h"

#include <pulse/error.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/audio/AudioSource.h"

namespace velko::test {

// Root mean square relative to full scale: a constant 16384 gives sqrt(16384²)/32768 = 0.5, and
// silence or an empty span gives 0.
float levelOf(std::span<const int16_t> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (const int16_t sample : samples) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0);
}

pa_simple* openSoundStream(const std::string& application, pa_stream_direction_t direction,
                           const std::string& device, pa_buffer_attr attributes) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kSpeechSampleRate, 1};
    // A maxlength of (uint32_t)-1 lets the PulseAudio server choose the buffer limit.
    attributes.maxlength = static_cast<uint32_t>(-1);
    int error = 0;
    // A null server means the default server, and an empty device name asks for the default
    // device.
    pa_simple* stream = pa_simple_new(nullptr, application.c_str(), direction,
                                      device.empty() ? nullptr : device.c_str(), "velko-test",
                                      &spec, nullptr, &attributes, &error);
    if (!stream) throw std::runtime_error("no stream on " + device + ": " + pa_strerror(error));
    return stream;
}

RecordingClient::RecordingClient(const std::string& source, std::size_t frames, Handler onFragment)
    : frames_(frames), onFragment_(std::move(onFragment)) {
    pa_buffer_attr attributes{};
    // One frame of mono S16 is two bytes, so each read fragment holds exactly `frames` samples.
    attributes.fragsize = static_cast<uint32_t>(frames * sizeof(int16_t));
    stream_ = openSoundStream("velko-test-listener", PA_STREAM_RECORD, source, attributes);
    thread_ = std::thread([this] { readAll(); });
}

RecordingClient::~RecordingClient() {
    // pa_simple_read blocks, so the join waits for the current fragment to arrive before the
    // stream is freed.
    stopping_ = true;
    thread_.join();
    pa_simple_free(stream_);
}

void RecordingClient::readAll() {
    std::vector<int16_t> fragment(frames_);
    int error = 0;
    // `stopping_` is checked only between reads, and a failed read also ends the loop.
    while (!stopping_ && pa_simple_read(stream_, fragment.data(), fragment.size() * sizeof(int16_t),
                                        &error) >= 0) {
        onFragment_(fragment, std::chrono::steady_clock::now());
    }
}

PlayedSound::PlayedSound(std::string source) : source_(std::move(source)) {
    connect();
}

void PlayedSound::connect() {
    // The old client is destroyed first, so its thread is joined and its stream freed before the
    // new one opens, and stamps stay in order.
    client_.reset();
    client_ = std::make_unique<RecordingClient>(
        source_, kSpeechSampleRate / 100, [this](std::span<const int16_t> fragment, TimePoint at) {
            if (levelOf(fragment) < kSoundLevel) return;
            std::lock_guard lock(mutex_);
            sounds_.push_back(at);
        });
}

std::optional<PlayedSound::TimePoint> PlayedSound::lastSound() const {
    std::lock_guard lock(mutex_);
    if (sounds_.empty()) return std::nullopt;
    return sounds_.back();
}

std::optional<PlayedSound::TimePoint> PlayedSound::firstSoundFrom(TimePoint from) const {
    std::lock_guard lock(mutex_);
    // The first sound at or after `from`.
    const auto found = std::lower_bound(sounds_.begin(), sounds_.end(), from);
    if (found == sounds_.end()) return std::nullopt;
    return *found;
}

std::optional<PlayedSound::TimePoint> PlayedSound::lastSoundBetween(TimePoint from,
                                                                    TimePoint to) const {
    std::lock_guard lock(mutex_);
    // `end` is the first stamp at or after `to`, so the range is [from, to) and the stamp just
    // before `end` is the latest in it.
    const auto end = std::lower_bound(sounds_.begin(), sounds_.end(), to);
    if (end == sounds_.begin() || *(end - 1) < from) return std::nullopt;
    return *(end - 1);
}

}  // namespace velko::test
