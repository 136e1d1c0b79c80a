#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/speech/SpeechRecognizer.h"

namespace velko {

// A task of the scripted recogniser: keeps what it was given, reports what the test says.
class ScriptedRecognitionTask final : public RecognitionTask {
public:
    explicit ScriptedRecognitionTask(ResultHandler handler) : handler_(std::move(handler)) {}

    void append(std::span<const int16_t> samples) override;
    void endUtterance() override;
    void endAudio() override;
    void cancel() override;

    std::vector<int16_t> samples() const;
    bool isEnded() const;
    bool isCancelled() const;
    // Where the utterances were ended from outside: the count of samples appended before each.
    std::vector<size_t> utteranceEnds() const;

    // Reports on the calling thread. These report even after cancel(), as a callback that was
    // already on its way would, so tests can show how late reports are handled.
    void deliverPartial(const std::string& text);
    // With confidences, one segment per word carries them in turn; without, no segments.
    void deliverFinal(const std::string& text, const std::vector<float>& confidences = {});
    void deliver(const RecognitionResult& result);
    void deliverError(int64_t code, const std::string& description = "Recognition failed");
    void deliverNothing();

private:
    ResultHandler handler_;
    mutable std::mutex mutex_;
    std::vector<int16_t> samples_;
    std::vector<size_t> utteranceEnds_;
    double utteranceStart_ = 0;
    bool ended_ = false;
    bool cancelled_ = false;
};

// A recogniser whose availability and results the test controls.
class ScriptedSpeechRecognizer final : public SpeechRecognizer {
public:
    explicit ScriptedSpeechRecognizer(std::string localeIdentifier = "en-US", bool available = true)
        : locale_(std::move(localeIdentifier)), available_(available) {}

    std::string localeIdentifier() const override { return locale_; }
    bool isAvailable() const override;
    // The reason set, while unavailable.
    std::string unavailableReason() const override;
    bool supportsOnDeviceRecognition() const override { return true; }
    std::shared_ptr<RecognitionTask> startTask(RecognitionTask::ResultHandler handler) override;
    void setAvailabilityHandler(std::function<void(bool)> handler) override;

    // Changes availability and, when `announce`, tells the handler as the platform would.
    void setAvailable(bool available, bool announce = true);
    // What unavailableReason() says while the recogniser is unavailable.
    void setUnavailableReason(std::string reason);

    std::vector<std::shared_ptr<ScriptedRecognitionTask>> tasks() const;
    // The newest task; null before the first.
    std::shared_ptr<ScriptedRecognitionTask> latestTask() const;

private:
    const std::string locale_;
    mutable std::mutex mutex_;
    bool available_;
    std::string unavailableReason_;
    std::function<void(bool)> availabilityHandler_;
    std::vector<std::shared_ptr<ScriptedRecognitionTask>> tasks_;
};

// Recognisers by locale and a permission the test sets.
class ScriptedSpeechRecognizerProvider final : public SpeechRecognizerProvider {
public:
    std::shared_ptr<SpeechRecognizer> recognizer(std::string_view localeIdentifier) override;
    std::string currentLocaleIdentifier() const override;
    SpeechAuthorizationStatus authorizationStatus() const override;
    // Sets the status to the scripted answer and reports it on the calling thread.
    void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer) override;

    // Makes `recognizer` the one for its locale ("en_US" and "en-US" are one locale).
    void add(std::shared_ptr<ScriptedSpeechRecognizer> recognizer);
    void setCurrentLocaleIdentifier(std::string identifier);
    void setAuthorizationStatus(SpeechAuthorizationStatus status);
    // What the next authorisation request answers (authorized unless set).
    void setAnswerToRequest(SpeechAuthorizationStatus status);
    int authorizationRequestCount() const;
    // Locales asked for, in order.
    std::vector<std::string> requestedLocales() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ScriptedSpeechRecognizer>> recognizers_;
    std::string currentLocale_ = "en_US";
    SpeechAuthorizationStatus status_ = SpeechAuthorizationStatus::authorized;
    SpeechAuthorizationStatus answer_ = SpeechAuthorizationStatus::authorized;
    int requestCount_ = 0;
    std::vector<std::string> requestedLocales_;
};

}  // namespace velko
