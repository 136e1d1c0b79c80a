/*
 * Follows which side holds the turn and the frames in which nobody spoke since it last did; the
 * other side taking over after at least endOfSpeechFrames of that silence is a boundary, while the
 * first speaker after reset starts a turn without one.
 */
#include "speech/SpeakerTurns.h"

namespace velko {

bool SpeakerTurns::changesSpeaker(SpeechActivity::Speaking speaking, uint64_t frames) {
    const bool sideSpeaks =
        side_ && (*side_ == AudioStreamKind::local ? speaking.local : speaking.remote);
    if (sideSpeaks) {
        quietFrames_ = 0;
        return false;
    }
    if (!speaking.local && !speaking.remote) {
        quietFrames_ += frames;
        return false;
    }
    const bool boundary = side_ && quietFrames_ >= endOfSpeechFrames;
    side_ = speaking.local ? AudioStreamKind::local : AudioStreamKind::remote;
    quietFrames_ = 0;
    return boundary;
}

void SpeakerTurns::reset() {
    side_.reset();
    quietFrames_ = 0;
}

}  // namespace velko
