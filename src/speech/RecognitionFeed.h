#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/speech/SpeechRecognizer.h"
#include "speech/AudioMixer.h"
#include "speech/SpeakerTurns.h"
#include "speech/SpeechActivity.h"

namespace velko {

// The recognition task that the call's mixed audio goes to, and the clock that audio runs on:
// frames heard since the manager began, across captures and tasks. The task is replaced on the
// main thread as sessions come and go and appended to from the capture threads; audio that
// arrives while there is no task still advances the clock and the sides' activity. A change of
// speaker ends the utterance, so that each side's sentence is its own result.
class RecognitionFeed {
public:
    // Makes `task` the one audio goes to; answers the clock's frame of its first sample.
    uint64_t set(std::shared_ptr<RecognitionTask> task) {
        std::lock_guard lock(mutex_);
        task_ = std::move(task);
        turns_.reset();
        return position_;
    }

    void append(const MixedAudio& audio) {
        std::lock_guard lock(mutex_);
        const SpeechActivity::Speaking speaking =
            activity_.record(position_, audio.local, audio.remote);
        position_ += audio.samples.size();
        // The task is thread-safe and only queues the samples.
        if (!task_) return;
        if (turns_.changesSpeaker(speaking, audio.samples.size())) task_->endUtterance();
        task_->append(audio.samples);
    }

    // What was heard so far is the end of the utterance in progress (the audio was cut off).
    void endUtterance() {
        std::lock_guard lock(mutex_);
        turns_.reset();
        if (task_) task_->endUtterance();
    }

    const SpeechActivity& activity() const { return activity_; }

private:
    std::mutex mutex_;
    std::shared_ptr<RecognitionTask> task_;
    uint64_t position_ = 0;
    SpeechActivity activity_;
    SpeakerTurns turns_;
};

}  // namespace velko
