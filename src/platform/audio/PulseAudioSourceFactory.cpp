#include "platform/audio/PulseAudioSourceFactory.h"

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseMeetingCapture.h"

namespace velko {

std::unique_ptr<AudioSource> PulseAudioSourceFactory::makeMeetingCapture() {
    return std::make_unique<PulseMeetingCapture>();
}

std::unique_ptr<AudioSource> PulseAudioSourceFactory::makeMicrophoneCapture() {
    return std::make_unique<PulseMicrophoneCapture>();
}

bool PulseAudioSourceFactory::isAvailable() {
    try {
        PulseConnection connection("Velko");
        return true;
    } catch (const AudioCaptureError&) {
        return false;
    }
}

std::vector<std::string> PulseAudioSourceFactory::deviceNames() {
    try {
        PulseConnection connection("Velko");
        return connection.deviceDescriptions();
    } catch (const AudioCaptureError&) {
        return {};
    }
}

}  // namespace velko
