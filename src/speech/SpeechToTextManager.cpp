#include "speech/SpeechToTextManager.h"

#include "model/TipModel.h"
#include "speech/RecognizerSelection.h"
#include "speech/SpeechLog.h"

namespace velko {

namespace {
constexpr Duration kEnglishCheckInterval = std::chrono::seconds(30);
// The recogniser's part of the audio engine, as the capture's failures are.
constexpr int64_t kSpeechModelErrorCode = 2002;
}  // namespace

SpeechToTextManager::SpeechToTextManager(Dependencies dependencies)
    : loop_(dependencies.loop),
      clock_(dependencies.loop.clock()),
      pool_(dependencies.pool),
      recognizers_(dependencies.recognizers),
      audioSources_(dependencies.audioSources),
      errors_(dependencies.errors),
      tips_(dependencies.tips),
      memory_(dependencies.memory),
      speakers_(dependencies.speakers),
      coaching_(dependencies.coaching),
      isRecognizing_(false, loop_),
      currentTranscript_("", loop_),
      isAvailable_(false, loop_),
      isCoachingActive_(false, loop_),
      isContinuousMode_(false, loop_),
      audioInput_(AudioInput::none, loop_),
      qualityGate_(clock_),
      delayed_(loop_),
      levelMeter_(std::make_shared<AudioLevelMeter>(
          clock_, [flags = flags_] { return flags->coachingModeEnabled.load(); },
          hopToMain([this] { heardSpeech(); }))),
      throttle_(clock_),
      processingQueue_("com.tavrin.speech", pool_, TaskPriority::userInitiated),
      lastBatchTime_(clock_.now()),
      coachingQueue_("com.tavrin.speech.coaching", pool_, TaskPriority::userInitiated),
      lastCoachingBatch_(clock_.now()) {
    createRecognizer();
    updateAvailability();
}

SpeechToTextManager::~SpeechToTextManager() {
    captureCancellation_.cancel();
    if (capture_) capture_->source->stop();
    clearRecognitionTask();
    if (speechRecognizer_) speechRecognizer_->setAvailabilityHandler({});
    jobs_.waitUntilDone();
}

void SpeechToTextManager::onMain(std::function<void()> task) {
    loop_.post(lifetime_.guard(std::move(task)));
}

void SpeechToTextManager::runInBackground(std::function<void()> job) {
    jobs_.post(pool_, std::move(job));
}

const std::shared_ptr<SpeechRecognizer>& SpeechToTextManager::primaryRecognizer() {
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

void SpeechToTextManager::createRecognizer() {
    install(primaryRecognizer());
    if (speechRecognizer_) {
        logSpeech("🎤", "Speech recognizer initialized for locale: " +
                           speechRecognizer_->localeIdentifier());
    } else {
        logSpeech("❌", "Failed to initialize any speech recognizer");
    }
}

void SpeechToTextManager::install(std::shared_ptr<SpeechRecognizer> recognizer) {
    if (speechRecognizer_ && speechRecognizer_ != recognizer) {
        speechRecognizer_->setAvailabilityHandler({});
    }
    speechRecognizer_ = std::move(recognizer);
    if (!speechRecognizer_) return;
    speechRecognizer_->setAvailabilityHandler(
        hopToMain<bool>([this](bool available) { availabilityDidChange(available); }));
}

void SpeechToTextManager::updateAvailability() {
    isAvailable_.set(speechRecognizer_ && speechRecognizer_->isAvailable() &&
                     recognizers_.authorizationStatus() == SpeechAuthorizationStatus::authorized);
}

void SpeechToTextManager::requestAuthorization() {
    recognizers_.requestAuthorization(hopToMain<SpeechAuthorizationStatus>(
        [this](SpeechAuthorizationStatus status) { handleAuthorization(status); }));
}

void SpeechToTextManager::handleAuthorization(SpeechAuthorizationStatus status) {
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

void SpeechToTextManager::showWarningTip(std::string text) {
    tips_.displayTip(TipModel::make(std::move(text), TipModel::TipType::warning, clock_));
}

void SpeechToTextManager::checkForEnglish() {
    auto english = recognizers_.recognizer("en-US");
    if (!english || !english->isAvailable()) return;
    logSpeech("✅", "English language pack downloaded! Switching to English recognition.");
    englishAvailabilityTimer_.cancel();
    onMain([this, english] { switchToEnglishRecognizer(english); });
}

void SpeechToTextManager::switchToEnglishRecognizer(std::shared_ptr<SpeechRecognizer> recognizer) {
    const bool wasRecognizing = isRecognizing_.get();
    if (wasRecognizing) stopRecognition();
    install(std::move(recognizer));
    // Nothing else would notice that recognition is possible now.
    updateAvailability();
    if (!wasRecognizing) return;
    try {
        startRecognition(isCoachingModeEnabled());
    } catch (const std::exception& error) {
        logSpeech("❌", std::string("Failed to restart with English recognizer: ") + error.what());
    }
}

void SpeechToTextManager::availabilityDidChange(bool available) {
    isAvailable_.set(available);
    if (available) return;
    if (isRecognizing_.get()) stopRecognition();
    reportUnusableRecognizer();
}

// The user's to fix, and nothing else says it: an error tip naming the folder.
bool SpeechToTextManager::reportUnusableRecognizer() {
    if (!speechRecognizer_ || speechRecognizer_->isAvailable()) return false;
    const std::string reason = speechRecognizer_->unavailableReason();
    if (reason.empty()) return false;
    logSpeech("❌", reason);
    errors_.handleError(VelkoError{ErrorDomain::audio, kSpeechModelErrorCode, ErrorSeverity::error,
                                   reason,
                                   "Install the speech model again (on Debian, the package "
                                   "pocketsphinx-en-us), then press Listen.",
                                   std::nullopt, std::nullopt});
    return true;
}

}  // namespace velko
