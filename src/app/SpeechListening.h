/*
 * Adapts the toolbar's ListeningSpeech interface by forwarding each call to one of two held
 * objects: the microphone calls (starting and stopping monitoring, whether someone speaks and its
 * changes) go to the AudioMonitor, and the recognition calls (continuous mode, pausing,
 * discarding, context-first coaching, the transcript) go to the SpeechToTextManager. Both are held
 * by reference, so both must outlive this object.
 */
#pragma once

#include "overlay/ListeningSpeech.h"
#include "speech/AudioMonitor.h"
#include "speech/SpeechToTextManager.h"

namespace velko {

// The toolbar's listening over the microphone monitor and the speech manager.
class SpeechListening final : public ListeningSpeech {
public:
    SpeechListening(AudioMonitor& monitor, SpeechToTextManager& speech)
        : monitor_(monitor), speech_(speech) {}

    void startMonitoring() override { monitor_.startMonitoring(); }
    void stopMonitoring() override { monitor_.stopMonitoring(); }
    bool isSpeaking() const override { return monitor_.isSpeaking(); }
    Stream<bool> speakingChanges() const override { return monitor_.speakingChanges(); }

    void startContinuousMonitoring() override { speech_.startContinuousMonitoring(); }
    void pauseContinuousMode() override { speech_.pauseContinuousMode(); }
    void resumeContinuousMode() override { speech_.resumeContinuousMode(); }
    void stopContinuousMonitoring() override { speech_.stopContinuousMonitoring(); }
    const Published<bool>& isRecognizing() const override { return speech_.isRecognizing(); }
    void stopAndDiscard() override { speech_.stopAndDiscard(); }
    void enableContextFirstCoaching() override { speech_.enableContextFirstCoaching(); }
    // Returns a copy of the transcript at the moment of the call, not a live view; later speech
    // needs another call.
    std::string currentTranscript() const override { return speech_.currentTranscript().get(); }

private:
    AudioMonitor& monitor_;
    SpeechToTextManager& speech_;
};

}  // namespace velko
