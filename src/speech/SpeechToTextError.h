#pragma once

#include <stdexcept>

#include "platform/speech/SpeechRecognizer.h"

namespace velko {

// What the speech manager throws; what() is the user-readable description.
class SpeechToTextError : public std::runtime_error {
public:
    enum class Kind { notAvailable, permissionDenied, audioEngineSetupFailed, recognitionFailed };

    explicit SpeechToTextError(Kind kind);

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A recognition task's error, as the manager's onError receives it.
class RecognitionTaskError : public std::runtime_error {
public:
    explicit RecognitionTaskError(RecognitionError error)
        : std::runtime_error(error.description), error_(std::move(error)) {}

    int64_t code() const { return error_.code; }

private:
    RecognitionError error_;
};

}  // namespace velko
