#pragma once

#include <string>

#include "platform/Published.h"
#include "platform/Stream.h"

namespace velko {

// The microphone monitor and the speech manager, as the toolbar's listening drives them. The
// composition root implements it over the real ones (app/SpeechListening.h).
class ListeningSpeech {
public:
    virtual ~ListeningSpeech() = default;

    // The microphone monitor: its level bars and the data pipeline's audio.
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
    virtual bool isSpeaking() const = 0;
    // Each change of the monitor's speaking state, on the main thread.
    virtual Stream<bool> speakingChanges() const = 0;

    // The speech manager's continuous listening. Starting throws when recognition cannot start.
    virtual void startContinuousMonitoring() = 0;
    virtual void pauseContinuousMode() = 0;
    virtual void resumeContinuousMode() = 0;
    virtual void stopContinuousMonitoring() = 0;
    // Whether recognition runs; it ends by itself when the recogniser is lost (a speech model
    // found damaged on its first load) or an error defeats its recovery.
    virtual const Published<bool>& isRecognizing() const = 0;
    // Drops what is held of the user who left instead of showing or storing it.
    virtual void stopAndDiscard() = 0;
    virtual void enableContextFirstCoaching() = 0;
    virtual std::string currentTranscript() const = 0;
};

}  // namespace velko
