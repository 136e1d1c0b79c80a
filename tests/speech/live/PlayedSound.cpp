/*
 * Records one source of the sound server on its own thread, in fragments of a hundredth of a
 * second, and stamps the steady-clock time of the latest fragment louder than a quiet room. The
 * thread writes that stamp and lastSound reads it under the same mutex. The constructor opens the
 * record stream before it starts the thread. The destructor sets stopping_, joins the thread and
 * only then frees the stream, so no read runs on a freed stream.
 */
#include "PlayedSound.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "platform/audio/AudioSource.h"

namespace velko::test {

namespace {

// A hundredth of the sample rate, so each fragment is 10 ms long whatever kSpeechSampleRate is.
constexpr size_t kFragmentFrames = kSpeechSampleRate / 100;
constexpr double kSoundLevel = 0.01;

// Root mean square relative to full scale: if every sample is ±655, the level is 655 / 32768 ≈
// 0.02, which is above 0.01 and counts as sound.
bool isSound(const std::array<int16_t, kFragmentFrames>& fragment) {
    double sum = 0;
    for (const int16_t sample : fragment) sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / kFragmentFrames) / 32768.0 > kSoundLevel;
}

}  // namespace

PlayedSound::PlayedSound(const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kSpeechSampleRate, 1};
    pa_buffer_attr attributes{};
    // A maximum of -1 lets the server choose it, while fragsize asks for one fragment per
    // delivery, so each read returns about every 10 ms.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(kFragmentFrames * sizeof(int16_t));
    int error = 0;
    stream_ = pa_simple_new(nullptr, "velko-test-listener", PA_STREAM_RECORD, source.c_str(),
                            "listener", &spec, nullptr, &attributes, &error);
    if (!stream_) throw std::runtime_error("cannot record " + source + ": " + pa_strerror(error));
    thread_ = std::thread([this] { listen(); });
}

PlayedSound::~PlayedSound() {
    // The flag is checked only between reads, so the join waits for at most the read in progress.
    stopping_ = true;
    thread_.join();
    pa_simple_free(stream_);
}

std::optional<PlayedSound::TimePoint> PlayedSound::lastSound() const {
    std::lock_guard lock(mutex_);
    return lastSound_;
}

// A monitor delivers silence too, so a read never waits long; it fails once the server is gone.
void PlayedSound::listen() {
    std::array<int16_t, kFragmentFrames> fragment{};
    int error = 0;
    while (!stopping_ && pa_simple_read(stream_, fragment.data(), sizeof fragment, &error) >= 0) {
        if (!isSound(fragment)) continue;
        std::lock_guard lock(mutex_);
        lastSound_ = std::chrono::steady_clock::now();
    }
}

}  // namespace velko::test
