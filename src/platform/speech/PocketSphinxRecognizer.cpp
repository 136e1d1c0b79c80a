/*
 * Runs PocketSphinx recognition for every task of a recognizer on one background thread. startTask
 * queues a shared TaskState; the task handle forwards audio, utterance ends, end of audio and
 * cancellation into it under the worker's mutex, and the thread serves only the front task,
 * swapping out its queued audio, decoding it in 100 ms steps and giving partial and final results,
 * shifted onto the task's own clock, to its handler. The model is tried out of process before the
 * first decoder is built; a failed check or load is kept for isAvailable, reported to the
 * availability handler and sent to the task as an error.
 */
#include "platform/speech/PocketSphinxRecognizer.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/speech/LocaleIdentifier.h"
#include "platform/speech/PocketSphinxModelCheck.h"

namespace velko {

namespace {

// Codes sent in RecognitionError: 1 when checking or loading the model failed, 2 when a loaded
// decoder failed.
constexpr int64_t kModelLoadFailed = 1;
constexpr int64_t kDecodingFailed = 2;
// Audio is decoded in steps of 100 ms, so partial results keep coming however the audio arrives.
constexpr size_t kStepSamples = 1600;
constexpr double kSpeechSampleRate = 16000;

// Shared by the task handle and the worker's queue; it outlives whichever of them lets go first.
struct TaskState {
    RecognitionTask::ResultHandler handler;
    // Guarded by the worker's mutex. An empty piece ends the utterance there.
    std::deque<std::vector<int16_t>> audio;
    // Set by end(): append() takes no audio after it, and the worker pops the task once it has
    // served what was queued.
    bool ended = false;
    // Set by cancel(): queued audio is dropped and no handler call starts afterwards.
    bool cancelled = false;
    // Decoder thread only: where the task's first sample fell on the decoder's clock.
    std::optional<uint64_t> firstSample;
    // Decoder thread only: the task has once decoded all the audio it was given.
    bool caughtUp = false;
};

}  // namespace

class PocketSphinxRecognizer::Worker {
public:
    Worker(PocketSphinxModel model, std::filesystem::path checker, std::filesystem::path memory)
        : model_(std::move(model)), checker_(std::move(checker)), memory_(std::move(memory)) {}
    ~Worker();

    void add(const std::shared_ptr<TaskState>& task);
    void append(TaskState& task, std::span<const int16_t> samples);
    void endUtterance(TaskState& task);
    void end(TaskState& task);
    void cancel(TaskState& task);

    bool isAvailable() const;
    std::string unavailableReason() const;
    void setAvailabilityHandler(std::function<void(bool)> handler);

private:
    void run();
    bool hasWorkLocked() const;
    void serve(TaskState& task, std::deque<std::vector<int16_t>> audio, bool ended);
    void ensureDecoder();
    void feed(TaskState& task, std::span<const int16_t> samples);
    void closeUtterance(TaskState& task);
    void noteCaughtUp(TaskState& task);
    void abandonUtterance();
    void deliver(TaskState& task, const std::optional<RecognitionResult>& result,
                 const std::optional<RecognitionError>& error);
    void deliverResult(TaskState& task, RecognitionResult result);
    void reportLoadFailure(const std::string& reason);

    const PocketSphinxModel model_;
    const std::filesystem::path checker_;
    const std::filesystem::path memory_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Served strictly from the front: a later task waits until the one before it ends or is
    // cancelled.
    std::deque<std::shared_ptr<TaskState>> tasks_;
    bool stopping_ = false;
    // Set by a failed check or load and not cleared by anything here; isAvailable then answers
    // false.
    bool loadFailed_ = false;
    std::string loadFailure_;
    // The model loads as soon as a task exists, not when its first audio arrives: half a second
    // of loading would otherwise delay every result of the first sentence.
    bool decoderLoaded_ = false;
    std::function<void(bool)> availabilityHandler_;
    // Started by the first add(), so a recognizer that never gets a task starts no thread and
    // loads no model.
    std::thread thread_;
    // Held while a handler runs, so cancel() can wait out a delivery in flight; recursive because
    // a handler may cancel its own task.
    std::recursive_mutex delivery_;

