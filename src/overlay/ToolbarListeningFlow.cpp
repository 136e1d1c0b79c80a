/*
 * Drives the toolbar's listening. Listen passes the sign-in and microphone checks and reaches
 * startListening, which starts the speech monitors, makes the toolbar the batch receiver,
 * publishes isRecording and opens a conversation session; pause, resume and finish step the same
 * speech object back and forth. The published isRecording_, isPaused_ and audioLevels_ carry the
 * state to the view. Callbacks from outside (permission answers, recognition and speaking changes,
 * transcript batches) are wrapped by lifetime_.guard, and work that must wait is posted to the
 * main loop. The bars get random levels on a repeating timer, and only while the speech object
 * reports speaking.
 */
#include "overlay/ToolbarListeningFlow.h"

#include <algorithm>
#include <map>

#include "model/SettingKeys.h"
#include "platform/Json.h"

#include "overlay/OverlayNotifications.h"
#include "platform/Log.h"
#include "platform/text/Text.h"

namespace velko {

// The subscriptions are made in the body, after every member, lifetime_ included, has been built;
// the five bars start at quietLevel.
ToolbarListeningFlow::ToolbarListeningFlow(Dependencies dependencies)
    : loop_(dependencies.loop),
      notifications_(dependencies.notifications),
      defaults_(dependencies.defaults),
      authState_(dependencies.authState),
      microphone_(dependencies.microphone),
      speech_(dependencies.speech),
      sessions_(dependencies.sessions),
      isRecording_(false, loop_),
      isPaused_(false, loop_),
      audioLevels_(AudioLevels{quietLevel, quietLevel, quietLevel, quietLevel, quietLevel}, loop_) {
    recognition_ = speech_.isRecognizing().subscribe(
        lifetime_.guard([this](bool recognizing) { followRecognition(recognizing); }));
    speaking_ = speech_.speakingChanges().subscribe(
        lifetime_.guard([this](bool speaking) { speakingChanged(speaking); }));
}

// Recognition that ends by itself while the toolbar listens (the model found damaged on its first
// load, an error its recovery could not mend) ends the toolbar's listening as a failed Listen
// does. Checked on the next turn: switching recognisers stops and restarts within one.
void ToolbarListeningFlow::followRecognition(bool recognizing) {
    // Only the falling edge matters; recognition starting needs nothing here.
    if (recognizing) return;
    loop_.post(lifetime_.guard([this] {
        // On the posted turn both states are read again: if listening has already ended, or
        // recognition has come back (a restart within one turn), nothing is done.
        if (!isRecording_.get() || speech_.isRecognizing().get()) return;
        Log::print("❌ Speech recognition ended while listening - stopping the listening flow");
        finishListening();
    }));
}

// Despite the name it only starts; stopping goes through pauseListening and finishListening. While
// a permission request is outstanding a second press is ignored.
void ToolbarListeningFlow::toggleListening() {
    if (isRequestingPermission_) return;
    startContinuousListeningFlow();
    startAudioTimer();
}

void ToolbarListeningFlow::startContinuousListeningFlow() {
    Log::print("🎤 Starting new continuous listening flow...");
    // Without an authenticated state nothing starts and isRecording stays false.
    if (!authState_.get().isAuthenticated()) {
        Log::print("🚫 [SECURITY] Listen blocked: User not authenticated");
        return;
    }
    Log::print("🎤 [PERMISSION] Checking microphone permissions...");
    // Restricted and denied send the user to settings, and notDetermined asks and returns, so only
    // authorized starts listening from this press.
    switch (microphone_.status()) {
        case MicrophonePermission::Status::restricted:
        case MicrophonePermission::Status::denied:
            Log::print(
                "❌ [PERMISSION] Microphone permission denied/restricted - opening System Settings");
            microphone_.openSettings();
            return;
        case MicrophonePermission::Status::authorized:
            Log::print("✅ [PERMISSION] Microphone already authorized - starting listening flow");
            startListening();
            return;
        case MicrophonePermission::Status::notDetermined:
            Log::print(
                "🎤 [PERMISSION] Microphone permission not determined - requesting with workaround");
            // Stays set until the answer arrives, which makes toggleListening ignore presses in
            // the meantime.
            isRequestingPermission_ = true;
            // The answer may come on any thread; the flow's state belongs to the main thread.
            // Nothing of the flow is touched off the main thread: it may be gone by then.
            microphone_.request([&loop = loop_, answer = lifetime_.guard([this](bool granted) {
                handleMicrophonePermissionResult(granted);
            })](bool granted) mutable {
                loop.post([answer, granted]() mutable { answer(granted); });
            });
            return;
    }
    // Reached only if status() yields a value outside the four cases handled above.
    Log::print("❓ [PERMISSION] Unknown microphone permission status");
}

void ToolbarListeningFlow::handleMicrophonePermissionResult(bool granted) {
    // Clearing the flag is all the answer does: even when granted, listening is not started here.
    isRequestingPermission_ = false;
    Log::print(granted ? "✅ [PERMISSION] Microphone permission granted - app will restart to "
                         "continue"
                       : "❌ [PERMISSION] Microphone permission denied - cannot start listening");
}

void ToolbarListeningFlow::startListening() {
    Log::print("🎤 Starting actual listening flow after permissions confirmed...");
    // toolbarTakesBatches_ is set before continuous monitoring starts, so batches produced from
    // its start reach handleDetectedText.
    speech_.startMonitoring();
    notifications_.post(panel_notifications::showSmartPanel, {SmartPanelRequest::microphone});
    notifications_.post(panel_notifications::microphoneRecordingStarted);
    toolbarTakesBatches_ = true;
    // If continuous monitoring throws, the whole stop path runs (posting
    // microphoneRecordingStopped and perhaps hiding the panel), and isRecording is never set.
    try {
        speech_.startContinuousMonitoring();
    } catch (const std::exception& error) {
        Log::print(std::string("❌ Failed to start continuous listening flow: ") + error.what());
        stopContinuousListeningFlow();
        return;
    }
    // Set only after a successful start; the view switches displays on it.
    isRecording_.set(true);
    startConversationSession();
    Log::print("✅ Continuous listening flow started successfully");
}

void ToolbarListeningFlow::startConversationSession() {
    Log::print("🎯 [OVERLAY] Starting continuous conversation session");
    sessions_.startSession();
    // Shows the panel again, this time with an empty request, once the session has started.
    notifications_.post(panel_notifications::showSmartPanel, {});
    notifications_.post(overlay_notifications::startConversationSession);
}

void ToolbarListeningFlow::handleDetectedText(const std::string& text) {
    // Empty batches are dropped; whitespace-only ones still pass.
    if (text.empty()) return;
    Log::print("📝 [SPEECH] Detected text: '" + text + "'");
    // The post defers the notification to a later main-loop turn, carrying its own copy of the
    // text.
    loop_.post([&notifications = notifications_, text] {
        notifications.post(overlay_notifications::speechDetected, text);
    });
}

void ToolbarListeningFlow::pauseListening() {
    Log::print("⏸️ Pausing listening...");
    // Continuous mode is paused rather than stopped: the session goes on and isRecording stays
    // true beside isPaused, which the view shows as the paused display.
    isPaused_.set(true);
    speech_.pauseContinuousMode();
    speech_.stopMonitoring();
    notifications_.post(overlay_notifications::stopConversationAnalysis);
}

void ToolbarListeningFlow::resumeListening() {
    Log::print("▶️ Resuming listening...");
    isPaused_.set(false);
    speech_.enableContextFirstCoaching();
    Log::print("🎯 [SPEECH] Connected to context-first coaching pipeline");
    // Reasserted so that from Resume on each batch comes to the toolbar, whatever the flag held.
    toolbarTakesBatches_ = true;
    speech_.resumeContinuousMode();
    speech_.startMonitoring();
    // Bars follow speaking again, with a timer at once if someone is already speaking.
    startAudioTimer();
    // Pause put the call's panel away and ended the call for the overlay; nothing else would
    // bring either back before the next Listen.
    notifications_.post(overlay_notifications::listeningResumed);
}

void ToolbarListeningFlow::finishListening() {
    // The stop comes first, so isRecording is false before the bars go quiet and stop following
    // speech.
    stopContinuousListeningFlow();
    stopAudioAnimation();
}

void ToolbarListeningFlow::stopContinuousListeningFlow() {
    Log::print("🔇 Stopping continuous listening flow...");
    // Also runs when nothing was started, as on the failed-start path in startListening.
    speech_.stopMonitoring();
    speech_.stopContinuousMonitoring();
    stopConversationSession();
    // isPaused is cleared too, so the view returns to the idle display whether the stop came while
    // recording or while paused.
    isRecording_.set(false);
    isPaused_.set(false);
    notifications_.post(panel_notifications::microphoneRecordingStopped);

    const std::string transcript = speech_.currentTranscript();
    const bool transcriptEmpty = Text::trimmed(transcript).empty();
    const bool summaryExists = !Text::trimmed(sessions_.currentConversationSummary()).empty();
    // The panel stays if either text has anything but whitespace: an empty transcript with a
    // summary of "x" keeps it; only both blank hide it.
    const bool keepPanel = !transcriptEmpty || summaryExists;
    logSpeechState(transcript, transcriptEmpty, summaryExists, keepPanel);
    if (keepPanel) {
        Log::print(
            "🎤 [LISTEN] User has spoken or conversation content exists - keeping Smart Panel open "
            "for continued insights");
    } else {
        Log::print(
            "🎤 [LISTEN] User hasn't spoken and no conversation content - hiding Smart Panel");
        notifications_.post(panel_notifications::hideSmartPanel);
    }
    // Reset on every stop, whether or not the panel stays.
    defaults_.set(settings::awaitingSpeechConfirmation, false);
    defaults_.remove(settings::detectedSpeechText.key);
}

void ToolbarListeningFlow::logSpeechState(const std::string& transcript, bool transcriptEmpty,
                                          bool summaryExists, bool keepPanel) {
    const auto yesNo = [](bool value) { return value ? "true" : "false"; };
    Log::print("🎤 [LISTEN] Speech state check:");
    Log::print("  - Current transcript: '" + Text::prefix(transcript, 50) +
               "...' (empty: " + yesNo(transcriptEmpty) + ")");
    Log::print(std::string("  - Conversation summary exists: ") + yesNo(summaryExists));
    Log::print(std::string("  - Decision: ") + (keepPanel ? "Keep panel open" : "Hide panel"));
}

void ToolbarListeningFlow::stopConversationSession() {
    Log::print("🎯 [OVERLAY] Stopping conversation session");
    speech_.stopContinuousMonitoring();
    sessions_.endConversationSession();
}

void ToolbarListeningFlow::endListeningOfLeavingUser() {
    Log::print("🔇 Account ended - stopping listening");
    // finishListening runs first so isRecording is false; only then can
    // setupTranscriptBatchHandler, which does nothing while recording, hand batches back to
    // elsewhere.
    finishListening();
    speech_.stopAndDiscard();
    setupTranscriptBatchHandler();
}

std::function<void(const std::string&)> ToolbarListeningFlow::transcriptBatchHandler(
    std::function<void(const std::string&)> elsewhere) {
    // The flag is read at each batch, not when the handler is made; when the toolbar does not take
    // a batch and elsewhere is empty, the batch is dropped.
    return lifetime_.guard([this, elsewhere = std::move(elsewhere)](const std::string& batch) {
        if (toolbarTakesBatches_) {
            handleDetectedText(batch);
        } else if (elsewhere) {
            elsewhere(batch);
        }
    });
}

void ToolbarListeningFlow::setupTranscriptBatchHandler() {
    // While recording, paused included, batches stay with the toolbar.
    if (isRecording_.get()) return;
    toolbarTakesBatches_ = false;
}

void ToolbarListeningFlow::startAudioTimer() {
    // Following starts even when nobody speaks yet; the timer then starts on the next speaking
    // change.
    barsFollowSpeech_ = true;
    if (speech_.isSpeaking()) animateWhileSpeaking();
}

void ToolbarListeningFlow::speakingChanged(bool speaking) {
    // Ignored outside listening. When speaking stops, animateAudioLevels sees the silence, cancels
    // the timer and rests the bars.
    if (!barsFollowSpeech_) return;
    if (speaking) {
        animateWhileSpeaking();
    } else {
        animateAudioLevels();
    }
}

void ToolbarListeningFlow::animateWhileSpeaking() {
    // One timer at most: a second speaking report while it runs changes nothing. The first frame
    // is drawn at once, then one every audioLevelInterval (0.3 s).
    if (audioTimer_.isActive()) return;
    animateAudioLevels();
    audioTimer_ =
        loop_.scheduleRepeating(seconds(audioLevelInterval), [this] { animateAudioLevels(); });
}

void ToolbarListeningFlow::stopAudioAnimation() {
    barsFollowSpeech_ = false;
    audioTimer_.cancel();
    audioLevels_.set({quietLevel, quietLevel, quietLevel, quietLevel, quietLevel});
}

// The bars are drawn at random, not from the level, but only while someone speaks: at rest they
// stand still, and the translucent panel beneath them is not repainted through a silent call.
void ToolbarListeningFlow::animateAudioLevels() {
    // Silence cancels any running timer and sets every bar to quietLevel.
    if (!speech_.isSpeaking()) {
        audioTimer_.cancel();
        audioLevels_.set({quietLevel, quietLevel, quietLevel, quietLevel, quietLevel});
        return;
    }
    std::uniform_real_distribution<double> base(0.2, 0.8);
    std::uniform_real_distribution<double> jitter(-0.1, 0.1);
    AudioLevels levels{};
    // Each bar is a base in [0.2, 0.8] plus a jitter in [-0.1, 0.1], e.g. 0.75 + 0.08 = 0.83; the
    // sum always lies in [0.1, 0.9], so the clamp to [0.1, 1.0] never cuts it.
    for (double& level : levels) level = std::clamp(base(random_) + jitter(random_), 0.1, 1.0);
    audioLevels_.set(levels);
}

}  // namespace velko
