/*
 * Runs the level monitor's capture, the microphone or the loopback, and turns its buffers into a
 * level, a stored sample and a speaking state. Start, stop and all bookkeeping happen on the main
 * loop, while capture starts and stops run on pool workers. A worker's result comes back to the
 * loop tagged with the generation it was posted under, so results from a capture that has since
 * been replaced or stopped are dropped. Buffers are measured on the capture's thread under the
 * shared Meter lock, and only speaking changes are posted back, where a timer ends speech after a
 * quiet second.
 */
#include "speech/AudioMonitor.h"

#include <algorithm>

#include "model/SettingKeys.h"
#include "platform/Log.h"
#include "platform/MainLoopAffinity.h"
#include "speech/AudioLevelMeter.h"

namespace velko {

namespace {

// Every audio error this monitor reports carries this one code.
constexpr int64_t kReportedErrorCode = 2002;

void log(const std::string& text) {
    Log::print("AudioMonitor: " + text);
}

VelkoError audioError(ErrorSeverity severity, std::string message, std::string suggestion,
                      std::optional<UnderlyingError> underlying) {
    return VelkoError{ErrorDomain::audio,    kReportedErrorCode,    severity,    std::move(message),
                      std::move(suggestion), std::move(underlying), std::nullopt};
}

}  // namespace

AudioMonitor::AudioMonitor(Dependencies dependencies)
    : loop_(dependencies.loop),
      pool_(dependencies.pool),
      sources_(dependencies.sources),
      devices_(dependencies.devices),
      defaults_(dependencies.defaults),
      errors_(dependencies.errors),
      pipeline_(dependencies.pipeline),
      speechMicrophone_(dependencies.speechMicrophone),
      speakingChanges_(loop_) {
    log("Initialized but not started (manual control)");
    // Whenever the speech capture starts or stops recording, a monitor on the microphone reopens
    // it on the next loop turn; openMicrophone returns early if the engine already matches.
    speechMicrophoneChanges_ = speechMicrophone_.isRecording().subscribe([this](bool) {
        if (onMicrophone_) openMicrophoneSoon();
    });
}

AudioMonitor::~AudioMonitor() {
    {
        // Stops accepting first, so a buffer still being handled on a capture thread returns
        // before reaching the pipeline or posting to the loop.
        std::lock_guard lock(meter_->mutex);
        meter_->accepting = false;
    }
    // Stopped right here, not through stopSource, because the pool task would outlive the monitor.
    if (audioEngine_) audioEngine_->stop();
    if (remoteAudioCapture_) remoteAudioCapture_->stop();
}

void AudioMonitor::startMonitoring() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    if (isManuallyStarted_) {
        log("Already manually started - continuing continuous monitoring");
        return;
    }
    log("User manually started continuous microphone monitoring");
    isManuallyStarted_ = true;
    consecutiveErrors_ = 0;
    {
        std::lock_guard lock(meter_->mutex);
        meter_->accepting = true;
    }
    // The loopback path returns without opening the microphone; if the loopback fails, its
    // completion opens the microphone itself.
    if (defaults_.get(settings::useRemoteAudio)) {
        startRemoteAudioMonitoring();
        return;
    }
    log("Starting standard audio monitoring (permissions assumed granted)");
    openMicrophoneSoon();
}

void AudioMonitor::openMicrophoneSoon() {
    // Set before posting so that stopMonitoring, which clears it, turns an open that is still
    // queued into nothing.
    onMicrophone_ = true;
    loop_.post(lifetime_.guard([this] {
        if (onMicrophone_) openMicrophone();
    }));
}

// The speech capture's microphone while it records one, else a stream of the monitor's own;
// nothing changes when the engine is already the right one.
void AudioMonitor::openMicrophone() {
    // An engine that is its own while the speech capture now records (false against true) is
    // replaced by the shared stream, and the other way round.
    if (audioEngine_ && engineIsShared_ == speechMicrophone_.isRecording().get()) return;
    // What the engine being replaced still reports of its start is no longer of interest.
    ++generation_;
    // Drops any scheduled retry, since the engine opened here replaces the one it would restart.
    restartTimer_ = {};
    setupAudioEngine();
    startAudioEngine();
}

// A new capture replaces the old one, which is stopped on the way out.
void AudioMonitor::setupAudioEngine() {
    // The old engine is stopped on a pool worker through stopSource, never on the main loop.
    if (audioEngine_) stopSource(std::move(audioEngine_));
    // Remembered so that openMicrophone can later tell whether the engine still matches the speech
    // capture.
    engineIsShared_ = speechMicrophone_.isRecording().get();
    if (engineIsShared_) {
        log("Following the microphone that speech recognition records");
        audioEngine_ = speechMicrophone_.makeSource();
    } else {
        audioEngine_ = sources_.makeMicrophoneCapture();
    }
}

