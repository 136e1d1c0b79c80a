#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/DelayedCalls.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "platform/speech/SpeechRecognizer.h"
#include "speech/RecognitionResults.h"
#include "speech/RecognitionSession.h"
#include "speech/RecognizerHost.h"

namespace velko {

// What a recogniser error does to the session: each kind of error restarts it after its own
// delay, retries a busy service further apart each time, or ends it; what was said last before
// the error reaches the transcript first. An error that ends recognition, or defeats recovery,
// stops recognition (the toolbar's listening follows), is shown to the user once and goes to the
// one error handler. Whatever it planned ends with the session.
//
// Threads: the main thread.
class RecognitionRecovery {
public:
    struct Dependencies {
        MainLoop& loop;
        RecognitionSession& session;
        RecognitionResults& results;
        RecognizerHost& recognizer;
    };

    explicit RecognitionRecovery(Dependencies dependencies);
    RecognitionRecovery(const RecognitionRecovery&) = delete;
    RecognitionRecovery& operator=(const RecognitionRecovery&) = delete;

    void handleRecognitionError(const RecognitionError& error);

    // Receives the error that ended recognition or defeated its recovery.
    std::function<void(std::exception_ptr)> onError;

private:
    void handleRecognitionTimeout();
    void scheduleRecognitionRetry(double delay, int attempt = 1);
    void retryRecognition(double delay, int attempt);
    void handleAudioInterruption();
    void handleAudioSystemError();
    void recoverAfter(double delay, const std::string& what);
    void handleGeneralError(const RecognitionError& error);
    void giveUp(std::exception_ptr error, const std::string& description);
    // The user has neither stopped nor paused: checked when a step runs, not when it is planned.
    bool isListening() const { return session_.isRecognizing().get() && !session_.isPaused(); }

    RecognitionSession& session_;
    RecognitionResults& results_;
    RecognizerHost& recognizer_;
    Lifetime lifetime_;
    DelayedCalls delayed_;
    Subscription sessionEnd_;
};

}  // namespace velko
