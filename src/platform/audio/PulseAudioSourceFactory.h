#pragma once

#include <string>
#include <vector>

#include "platform/audio/AudioDeviceDirectory.h"
#include "platform/audio/AudioSource.h"

namespace velko {

// The capture paths on the sound server (PulseAudio, or PipeWire's PulseAudio server), and its
// device names (the descriptions of its sinks and sources).
class PulseAudioSourceFactory final : public AudioSourceFactory, public AudioDeviceDirectory {
public:
    std::unique_ptr<AudioSource> makeMeetingCapture() override;
    std::unique_ptr<AudioSource> makeMicrophoneCapture() override;
    std::unique_ptr<AudioServerWatch> watchForServer(std::function<void()> onBack) override;

    // Whether a sound server answers now. Blocking.
    static bool isAvailable();
    std::vector<std::string> deviceNames() override;
};

}  // namespace velko