    // Decoder thread only.
    bool modelChecked_ = false;
    std::unique_ptr<PocketSphinxDecoder> decoder_;
    // Whether the last 100 ms step was inside speech; a change from true to false closes the
    // utterance.
    bool inSpeech_ = false;
    std::string lastPartial_;
};

namespace {

// Holds the worker weakly: once the recognizer has dropped it, every call on a surviving task does
// nothing.
class PocketSphinxTask final : public RecognitionTask {
public:
    PocketSphinxTask(std::weak_ptr<PocketSphinxRecognizer::Worker> worker,
                     std::shared_ptr<TaskState> state)
        : worker_(std::move(worker)), state_(std::move(state)) {}
    // Dropping the handle cancels, so the worker pops the task and its handler is not called
    // again.
    ~PocketSphinxTask() override { cancel(); }

    void append(std::span<const int16_t> samples) override {
        if (auto worker = worker_.lock()) worker->append(*state_, samples);
    }
    void endUtterance() override {
        if (auto worker = worker_.lock()) worker->endUtterance(*state_);
    }
    void endAudio() override {
        if (auto worker = worker_.lock()) worker->end(*state_);
    }
    void cancel() override {
        if (auto worker = worker_.lock()) worker->cancel(*state_);
    }

private:
    std::weak_ptr<PocketSphinxRecognizer::Worker> worker_;
    std::shared_ptr<TaskState> state_;
};

}  // namespace

PocketSphinxRecognizer::Worker::~Worker() {
    {
        std::lock_guard lock(mutex_);
        // Once the thread sees this it stops even with tasks still queued; their handlers get
        // nothing more.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PocketSphinxRecognizer::Worker::add(const std::shared_ptr<TaskState>& task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(task);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
}

void PocketSphinxRecognizer::Worker::append(TaskState& task, std::span<const int16_t> samples) {
    std::lock_guard lock(mutex_);
    // An empty span is not queued, because an empty piece is the end-of-utterance marker.
    if (task.ended || task.cancelled || samples.empty()) return;
    task.audio.emplace_back(samples.begin(), samples.end());
    wake_.notify_all();
}

void PocketSphinxRecognizer::Worker::endUtterance(TaskState& task) {
    std::lock_guard lock(mutex_);
    if (task.ended || task.cancelled) return;
    task.audio.emplace_back();
    wake_.notify_all();
}

void PocketSphinxRecognizer::Worker::end(TaskState& task) {
    std::lock_guard lock(mutex_);
    task.ended = true;
    wake_.notify_all();
}

void PocketSphinxRecognizer::Worker::cancel(TaskState& task) {
    {
        std::lock_guard lock(mutex_);
        if (task.cancelled) return;
        task.cancelled = true;
        task.audio.clear();
        wake_.notify_all();
    }
    // Waits for a handler running on the decoder thread to return; since deliver() checks
    // cancelled while holding delivery_, once this returns no call for the task is under way on
    // another thread or still to come.
    std::lock_guard wait(delivery_);
}

bool PocketSphinxRecognizer::Worker::isAvailable() const {
    std::lock_guard lock(mutex_);
    // Looks at the files on each call; a complete but damaged model counts as available until its
    // load fails.
    return !loadFailed_ && model_.isInstalled();
}

std::string PocketSphinxRecognizer::Worker::unavailableReason() const {
    {
        std::lock_guard lock(mutex_);
        if (loadFailed_) return loadFailure_;
    }
    return missingModelParts(model_).value_or("");
}

void PocketSphinxRecognizer::Worker::setAvailabilityHandler(std::function<void(bool)> handler) {
    std::lock_guard lock(mutex_);
    availabilityHandler_ = std::move(handler);
}

bool PocketSphinxRecognizer::Worker::hasWorkLocked() const {
    if (tasks_.empty()) return false;
    const TaskState& front = *tasks_.front();
    // Only the front task matters; an unloaded decoder counts as work even without audio, so the
    // model loads as soon as a task exists. The caller holds mutex_.
    return !decoderLoaded_ || front.cancelled || front.ended || !front.audio.empty();
}

void PocketSphinxRecognizer::Worker::run() {
    // Named, so that a profile or /proc tells the decoding apart from the rest of the process.
    pthread_setname_np(pthread_self(), "recognizer");
    for (;;) {
        std::shared_ptr<TaskState> task;
        std::deque<std::vector<int16_t>> audio;
        bool ended = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || hasWorkLocked(); });
            if (stopping_) break;
            task = tasks_.front();
            // A cancelled front task is popped and the open utterance closed without a result,
            // outside the lock, so the next task starts on a fresh utterance.
            if (task->cancelled) {
                tasks_.pop_front();
                lock.unlock();
                abandonUtterance();
                continue;
            }
            // Takes every queued piece at once, so append() can go on while this batch is decoded
            // without the lock.
            audio.swap(task->audio);
            ended = task->ended;
            // ended is read together with the audio: append() refuses audio after end(), so this
            // batch is the task's last and it is popped now.
            if (ended) tasks_.pop_front();
        }
        serve(*task, std::move(audio), ended);
    }
    abandonUtterance();
}

