#pragma once

#include "platform/speech/SpeechRecognizer.h"

namespace velko {

// How sure the recogniser is of a result: the average of its segment confidences when it gives
// any, otherwise an estimate from the text's length (a final result at least 0.4, a partial one
// at least 0.3).
float recognitionConfidence(const RecognitionResult& result);

}  // namespace velko
