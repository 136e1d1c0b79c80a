#pragma once

#include <cstdint>
#include <optional>

#include "platform/audio/AudioSource.h"
#include "speech/SpeechActivity.h"

namespace velko {

// Where one side's turn ends and the other's begins, block by block on the clock of the audio the
// recogniser hears. The recogniser hears both sides as one signal, and its own end-of-speech
// detection misses a change of speaker whenever that signal never falls quiet (a meeting stream's
// noise, a stream that joined late); each side's sentence must still be its own utterance, so
// that it is credited to the side that said it.
class SpeakerTurns {
public:
    // As long as the recogniser waits after speech before it ends an utterance itself (0.4 s).
    static constexpr uint64_t endOfSpeechFrames = kSpeechSampleRate * 2 / 5;

    // Follows a block of `frames` frames in which `speaking` says who spoke. Answers true when the
    // block begins the other side's turn: only the other side speaks, and the side of the turn
    // so far has been quiet for the end-of-speech time. A side that answers sooner (talk that
    // overlaps) takes the turn without a boundary: a cut inside its first words would garble both.
    bool changesSpeaker(SpeechActivity::Speaking speaking, uint64_t frames);

    // A new utterance begins with nobody's turn (a new task, an utterance ended for other
    // reasons).
    void reset();

private:
    std::optional<AudioStreamKind> side_;
    uint64_t quietFrames_ = 0;  // since side_ last spoke
};

}  // namespace velko