void PocketSphinxRecognizer::Worker::serve(TaskState& task, std::deque<std::vector<int16_t>> audio,
                                           bool ended) {
    try {
        // Runs even with an empty batch, which is how the model gets loaded before the first
        // audio.
        ensureDecoder();
        for (const auto& chunk : audio) {
            if (!chunk.empty()) {
                feed(task, chunk);
            } else if (inSpeech_) {  // an utterance without speech has nothing to close
                closeUtterance(task);
                ensureDecoder();
            }
        }
        // Closes even outside speech, so words heard before the audio ended still come out as a
        // final result.
        if (ended) closeUtterance(task);
        noteCaughtUp(task);
    } catch (const PocketSphinxError& error) {
        // decoder_ is only set after a successful load, so null here means the check or the load
        // threw.
        const bool loading = decoder_ == nullptr;
        if (loading) reportLoadFailure(error.what());
        deliver(task, {},
                RecognitionError{loading ? kModelLoadFailed : kDecodingFailed, error.what()});
        // Marks the task cancelled so run() pops it and nothing more is delivered to it; the open
        // utterance is then dropped.
        cancel(task);
        abandonUtterance();
    }
}

void PocketSphinxRecognizer::Worker::ensureDecoder() {
    if (!decoder_) {
        if (!modelChecked_) {
            // Until a check passes, every load attempt checks again; once one has, a rebuilt
            // decoder skips it.
            if (auto problem = findModelProblem(model_, checker_, kModelLoadLimit, memory_))
                throw PocketSphinxError(*problem);
            modelChecked_ = true;
        }
        decoder_ = std::make_unique<PocketSphinxDecoder>(model_);
        std::lock_guard lock(mutex_);
        decoderLoaded_ = true;
    }
    // Every path through serve() keeps an utterance open, with the speech state reset each time
    // one starts.
    if (!decoder_->isInUtterance()) {
        decoder_->startUtterance();
        inSpeech_ = false;
        lastPartial_.clear();
    }
}

void PocketSphinxRecognizer::Worker::feed(TaskState& task, std::span<const int16_t> samples) {
    // The task's clock starts at its first decoded sample: after 80000 samples from earlier tasks,
    // firstSample is 80000.
    if (!task.firstSample) task.firstSample = decoder_->samplesDecoded();
    // A piece of 4000 samples is decoded as 1600, 1600 and 800.
    for (size_t offset = 0; offset < samples.size(); offset += kStepSamples) {
        const bool speech = decoder_->process(
            samples.subspan(offset, std::min(kStepSamples, samples.size() - offset)));
        if (speech) {
            RecognitionResult partial = decoder_->partial();
            // Partials go out only while in speech, and only when non-empty and changed.
            if (!partial.formattedString.empty() && partial.formattedString != lastPartial_) {
                lastPartial_ = partial.formattedString;
                deliverResult(task, std::move(partial));
            }
        } else if (inSpeech_) {
            closeUtterance(task);
            ensureDecoder();
        }
        inSpeech_ = speech;
    }
}

void PocketSphinxRecognizer::Worker::closeUtterance(TaskState& task) {
    if (!decoder_->isInUtterance()) return;
    RecognitionResult final = decoder_->finishUtterance();
    inSpeech_ = false;
    lastPartial_.clear();
    if (!final.formattedString.empty()) deliverResult(task, std::move(final));
}

// Until then a task decodes what was said while the model loaded, behind the speaker; from then on
// it keeps up with the audio as it comes. Said once per task.
void PocketSphinxRecognizer::Worker::noteCaughtUp(TaskState& task) {
    // A task with no audio fed yet has not started, so it cannot be caught up.
    if (task.caughtUp || !task.firstSample) return;
    {
        std::lock_guard lock(mutex_);
        if (!task.audio.empty()) return;
    }
    task.caughtUp = true;
    Log::line("✅", "SPEECH DEBUG",
              "Speech recognizer ready: model loaded, audio decoded as it comes");
}

