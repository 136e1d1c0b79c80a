/*
 * Records the default input for the level monitor and reports each buffer as an AudioSample with a
 * wall-clock time and a level. setupMixedAudioCapture must run before startCapture. It creates the
 * source and searches the sound server's device names for a multi-output or aggregate device. That
 * search only sets the reported flag and name, not what is recorded. Samples reach
 * onMixedAudioSample on the capture's thread until stop.
 */
#include "speech/RemoteAudioCapture.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/text/Dates.h"
#include "platform/text/Text.h"
#include "speech/AudioLevelMeter.h"

namespace velko {

namespace {

void log(const char* emoji, const std::string& text) {
    Log::line(emoji, "RemoteAudioCapture", text);
}

bool containsAny(const std::string& name, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return name.find(word) != std::string::npos; });
}

}  // namespace

RemoteAudioCapture::RemoteAudioCapture(AudioSourceFactory& sources, AudioDeviceDirectory& devices,
                                       const Clock& clock)
    : sources_(sources), devices_(devices), clock_(clock) {}

RemoteAudioCapture::~RemoteAudioCapture() {
    stop();
}

void RemoteAudioCapture::setupMixedAudioCapture() {
    log("🎙️", "Setting up mixed audio capture...");
    source_ = sources_.makeMicrophoneCapture();
    if (!source_) {
        throw AudioCaptureError(AudioCaptureError::Kind::engineInitializationFailed,
                                "No audio capture could be made");
    }
    // A found device only sets isCapturingSystemAudio_; the source made above records the same
    // input either way.
    aggregateDevice_ = findAggregateDevice();
    if (aggregateDevice_) {
        isCapturingSystemAudio_ = true;
        log("✅", "Using aggregate device for mixed audio capture");
        return;
    }
    log("ℹ️", "The level follows the default input");
}

std::optional<std::string> RemoteAudioCapture::findAggregateDevice() {
    std::vector<std::string> names = devices_.deviceNames();
    // Lowercased so the matches ignore case. As a result, the name returned is the lowercased
    // form, not the server's spelling.
    for (auto& name : names) name = Text::lowercased(name);
    const bool hasLoopbackDevice = std::any_of(names.begin(), names.end(), [](const auto& name) {
        return name.find("blackhole") != std::string::npos;
    });
    // Without a loopback device no aggregate device is sought, even if one exists.
    if (!hasLoopbackDevice) {
        // Nothing to install: the speech listener records the meeting's side on its own.
        log("ℹ️",
            "No loopback device needed: the meeting application's audio is recorded "
            "through PulseAudio by the speech listener");
        return std::nullopt;
    }
    for (const auto& name : names) {
        // Substring match, so the first name in the directory's order that contains either word
        // wins.
        if (containsAny(name, {"multi-output", "aggregate"})) {
            log("✅", "Found existing Multi-Output Device");
            return name;
        }
    }
    return std::nullopt;
}

void RemoteAudioCapture::startCapture() {
    if (!source_) {
        throw AudioCaptureError(AudioCaptureError::Kind::engineNotInitialized,
                                "The loopback capture was not set up");
    }
    source_->start(
        [this](const AudioChunk& chunk) {
            if (!onMixedAudioSample) return;
            // The timestamp is seconds since the epoch, taken when the chunk is handled, not when
            // it was recorded. The chunk's samples are copied into the sample.
            onMixedAudioSample(AudioSample{
                std::chrono::duration<double>(clock_.wallNow().time_since_epoch()).count(),
                AudioLevelMeter::level(chunk.samples),
                std::vector<int16_t>(chunk.samples.begin(), chunk.samples.end())});
        },
        nullptr);
}

void RemoteAudioCapture::stop() {
    // Does nothing before setup, so the destructor may call it unconditionally.
    if (source_) source_->stop();
}

}  // namespace velko
