#pragma once

#include <filesystem>
#include <memory>

#include "platform/speech/PocketSphinxDecoder.h"
#include "platform/speech/SpeechRecognizer.h"

namespace velko {

// US English recognition on this machine with PocketSphinx. One decoder thread serves the tasks
// in the order they started; the decoder loads with the first task. Partial results follow the
// running hypothesis while the decoder hears speech; when the speech ends the utterance closes
// with a final result whose words carry their posterior probabilities, and listening goes on.
// The model is tried by `checker` (velko-speech-check, a program of its own) before the decoder
// first loads it: the library ends or crashes the process on some damaged files. With a
// `checkMemory` file, a model that passed is not tried again until its files change (see
// findModelProblem). A model that is damaged or
// fails to load is reported to the task as error 1, with the reason naming its folder, a decoding
// failure as error 2.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    explicit PocketSphinxRecognizer(std::filesystem::path checker,
                                    PocketSphinxModel model = PocketSphinxModel::debianUsEnglish(),
                                    std::filesystem::path checkMemory = {});
    ~PocketSphinxRecognizer() override;

    std::string localeIdentifier() const override { return "en-US"; }
    // The model is installed and did not fail to load.
    bool isAvailable() const override;
    std::string unavailableReason() const override;
    bool supportsOnDeviceRecognition() const override { return true; }
    std::shared_ptr<RecognitionTask> startTask(RecognitionTask::ResultHandler handler) override;
    void setAvailabilityHandler(std::function<void(bool)> handler) override;

    class Worker;

private:
    std::shared_ptr<Worker> worker_;
};

// Recognisers on this machine: US English only, permitted while its model is installed. `checker`
// is the path of velko-speech-check, which tries the model before it is first loaded; what it
// found is remembered in `checkMemory`.
class PocketSphinxRecognizerProvider final : public SpeechRecognizerProvider {
public:
    explicit PocketSphinxRecognizerProvider(
        std::filesystem::path checker,
        PocketSphinxModel model = PocketSphinxModel::debianUsEnglish(),
        std::filesystem::path checkMemory = {});

    std::shared_ptr<SpeechRecognizer> recognizer(std::string_view localeIdentifier) override;
    std::string currentLocaleIdentifier() const override;
    // Authorized with the model installed; restricted without it (nobody can grant it then).
    SpeechAuthorizationStatus authorizationStatus() const override;
    // There is no one to ask: answers the status at once, on the calling thread.
    void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer) override;

private:
    const PocketSphinxModel model_;
    const std::shared_ptr<PocketSphinxRecognizer> english_;
};

}  // namespace velko
