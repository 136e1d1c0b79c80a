/*
 * Hands out the sound server's capture paths and answers two blocking questions by opening a
 * short-lived connection: whether any server answers, and what its devices are called. A failed
 * connection turns into false or an empty list instead of an error.
 */
#include "platform/audio/PulseAudioSourceFactory.h"

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseMeetingCapture.h"
#include "platform/audio/PulseServerWatch.h"

namespace velko {

std::unique_ptr<AudioSource> PulseAudioSourceFactory::makeMeetingCapture() {
    return std::make_unique<PulseMeetingCapture>();
}

std::unique_ptr<AudioSource> PulseAudioSourceFactory::makeMicrophoneCapture() {
    return std::make_unique<PulseMicrophoneCapture>();
}

std::unique_ptr<AudioServerWatch> PulseAudioSourceFactory::watchForServer(
    std::function<void()> onBack) {
    return PulseServerWatch::start(std::move(onBack));
}

bool PulseAudioSourceFactory::isAvailable() {
    try {
        // The connection is opened only to show that one can be; its destructor disconnects as
        // soon as the try block ends.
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