void AudioMonitor::startAudioEngine() {
    if (!audioEngine_) {
        // Counts as a start failure, so the first one is reported and a retry is scheduled.
        handleAudioEngineError("Audio engine not initialized", Failure::start);
        return;
    }
    // The worker holds the source by shared_ptr, so it stays alive even after audioEngine_ is
    // replaced. The generation is fixed at posting time.
    pool_.post([source = audioEngine_, handler = levelHandler(), &loop = loop_,
                generation = generation_,
                done = lifetime_.guard([this](uint64_t started, std::string failure, Failure kind) {
                    // Example: a stop raises the generation to 3 while a start posted under 2 is
                    // still running, and its done(2, …) returns here.
                    if (started != generation_) return;
                    if (failure.empty()) {
                        log("Audio engine started manually");
                        consecutiveErrors_ = 0;
                    } else {
                        handleAudioEngineError(failure, kind);
                    }
                })]() mutable {
        std::string failure;
        try {
            // The lost callback may fire much later on the capture's thread; it posts a
            // Failure::lost, which is only logged and retried.
            source->start(handler, [&loop, done, generation](const std::string& why) {
                loop.post(
                    [done, generation, why]() mutable { done(generation, why, Failure::lost); });
            });
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Posted whether or not the start threw; an empty failure string means the start
        // succeeded.
        loop.post(
            [done, generation, failure]() mutable { done(generation, failure, Failure::start); });
    });
}

void AudioMonitor::startRemoteAudioMonitoring() {
    // Made on the main loop, but set up and started on a worker, because both talk to the sound
    // server.
    auto capture = std::make_shared<RemoteAudioCapture>(sources_, devices_, loop_.clock());
    remoteAudioCapture_ = capture;
    // The loopback's samples travel on with their own time and level.
    capture->onMixedAudioSample = sampleHandler();
    pool_.post([capture, &loop = loop_, generation = generation_,
                done = lifetime_.guard([this](uint64_t started, std::string failure) {
                    // useRemoteAudio_ becomes true only after the loopback has started.
                    if (started != generation_) return;
                    if (failure.empty()) {
                        useRemoteAudio_ = true;
                        return;
                    }
                    errors_.handleError(audioError(
                        ErrorSeverity::error, "Failed to setup remote audio capture: " + failure,
                        "Check that the sound server (PulseAudio, or PipeWire's PulseAudio "
                        "service) is running. Falling back to standard audio.",
                        std::nullopt));
                    log("Starting standard audio monitoring (permissions assumed granted)");
                    // Marks the monitor as on the microphone so that later speech-capture changes
                    // reopen it; the open happens at once here, not on a later turn.
                    onMicrophone_ = true;
                    openMicrophone();
                })]() mutable {
        std::string failure;
        try {
            capture->setupMixedAudioCapture();
            capture->startCapture();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        loop.post([done, generation, failure]() mutable { done(generation, failure); });
    });
}

// A microphone that will not start is reported once; the monitor then tries again, further apart
// each time (at most 5 s), until it runs or is stopped, without a report for each attempt. A
// capture lost while running (the sound server went away) is not reported here: the speech
// manager, listening on the same server, tells the user of that outage once.
void AudioMonitor::handleAudioEngineError(const std::string& description, Failure kind) {
    // Starts again from 1 after a successful start or a new startMonitoring.
    const int count = ++consecutiveErrors_;
    const std::string message =
        "Audio engine error (" + std::to_string(count) + " consecutive): " + description;
    // Only the first consecutive start failure reaches the error manager; lost captures and
    // repeated failures are only logged.
    if (count == 1 && kind == Failure::start) {
        VelkoError error = audioError(
            ErrorSeverity::error, message,
            "Speech detection encountered an error. Velko will try to recover automatically.",
            UnderlyingError{description, description});
        error.service = Service::soundServer;
        errors_.handleError(error);
    } else {
        log(message);
    }
    // The delay in seconds is the failure count, capped: count 1 gives 1 s and count 7 gives 5 s.
    const int delay = std::min(count, maxRestartDelay);
    log("Restarting the audio engine in " + std::to_string(delay) + " s");
    restartTimer_ =
        loop_.scheduleOnce(seconds(delay), lifetime_.guard([this] { restartAudioEngine(); }));
}

void AudioMonitor::restartAudioEngine() {
    // A stop before the timer fires turns the retry into nothing.
    if (!isManuallyStarted_) return;
    setupAudioEngine();
    startAudioEngine();
}

std::function<void(const AudioSample&)> AudioMonitor::sampleHandler() {
    // The capture thread never calls main-thread methods directly; each change is posted as a
    // closure wrapped in lifetime_.guard.
    auto changed = [&loop = loop_, started = lifetime_.guard([this] { speechStarted(); }),
                    quiet = lifetime_.guard([this] { quietWhileSpeaking(); }),
                    loud = lifetime_.guard([this] { speechTimer_ = {}; })](SpeakingChange change) {
        switch (change) {
            case SpeakingChange::started: loop.post(started); break;
            case SpeakingChange::quietBegan: loop.post(quiet); break;
            case SpeakingChange::loudAgain: loop.post(loud); break;
        }
    };
    // The handler holds the meter by shared_ptr, so the meter outlives the monitor while a buffer
    // is being handled.
    return [meter = meter_, &pipeline = pipeline_, changed](const AudioSample& sample) {
        handleSample(meter, pipeline, sample, changed);
    };
}

AudioSource::ChunkHandler AudioMonitor::levelHandler() {
    // The timestamp is the wall time when the chunk is handled, and the samples are copied into
    // the sample.
    return [handle = sampleHandler(), &clock = loop_.clock()](const AudioChunk& chunk) {
        handle(
            AudioSample{std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count(),
                        AudioLevelMeter::level(chunk.samples),
                        std::vector<int16_t>(chunk.samples.begin(), chunk.samples.end())});
    };
}

void AudioMonitor::handleSample(const std::shared_ptr<Meter>& meter, AudioSampleSink& pipeline,
                                const AudioSample& sample,
                                const std::function<void(SpeakingChange)>& onSpeakingChange) {
    std::optional<SpeakingChange> change;
    {
        std::lock_guard lock(meter->mutex);
        // While not accepting, a buffer is neither stored nor passed to the pipeline.
        if (!meter->accepting) return;
        meter->reading.level = sample.level;
        meter->reading.lastBuffer = sample.buffer;
        // Example: 0.2 while not speaking gives started; then 0.01 gives quietBegan; more quiet
        // buffers give nothing; then 0.3 gives loudAgain, which drops the silence timer.
        const bool loud = sample.level > audioThreshold;
        if (loud && !meter->reading.isSpeaking) {
            meter->reading.isSpeaking = true;
            meter->reading.silenceTimed = false;
            change = SpeakingChange::started;
        } else if (loud && meter->reading.silenceTimed) {
            meter->reading.silenceTimed = false;
            change = SpeakingChange::loudAgain;
        } else if (!loud && meter->reading.isSpeaking && !meter->reading.silenceTimed) {
            meter->reading.silenceTimed = true;
            change = SpeakingChange::quietBegan;
        }
    }
    // The pipeline and the callback run outside the lock, so appending never holds up the main
    // thread's readers.
    pipeline.appendAudioSample(sample);
    if (change) onSpeakingChange(*change);
}

void AudioMonitor::speechStarted() {
    speechTimer_ = {};
    speakingChanges_.send(true);
}

void AudioMonitor::quietWhileSpeaking() {
    // Replacing the handle is what a loud buffer undoes by clearing speechTimer_.
    speechTimer_ = loop_.scheduleOnce(seconds(silenceDuration),
                                      lifetime_.guard([this] { silenceTimerFired(); }));
}

void AudioMonitor::silenceTimerFired() {
    {
        std::lock_guard lock(meter_->mutex);
        // Both flags are cleared, so the next loud buffer reports started again.
        meter_->reading.isSpeaking = false;
        meter_->reading.silenceTimed = false;
    }
    speakingChanges_.send(false);
}

void AudioMonitor::stopMonitoring() {
    VELKO_ASSERT_MAIN_LOOP(loop_);
    if (!isManuallyStarted_) {
        log("Not manually started, nothing to stop");
        return;
    }
    log("User manually stopped continuous microphone monitoring");
    isManuallyStarted_ = false;
    onMicrophone_ = false;
    // Any start still running on a worker now finishes under an old generation and is ignored.
    ++generation_;
    if (useRemoteAudio_) {
        // Moving the capture out leaves remoteAudioCapture_ empty, so isEngineRunning turns false
        // at once.
        pool_.post([capture = std::move(remoteAudioCapture_)] { capture->stop(); });
        useRemoteAudio_ = false;
    }
    if (audioEngine_) stopSource(std::move(audioEngine_));
    speechTimer_ = {};
    restartTimer_ = {};
    // The lock is held to the end; the reading is wiped so nothing of this session can be read
    // after the stop.
    std::lock_guard lock(meter_->mutex);
    meter_->accepting = false;
    meter_->reading = {};
}

void AudioMonitor::stopSource(std::shared_ptr<AudioSource> source) {
    // The posted task owns the source until its stop returns.
    pool_.post([source = std::move(source)] { source->stop(); });
}

float AudioMonitor::audioLevel() const {
    std::lock_guard lock(meter_->mutex);
    return meter_->reading.level;
}

bool AudioMonitor::isSpeaking() const {
    std::lock_guard lock(meter_->mutex);
    return meter_->reading.isSpeaking;
}

// Returns a copy taken under the lock, never a view of the meter's buffer.
std::vector<int16_t> AudioMonitor::lastAudioBuffer() const {
    std::lock_guard lock(meter_->mutex);
    return meter_->reading.lastBuffer;
}

}  // namespace velko
