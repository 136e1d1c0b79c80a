#pragma once

#include <memory>
#include <span>

#include "platform/Guarded.h"
#include "platform/speech/SpeechRecognizer.h"

namespace velko {

// The recognition task that audio goes to: replaced on the main thread as sessions come and go,
// appended to from the capture threads. Audio that arrives while there is no task is dropped.
class RecognitionFeed {
public:
    void set(std::shared_ptr<RecognitionTask> task) { task_.set(std::move(task)); }

    void append(std::span<const int16_t> samples) const {
        // The task is thread-safe itself; only the pointer needs the lock.
        if (auto task = task_.get()) task->append(samples);
    }

private:
    Guarded<std::shared_ptr<RecognitionTask>> task_;
};

}  // namespace velko
