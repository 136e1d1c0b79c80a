#pragma once

#include <functional>
#include <memory>

#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/audio/AudioSource.h"

namespace velko {

// The microphone as the speech capture records it, lent to the microphone monitor: while the user
// listens the sound server records the microphone once, not once for the recogniser and again for
// the level.
//
// Threads: the recording state belongs to the main thread; chunks arrive on the capture's thread
// and reach the one source that follows them, if any, on that thread.
class SharedMicrophone {
public:
    explicit SharedMicrophone(MainLoop& loop);
    SharedMicrophone(const SharedMicrophone&) = delete;
    SharedMicrophone& operator=(const SharedMicrophone&) = delete;

    // Whether the speech capture holds the microphone for a session (also while it reconnects a
    // lost capture: another stream of the same server would fail as well).
    const Published<bool>& isRecording() const { return isRecording_; }
    void setRecording(bool recording) { isRecording_.set(recording); }

    // What the speech capture hands each chunk of the microphone to; it holds nothing of this
    // object, so it may run while the object goes.
    std::function<void(const AudioChunk&)> deliverer() const;

    // A source that records nothing: from its start to its stop it delivers the chunks the speech
    // capture records, and it never fails or is lost. Starting one replaces the one before.
    std::unique_ptr<AudioSource> makeSource() const;

private:
    struct Follower;
    class Source;

    const std::shared_ptr<Follower> follower_;
    Published<bool> isRecording_;
};

}  // namespace velko
