#pragma once

#include <memory>

#include "platform/speech/SpeechRecognizer.h"

namespace velko {

// The recogniser to use for the life of the process.
struct RecognizerChoice {
    std::shared_ptr<SpeechRecognizer> recognizer;
    // US English exists but was not available yet: keep checking, and switch once it is.
    bool awaitsEnglish = false;
};

// Prefers US English, then British, Australian and Canadian English, then the user's locale;
// an English recogniser that is not available yet beats an unavailable one of another language.
RecognizerChoice selectBestRecognizer(SpeechRecognizerProvider& provider);

// Whether any recogniser can be created at all (English, German, French, the user's locale).
bool testDictationServiceAvailability(SpeechRecognizerProvider& provider);

}  // namespace velko
