#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/audio/AudioDeviceDirectory.h"
#include "platform/audio/AudioSource.h"
#include "speech/AudioSample.h"

namespace velko {

// The level monitor's loopback path: the default input at 16 kHz mono, after a search of the
// sound server's devices for a loopback device ("blackhole" in its name: a null sink looped back
// to the speakers) and a multi-output or aggregate device. Finding none is no failure and needs
// no set-up here: the speech listener records the meeting application's audio through
// PulseAudio whatever this monitor finds, and the monitor records the default input anyway.
class RemoteAudioCapture {
public:
    RemoteAudioCapture(AudioSourceFactory& sources, AudioDeviceDirectory& devices,
                       const Clock& clock);
    ~RemoteAudioCapture();
    RemoteAudioCapture(const RemoteAudioCapture&) = delete;
    RemoteAudioCapture& operator=(const RemoteAudioCapture&) = delete;

    // Throws AudioCaptureError (engineInitializationFailed) when no capture can be made.
    void setupMixedAudioCapture();
    // Throws AudioCaptureError: engineNotInitialized before the set-up, or the start's failure.
    void startCapture();
    // Blocking; no sample arrives once it returns.
    void stop();

    bool isCapturingSystemAudio() const { return isCapturingSystemAudio_; }
    // The name of the multi-output or aggregate device found, if any.
    const std::optional<std::string>& aggregateDevice() const { return aggregateDevice_; }

    // Every buffer, on the capture's thread. Set before startCapture().
    std::function<void(const AudioSample&)> onMixedAudioSample;

private:
    std::optional<std::string> findAggregateDevice();

    AudioSourceFactory& sources_;
    AudioDeviceDirectory& devices_;
    const Clock& clock_;
    std::unique_ptr<AudioSource> source_;
    std::optional<std::string> aggregateDevice_;
    bool isCapturingSystemAudio_ = false;
};

}  // namespace velko
