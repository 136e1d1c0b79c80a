/*
 * Holds the speech recogniser the sessions use and publishes whether recognition can start.
 * Construction picks a recogniser once through selectBestRecognizer, installs it with an
 * availability handler and publishes availability. When the pick awaits US English, a repeating
 * timer polls for it and hands it to the owner through englishArrived_, and the owner calls
 * switchTo. The recogniser's and the permission's answers and the timer's callback are posted to
 * the main loop under lifetime_'s guard. ensureReady gates each session start, and a fault the
 * user can fix goes to the error manager with the reinstall suggestion.
 */
#include "speech/RecognizerHost.h"

#include "model/TipModel.h"
#include "speech/MainThreadHop.h"
#include "speech/RecognizerSelection.h"
#include "speech/SpeechLog.h"
#include "speech/SpeechToTextError.h"

namespace velko {

namespace {
// The poll runs every 30 seconds, and only while the choice awaits US English.
constexpr Duration kEnglishCheckInterval = std::chrono::seconds(30);
// The recogniser's part of the audio engine, as the capture's failures are.
constexpr int64_t kSpeechModelErrorCode = 2002;
constexpr const char* kReinstallModel =
    "Install the speech model again (on Debian, the package pocketsphinx-en-us), then press "
    "Listen.";

// Builds every error this host reports: the audio domain, the shared model error code and error
// severity, with the two trailing optional fields left empty.
VelkoError speechError(std::string message, std::string suggestion) {
    return VelkoError{ErrorDomain::audio, kSpeechModelErrorCode, ErrorSeverity::error,
                      std::move(message), std::move(suggestion), std::nullopt,
                      std::nullopt};
}
}  // namespace

RecognizerHost::RecognizerHost(Dependencies dependencies)
    : loop_(dependencies.loop),
      clock_(dependencies.loop.clock()),
      recognizers_(dependencies.recognizers),
      errors_(dependencies.errors),
      tips_(dependencies.tips),
      recognizerLost_(std::move(dependencies.recognizerLost)),
      englishArrived_(std::move(dependencies.englishArrived)),
      isAvailable_(false, loop_) {
    // Selection and installation run here, so recognizer() is already set, or null when nothing
    // could be created, once construction returns. install publishes nothing, so the first
    // availability value comes from updateAvailability.
    createRecognizer();
    updateAvailability();
}

RecognizerHost::~RecognizerHost() {
    // The recogniser is shared and may outlive this host, so its availability handler is cleared
    // and it holds no callback into a destroyed object.
    if (speechRecognizer_) speechRecognizer_->setAvailabilityHandler({});
}

const std::shared_ptr<SpeechRecognizer>& RecognizerHost::primaryRecognizer() {
    // The optional separates "not chosen yet" from "chosen nothing": selection runs at most once
    // per host, and a null pick stays cached instead of being retried.
    if (!primaryRecognizer_) {
        RecognizerChoice choice = selectBestRecognizer(recognizers_);
        if (choice.awaitsEnglish) {
            englishAvailabilityTimer_ = loop_.scheduleRepeating(
                kEnglishCheckInterval, lifetime_.guard([this] { checkForEnglish(); }));
        }
        primaryRecognizer_ = std::move(choice.recognizer);
    }
    return *primaryRecognizer_;
}

void RecognizerHost::createRecognizer() {
    // Installs the cached primary pick, so after a switch to English this puts the first pick
    // back.
    install(primaryRecognizer());
    if (speechRecognizer_) {
        logSpeech("🎤", "Speech recognizer initialized for locale: " +
                           speechRecognizer_->localeIdentifier());
    } else {
        logSpeech("❌", "Failed to initialize any speech recognizer");
    }
}

void RecognizerHost::install(std::shared_ptr<SpeechRecognizer> recognizer) {
    // Only a different previous recogniser loses its handler; reinstalling the same one just
    // receives a fresh handler below.
    if (speechRecognizer_ && speechRecognizer_ != recognizer) {
        speechRecognizer_->setAvailabilityHandler({});
    }
    speechRecognizer_ = std::move(recognizer);
    if (!speechRecognizer_) return;
    // hopToMain moves each availability report onto the main loop, where availabilityDidChange
    // touches isAvailable_ and the owner's callbacks.
    speechRecognizer_->setAvailabilityHandler(hopToMain<bool>(
        loop_, lifetime_, [this](bool available) { availabilityDidChange(available); }));
}

// Nothing else would notice that recognition is possible now.
void RecognizerHost::switchTo(std::shared_ptr<SpeechRecognizer> recognizer) {
    install(std::move(recognizer));
    updateAvailability();
}

void RecognizerHost::updateAvailability() {
    // All three conditions must hold. For example, an authorised status with an unavailable
    // recogniser publishes false.
    isAvailable_.set(speechRecognizer_ && speechRecognizer_->isAvailable() &&
                     recognizers_.authorizationStatus() == SpeechAuthorizationStatus::authorized);
}

void RecognizerHost::ensureReady(Attempt attempt) {
    // A missing model also withholds the permission here: the model is what the user can fix.
    if (const std::string reason = unusableReason(); !reason.empty()) {
        // Recovery attempts throw the same error silently, so a restart loop does not report the
        // same model fault again on every try.
        if (attempt == Attempt::user) reportUnusableRecognizer(reason);
        throw SpeechToTextError(SpeechToTextError::Kind::notAvailable);
    }
    if (recognizers_.authorizationStatus() != SpeechAuthorizationStatus::authorized) {
        logSpeechDebug("❌", "Speech recognition not authorized");
        // The answer arrives later through handleAuthorization. This attempt still fails with
        // permissionDenied, and a later attempt can pass once the status is authorized.
        requestAuthorization();
        throw SpeechToTextError(SpeechToTextError::Kind::permissionDenied);
    }
    if (!isAvailable_.get()) {
        logSpeechDebug("❌", "Speech recognizer not available");
        throw SpeechToTextError(SpeechToTextError::Kind::notAvailable);
    }
}

void RecognizerHost::requestAuthorization() {
    recognizers_.requestAuthorization(hopToMain<SpeechAuthorizationStatus>(
        loop_, lifetime_,
        [this](SpeechAuthorizationStatus status) { handleAuthorization(status); }));
}

void RecognizerHost::handleAuthorization(SpeechAuthorizationStatus status) {
    // Republishes first, so the published availability follows the new status whichever case below
    // runs.
    updateAvailability();
    switch (status) {
        case SpeechAuthorizationStatus::notDetermined:
            Log::print("SpeechToTextManager: Speech recognition not determined");
            return;
        case SpeechAuthorizationStatus::denied:
            Log::print("SpeechToTextManager: Speech recognition denied");
            showWarningTip(
                "Speech recognition permission is needed for real-time conversation analysis.");
            return;
        case SpeechAuthorizationStatus::restricted:
            Log::print("SpeechToTextManager: Speech recognition restricted");
            showWarningTip("Speech recognition is restricted on this device.");
            return;
        case SpeechAuthorizationStatus::authorized:
            Log::print("SpeechToTextManager: Speech recognition authorized");
            return;
    }
    Log::print("SpeechToTextManager: Unknown speech recognition status");
}

void RecognizerHost::showWarningTip(std::string text) {
    tips_.displayTip(TipModel::make(std::move(text), TipModel::TipType::warning, clock_));
}

void RecognizerHost::checkForEnglish() {
    // Does nothing until a US English recogniser can be created and reports itself available.
    auto english = recognizers_.recognizer("en-US");
    if (!english || !english->isAvailable()) return;
    logSpeech("✅", "English language pack downloaded! Switching to English recognition.");
    englishAvailabilityTimer_.cancel();
    // The swap itself is left to the owner: it is posted to a later loop turn under lifetime_'s
    // guard instead of running inside the timer's callback.
    loop_.post(lifetime_.guard([this, english] { englishArrived_(english); }));
}

void RecognizerHost::availabilityDidChange(bool available) {
    isAvailable_.set(available);
    // Regaining availability only republishes. Losing it also tells the owner, then reports the
    // cause when the recogniser names one.
    if (available) return;
    recognizerLost_();
    if (const std::string reason = unusableReason(); !reason.empty()) {
        reportUnusableRecognizer(reason);
    }
}

std::string RecognizerHost::unusableReason() const {
    // Empty both with no recogniser and with a working one. Otherwise it is the recogniser's own
    // reason, which may itself be empty.
    if (!speechRecognizer_ || speechRecognizer_->isAvailable()) return {};
    return speechRecognizer_->unavailableReason();
}

// The user's to fix, and nothing else says it: an error tip naming the folder.
void RecognizerHost::reportUnusableRecognizer(const std::string& reason) {
    logSpeech("❌", reason);
    errors_.handleError(speechError(reason, kReinstallModel));
}

void RecognizerHost::reportRecognitionStopped(const std::string& error) {
    // For example, the error "stream closed" with no reason gives "Speech recognition stopped:
    // stream closed" and the Listen hint. A named reason replaces the error text and brings the
    // reinstall suggestion.
    const std::string reason = unusableReason();
    errors_.handleError(
        speechError("Speech recognition stopped: " + (reason.empty() ? error : reason),
                    reason.empty() ? "Press Listen to start again." : kReinstallModel));
}

}  // namespace velko
