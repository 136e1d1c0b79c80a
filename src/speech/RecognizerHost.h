#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/ErrorManager.h"
#include "model/TipDisplay.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/speech/SpeechRecognizer.h"

namespace velko {

// The speech recogniser the sessions use: chosen once, US English when it arrives later, with
// the user's permission and the recogniser's availability published, and a recogniser that cannot
// work for a reason the user can fix, or recognition that its recovery gave up on, reported to
// them.
//
// Threads: the main thread; the recogniser's and the permission's answers hop to it.
class RecognizerHost {
public:
    struct Dependencies {
        MainLoop& loop;
        SpeechRecognizerProvider& recognizers;
        ErrorManager& errors;
        TipDisplay& tips;
        // The recogniser in use stopped being available.
        std::function<void()> recognizerLost;
        // The US English recogniser has become available and should replace the one in use.
        std::function<void(std::shared_ptr<SpeechRecognizer>)> englishArrived;
    };

    explicit RecognizerHost(Dependencies dependencies);
    ~RecognizerHost();
    RecognizerHost(const RecognizerHost&) = delete;
    RecognizerHost& operator=(const RecognizerHost&) = delete;

    // The recogniser of the current and next sessions; none when there is none at all.
    const std::shared_ptr<SpeechRecognizer>& recognizer() const { return speechRecognizer_; }
    // The recogniser chosen for this process.
    const std::shared_ptr<SpeechRecognizer>& primaryRecognizer();
    // Installs the primary recogniser again.
    void createRecognizer();
    // Makes `recognizer` the one in use and publishes whether recognition is possible now.
    void switchTo(std::shared_ptr<SpeechRecognizer> recognizer);
    // Who asks to start a session: the user (Listen, Resume) or the recovery after an error.
    enum class Attempt { user, recovery };
    // Throws SpeechToTextError unless a session can start now; asks for the permission when it
    // is missing. A recogniser that cannot work for a reason the user can fix is reported to the
    // user who asked; the recovery's restarts report nothing, as it reports once if it gives up.
    void ensureReady(Attempt attempt = Attempt::user);
    // Tells the user that recognition stopped because of `error`, which its recovery could not
    // mend: why the recogniser cannot work when it can tell, else the error itself.
    void reportRecognitionStopped(const std::string& error);
    // Stops waiting for US English to arrive.
    void stopWaitingForEnglish() { englishAvailabilityTimer_.cancel(); }
    const Published<bool>& isAvailable() const { return isAvailable_; }

private:
    void install(std::shared_ptr<SpeechRecognizer> recognizer);
    void updateAvailability();
    void requestAuthorization();
    void handleAuthorization(SpeechAuthorizationStatus status);
    void showWarningTip(std::string text);
    void checkForEnglish();
    void availabilityDidChange(bool available);
    // Why the recogniser in use cannot work, when it names a reason (a missing or damaged speech
    // model); empty while it works or cannot tell.
    std::string unusableReason() const;
    void reportUnusableRecognizer(const std::string& reason);

    MainLoop& loop_;
    Clock& clock_;
    SpeechRecognizerProvider& recognizers_;
    ErrorManager& errors_;
    TipDisplay& tips_;
    std::function<void()> recognizerLost_;
    std::function<void(std::shared_ptr<SpeechRecognizer>)> englishArrived_;
    Lifetime lifetime_;

    Published<bool> isAvailable_;
    std::optional<std::shared_ptr<SpeechRecognizer>> primaryRecognizer_;
    std::shared_ptr<SpeechRecognizer> speechRecognizer_;
    TimerHandle englishAvailabilityTimer_;
};

}  // namespace velko
