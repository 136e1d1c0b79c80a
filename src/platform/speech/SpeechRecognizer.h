#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// Whether the user lets the system recognise speech; the raw values are the ones the logs use.
enum class SpeechAuthorizationStatus {
    notDetermined = 0,
    denied = 1,
    restricted = 2,
    authorized = 3
};

// One recognised word (or phrase) of a transcription.
struct TranscriptionSegment {
    std::string substring;
    // 0 to 1; 0 on partial results, which carry no confidence yet.
    float confidence = 0;
    double timestamp = 0;  // seconds from the start of the utterance
    double duration = 0;
};

// The recogniser's best reading of the current utterance so far (partial) or of a finished one.
struct RecognitionResult {
    std::string formattedString;
    std::vector<TranscriptionSegment> segments;
    bool isFinal = false;
    // Where the speech of this result lies in the task's audio, in seconds from the task's first
    // sample: from its first sound to its last (for a partial result, to the audio heard so far).
    double audioStart = 0;
    double audioEnd = 0;
};

// A failure of a recognition task. The codes follow the platform convention the recovery rules
// are written for: 1 and 2 audio system, 203 and 1101 timeout or server, 216 busy, 300 and 301
// interruption.
struct RecognitionError {
    int64_t code = 0;
    std::string description;
};

// One running recognition: audio in, results out. The results of an utterance are partials and
// then one final; the task keeps listening for the next utterance until it is ended or cancelled.
class RecognitionTask {
public:
    // Called on the recogniser's own thread; a call carries a result, an error, or neither.
    using ResultHandler = std::function<void(const std::optional<RecognitionResult>&,
                                             const std::optional<RecognitionError>&)>;

    virtual ~RecognitionTask() = default;

    // Queues 16 kHz mono signed 16-bit samples; cheap, from any thread. Ignored after endAudio()
    // or cancel().
    virtual void append(std::span<const int16_t> samples) = 0;
    // The audio queued so far closes the utterance in progress, whatever the recogniser's own
    // end-of-speech detection thinks (another voice took over, the audio was cut off): its final
    // result follows, and the audio appended next starts a new utterance. Cheap, from any thread.
    virtual void endUtterance() = 0;
    // No more audio: the task finishes the utterance in progress (a last final result) and ends.
    virtual void endAudio() = 0;
    // Ends the task at once; it delivers nothing more once this returns.
    virtual void cancel() = 0;
};

// A speech recogniser for one locale.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // The locale identifier, "en-US".
    virtual std::string localeIdentifier() const = 0;
    // Whether it can recognise now (its model is there and loads).
    virtual bool isAvailable() const = 0;
    // Why it cannot, in words for the user that name what is missing or damaged; empty while it
    // can, or when it cannot tell.
    virtual std::string unavailableReason() const = 0;
    // Whether it runs on this machine without a network service.
    virtual bool supportsOnDeviceRecognition() const = 0;

    // Starts a task that reports to `handler` until it ends or is cancelled.
    virtual std::shared_ptr<RecognitionTask> startTask(RecognitionTask::ResultHandler handler) = 0;

    // Told of every change of availability, on any thread. One handler; an empty one removes it.
    virtual void setAvailabilityHandler(std::function<void(bool available)> handler) = 0;
};

// Where recognisers come from, and the process-wide permission to use them.
class SpeechRecognizerProvider {
public:
    virtual ~SpeechRecognizerProvider() = default;

    // The recogniser for `localeIdentifier` ("en-US", "en_US"), or null when none exists for it.
    // Asking twice for one locale answers the same recogniser.
    virtual std::shared_ptr<SpeechRecognizer> recognizer(std::string_view localeIdentifier) = 0;
    // The user's locale, such as "en_US".
    virtual std::string currentLocaleIdentifier() const = 0;

    virtual SpeechAuthorizationStatus authorizationStatus() const = 0;
    // Asks for permission (where there is anyone to ask); answers on any thread.
    virtual void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer) = 0;
};

}  // namespace velko
