/*
 * Maps each SpeechToTextError kind to the message its what() returns, and builds the exception
 * from that message while keeping the kind for callers that branch on it.
 */
#include "speech/SpeechToTextError.h"

namespace velko {

namespace {

const char* describe(SpeechToTextError::Kind kind) {
    switch (kind) {
        case SpeechToTextError::Kind::notAvailable: return "Speech recognition is not available";
        case SpeechToTextError::Kind::permissionDenied:
            return "Speech recognition permission denied";
        case SpeechToTextError::Kind::audioEngineSetupFailed:
            return "Failed to setup audio engine for speech recognition";
        case SpeechToTextError::Kind::recognitionFailed: return "Speech recognition failed";
    }
    // Reached only for a value outside the four named kinds, since each enumerator returns above;
    // the message is then empty.
    return "";
}

}  // namespace

SpeechToTextError::SpeechToTextError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

}  // namespace velko
