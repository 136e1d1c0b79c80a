/*
 * A test double for the speech interfaces: tasks record the audio and utterance ends they are
 * given, and the test makes them report partials, finals, errors or empty calls through the
 * handler. The recogniser keeps every task it starts, newest last, and its availability and reason
 * are set by the test. The provider finds recognisers by canonical locale, logs each locale asked
 * for, and answers authorisation requests with a scripted status. Each object guards its state
 * with its own mutex, and handlers are always called outside it.
 */
#include "platform/speech/ScriptedSpeechRecognizer.h"

#include "platform/speech/LocaleIdentifier.h"
#include "platform/text/Text.h"

namespace velko {

void ScriptedRecognitionTask::append(std::span<const int16_t> samples) {
    std::lock_guard lock(mutex_);
    // Matches the interface rule that audio after endAudio() or cancel() is ignored.
    if (ended_ || cancelled_) return;
    samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void ScriptedRecognitionTask::endUtterance() {
    std::lock_guard lock(mutex_);
    if (ended_ || cancelled_) return;
    // Stores the sample count at this point; a second call with no new audio stores the same count
    // again.
    utteranceEnds_.push_back(samples_.size());
}

void ScriptedRecognitionTask::endAudio() {
    std::lock_guard lock(mutex_);
    // Only marks the task; no final result follows unless the test delivers one.
    ended_ = true;
}

void ScriptedRecognitionTask::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

std::vector<int16_t> ScriptedRecognitionTask::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

bool ScriptedRecognitionTask::isEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool ScriptedRecognitionTask::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::vector<size_t> ScriptedRecognitionTask::utteranceEnds() const {
    std::lock_guard lock(mutex_);
    return utteranceEnds_;
}

void ScriptedRecognitionTask::deliverPartial(const std::string& text) {
    RecognitionResult result{text, {}, false};
    // Partials get one segment per word, with zero confidence and timing.
    for (auto& word : Text::words(text)) result.segments.push_back({word, 0, 0, 0});
    deliver(result);
}

void ScriptedRecognitionTask::deliverFinal(const std::string& text,
                                           const std::vector<float>& confidences) {
    RecognitionResult result{text, {}, true};
    const auto words = Text::words(text);
    // Driven by the confidences, not the words: "a b c" with two confidences gives segments "a"
    // and "b"; a confidence beyond the last word gets an empty substring.
    for (size_t i = 0; i < confidences.size(); ++i) {
        result.segments.push_back({i < words.size() ? words[i] : "", confidences[i], 0, 0});
    }
    deliver(result);
}

// Like a real recogniser, a result covers the audio heard since the last utterance ended,
// unless the test placed it itself.
void ScriptedRecognitionTask::deliver(const RecognitionResult& result) {
    RecognitionResult placed = result;
    // Both times default to 0, so an unplaced result lands here. After 32000 samples the end is
    // 2.0 s; a final moves the start to 2.0 s for the next result.
    if (placed.audioEnd <= placed.audioStart) {
        std::lock_guard lock(mutex_);
        placed.audioStart = utteranceStart_;
        placed.audioEnd = static_cast<double>(samples_.size()) / 16000;
        if (placed.isFinal) utteranceStart_ = placed.audioEnd;
    }
    // Called outside the lock so the handler can call back into the task without deadlocking, and
    // called even after cancel().
    handler_(placed, {});
}

void ScriptedRecognitionTask::deliverError(int64_t code, const std::string& description) {
    // An error carries no result.
    handler_({}, RecognitionError{code, description});
}

void ScriptedRecognitionTask::deliverNothing() {
    // Neither a result nor an error, as the handler type allows.
    handler_({}, {});
}

bool ScriptedSpeechRecognizer::isAvailable() const {
    std::lock_guard lock(mutex_);
    return available_;
}

std::shared_ptr<RecognitionTask> ScriptedSpeechRecognizer::startTask(
    RecognitionTask::ResultHandler handler) {
    auto task = std::make_shared<ScriptedRecognitionTask>(std::move(handler));
    std::lock_guard lock(mutex_);
    tasks_.push_back(task);
    return task;
}

void ScriptedSpeechRecognizer::setAvailabilityHandler(std::function<void(bool)> handler) {
    std::lock_guard lock(mutex_);
    availabilityHandler_ = std::move(handler);
}

std::string ScriptedSpeechRecognizer::unavailableReason() const {
    std::lock_guard lock(mutex_);
    // The stored reason stays hidden while the recogniser is available.
    return available_ ? std::string() : unavailableReason_;
}

void ScriptedSpeechRecognizer::setUnavailableReason(std::string reason) {
    std::lock_guard lock(mutex_);
    unavailableReason_ = std::move(reason);
}

void ScriptedSpeechRecognizer::setAvailable(bool available, bool announce) {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(mutex_);
        available_ = available;
        // Copied under the lock and called outside it, so the handler may call back into the
        // recogniser.
        handler = availabilityHandler_;
    }
    // Availability changes even when the handler is not told.
    if (handler && announce) handler(available);
}

std::vector<std::shared_ptr<ScriptedRecognitionTask>> ScriptedSpeechRecognizer::tasks() const {
    std::lock_guard lock(mutex_);
    return tasks_;
}

std::shared_ptr<ScriptedRecognitionTask> ScriptedSpeechRecognizer::latestTask() const {
    std::lock_guard lock(mutex_);
    return tasks_.empty() ? nullptr : tasks_.back();
}

std::shared_ptr<SpeechRecognizer> ScriptedSpeechRecognizerProvider::recognizer(
    std::string_view localeIdentifier) {
    std::lock_guard lock(mutex_);
    // Logged as asked, before canonicalising and whether or not a recogniser is found.
    requestedLocales_.emplace_back(localeIdentifier);
    auto found = recognizers_.find(canonicalLocaleIdentifier(localeIdentifier));
    return found == recognizers_.end() ? nullptr : found->second;
}

std::string ScriptedSpeechRecognizerProvider::currentLocaleIdentifier() const {
    std::lock_guard lock(mutex_);
    return currentLocale_;
}

SpeechAuthorizationStatus ScriptedSpeechRecognizerProvider::authorizationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void ScriptedSpeechRecognizerProvider::requestAuthorization(
    std::function<void(SpeechAuthorizationStatus)> answer) {
    SpeechAuthorizationStatus status;
    {
        std::lock_guard lock(mutex_);
        ++requestCount_;
        // A request overwrites the current status with the scripted answer, then reports it
        // outside the lock.
        status_ = answer_;
        status = status_;
    }
    answer(status);
}

void ScriptedSpeechRecognizerProvider::add(std::shared_ptr<ScriptedSpeechRecognizer> recognizer) {
    std::lock_guard lock(mutex_);
    // A later recogniser with the same canonical locale replaces the earlier one.
    recognizers_[canonicalLocaleIdentifier(recognizer->localeIdentifier())] = std::move(recognizer);
}

void ScriptedSpeechRecognizerProvider::setCurrentLocaleIdentifier(std::string identifier) {
    std::lock_guard lock(mutex_);
    currentLocale_ = std::move(identifier);
}

void ScriptedSpeechRecognizerProvider::setAuthorizationStatus(SpeechAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void ScriptedSpeechRecognizerProvider::setAnswerToRequest(SpeechAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    answer_ = status;
}

int ScriptedSpeechRecognizerProvider::authorizationRequestCount() const {
    std::lock_guard lock(mutex_);
    return requestCount_;
}

std::vector<std::string> ScriptedSpeechRecognizerProvider::requestedLocales() const {
    std::lock_guard lock(mutex_);
    return requestedLocales_;
}

}  // namespace velko
