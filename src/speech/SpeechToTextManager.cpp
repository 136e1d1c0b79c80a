#include "speech/SpeechToTextManager.h"

namespace velko {

SpeechToTextManager::SpeechToTextManager(Parts parts)
    : parts_(parts),
      onTranscriptBatch(parts.results.onTranscriptBatch),
      onCoachingTranscript(parts.coaching.onCoachingTranscript),
      onError(parts.recovery.onError),
      onSpeakerTranscript(parts.speakerSegments.onSpeakerTranscript),
      onConversationUpdate(parts.speakerSegments.onConversationUpdate) {}

// Each part waits for its own workers; none hands work to another's.
bool SpeechToTextManager::waitForPendingWork(TimePoint deadline) const {
    return parts_.capture.waitForPendingWork(deadline) &&
           parts_.results.waitForPendingWork(deadline) &&
           parts_.coaching.waitForPendingWork(deadline);
}

}  // namespace velko
