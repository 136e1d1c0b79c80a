#pragma once

#include <array>
#include <functional>
#include <random>
#include <string>

#include "accounts/AuthenticationState.h"
#include "overlay/ConversationSessions.h"
#include "overlay/ListeningSpeech.h"
#include "overlay/MicrophonePermission.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/UserDefaults.h"

namespace velko {

// What the toolbar's listening controls do: Listen checks the sign-in and the microphone, then
// starts the microphone monitor, the speech manager and a conversation session and tells the
// overlay; pause, resume and "Done" follow. The toolbar view shows its published state.
// Main thread only.
class ToolbarListeningFlow {
public:
    struct Dependencies {
        MainLoop& loop;
        NotificationCenter& notifications;
        UserDefaults& defaults;
        const Published<AuthenticationState>& authState;
        MicrophonePermission& microphone;
        ListeningSpeech& speech;
        ConversationSessions& sessions;
    };

    static constexpr std::size_t barCount = 5;
    using AudioLevels = std::array<double, barCount>;
    static constexpr double audioLevelInterval = 0.3;
    static constexpr double quietLevel = 0.1;

    explicit ToolbarListeningFlow(Dependencies dependencies);
    ToolbarListeningFlow(const ToolbarListeningFlow&) = delete;
    ToolbarListeningFlow& operator=(const ToolbarListeningFlow&) = delete;

    // The controls.
    void toggleListening();
    void pauseListening();
    void resumeListening();
    // "Done": the stop, then the bars come to rest.
    void finishListening();
    // The speech manager's one batch receiver, installed by the composition root: until Listen
    // (and again once the user leaves) `elsewhere` (the speech manager's own processing) takes
    // each batch, from Listen or Resume on the toolbar does. Ends with the flow.
    std::function<void(const std::string&)> transcriptBatchHandler(
        std::function<void(const std::string&)> elsewhere);
    // When the toolbar is shown: batches go back to the speech manager's own processing, unless
    // a call is being listened to (the toolbar shown again by the visibility hot key), whose
    // words keep reaching the toolbar's live line.
    void setupTranscriptBatchHandler();
    // The user left the account (signed out, session expired, account deleted): listening ends
    // as with "Done", and what the speech manager still holds of that user is dropped rather
    // than shown or stored. Nothing starts again until the next Listen.
    void endListeningOfLeavingUser();

    const Published<bool>& isRecording() const { return isRecording_; }
    const Published<bool>& isPaused() const { return isPaused_; }
    const Published<AudioLevels>& audioLevels() const { return audioLevels_; }
    bool isRequestingPermission() const { return isRequestingPermission_; }
    bool isAudioTimerRunning() const { return audioTimer_.isActive(); }
    bool isListenEnabled() const { return authState_.get().isAuthenticated(); }

    // Steps of the flow, public for the view and tests.
    void startContinuousListeningFlow();
    void stopContinuousListeningFlow();
    void handleDetectedText(const std::string& text);
    void animateAudioLevels();
    void stopAudioAnimation();

private:
    void handleMicrophonePermissionResult(bool granted);
    void startListening();
    void startConversationSession();
    void stopConversationSession();
    void startAudioTimer();
    // The microphone monitor's speaking state changed: the bars take a level every 0.3 s while
    // it hears someone and rest when it stops, so nothing wakes for them through a silence.
    void speakingChanged(bool speaking);
    void animateWhileSpeaking();
    void followRecognition(bool recognizing);
    void logSpeechState(const std::string& transcript, bool transcriptEmpty, bool summaryExists,
                        bool keepPanel);

    MainLoop& loop_;
    NotificationCenter& notifications_;
    UserDefaults& defaults_;
    const Published<AuthenticationState>& authState_;
    MicrophonePermission& microphone_;
    ListeningSpeech& speech_;
    ConversationSessions& sessions_;

    Published<bool> isRecording_;
    Published<bool> isPaused_;
    Published<AudioLevels> audioLevels_;
    bool isRequestingPermission_ = false;
    bool toolbarTakesBatches_ = false;
    // From Listen or Resume to the end of listening: the bars follow the speaking state.
    bool barsFollowSpeech_ = false;
    // Runs while someone speaks.
    TimerHandle audioTimer_;
    Subscription recognition_;
    Subscription speaking_;
    std::mt19937 random_{std::random_device{}()};
    Lifetime lifetime_;
};

}  // namespace velko