void PocketSphinxRecognizer::Worker::abandonUtterance() {
    if (!decoder_ || !decoder_->isInUtterance()) return;
    try {
        decoder_->finishUtterance();
    } catch (const PocketSphinxError&) {
        decoder_.reset();  // a decoder that cannot even close is rebuilt for the next task
    }
    inSpeech_ = false;
    lastPartial_.clear();
}

void PocketSphinxRecognizer::Worker::deliver(TaskState& task,
                                             const std::optional<RecognitionResult>& result,
                                             const std::optional<RecognitionError>& error) {
    // Held across the cancelled check and the handler call; this is what cancel() waits on.
    std::lock_guard delivering(delivery_);
    {
        std::lock_guard lock(mutex_);
        if (task.cancelled) return;
    }
    task.handler(result, error);
}

// Results leave on the task's own clock: seconds from its first sample.
void PocketSphinxRecognizer::Worker::deliverResult(TaskState& task, RecognitionResult result) {
    // Example: firstSample 80000 gives a base of 5.0 s, so decoder times 6.2-7.5 s leave as
    // 1.2-2.5 s; the max calls keep times from going below 0 or the end before the start.
    const double base = static_cast<double>(task.firstSample.value_or(0)) / kSpeechSampleRate;
    result.audioStart = std::max(0.0, result.audioStart - base);
    result.audioEnd = std::max(result.audioStart, result.audioEnd - base);
    deliver(task, result, {});
}

void PocketSphinxRecognizer::Worker::reportLoadFailure(const std::string& reason) {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(mutex_);
        loadFailed_ = true;
        loadFailure_ = reason;
        // The handler is copied under the lock and called outside it, on the decoder thread, so it
        // may call back into the worker without deadlocking on mutex_.
        handler = availabilityHandler_;
    }
    if (handler) handler(false);
}

PocketSphinxRecognizer::PocketSphinxRecognizer(std::filesystem::path checker,
                                               PocketSphinxModel model,
                                               std::filesystem::path checkMemory)
    : worker_(
          std::make_shared<Worker>(std::move(model), std::move(checker), std::move(checkMemory))) {}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

bool PocketSphinxRecognizer::isAvailable() const {
    return worker_->isAvailable();
}

std::string PocketSphinxRecognizer::unavailableReason() const {
    return worker_->unavailableReason();
}

std::shared_ptr<RecognitionTask> PocketSphinxRecognizer::startTask(
    RecognitionTask::ResultHandler handler) {
    // The worker queues the state before the handle exists; the handle shares it and reaches the
    // worker weakly.
    auto state = std::make_shared<TaskState>();
    state->handler = std::move(handler);
    worker_->add(state);
    return std::make_shared<PocketSphinxTask>(worker_, std::move(state));
}

void PocketSphinxRecognizer::setAvailabilityHandler(std::function<void(bool)> handler) {
    worker_->setAvailabilityHandler(std::move(handler));
}

PocketSphinxRecognizerProvider::PocketSphinxRecognizerProvider(std::filesystem::path checker,
                                                               PocketSphinxModel model,
                                                               std::filesystem::path checkMemory)
    : model_(model),
      english_(std::make_shared<PocketSphinxRecognizer>(std::move(checker), std::move(model),
                                                        std::move(checkMemory))) {}

std::shared_ptr<SpeechRecognizer> PocketSphinxRecognizerProvider::recognizer(
    std::string_view localeIdentifier) {
    // The argument is hyphenated before comparing, so an underscore form matches a hyphenated
    // identifier; any other locale gets null.
    if (canonicalLocaleIdentifier(localeIdentifier) != english_->localeIdentifier()) return nullptr;
    return english_;
}

std::string PocketSphinxRecognizerProvider::currentLocaleIdentifier() const {
    return environmentLocaleIdentifier();
}

SpeechAuthorizationStatus PocketSphinxRecognizerProvider::authorizationStatus() const {
    // No prompt: the answer depends only on whether the model's files are present.
    return model_.isInstalled() ? SpeechAuthorizationStatus::authorized
                                : SpeechAuthorizationStatus::restricted;
}

void PocketSphinxRecognizerProvider::requestAuthorization(
    std::function<void(SpeechAuthorizationStatus)> answer) {
    answer(authorizationStatus());
}

}  // namespace velko
