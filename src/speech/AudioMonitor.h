#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ErrorManager.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Subject.h"
#include "platform/TaskPool.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioDeviceDirectory.h"
#include "platform/audio/AudioSource.h"
#include "speech/AudioSample.h"
#include "speech/RemoteAudioCapture.h"
#include "speech/SharedMicrophone.h"

namespace velko {

// Follows the microphone while the user listens: the level of every buffer, handed with the
// buffer to the data pipeline, and a speaking state (above 0.05 starts speaking, 1 s without a
// loud buffer ends it: the first quiet buffer starts the second, a loud one within it calls it
// off, and the quiet buffers that keep arriving meanwhile change nothing). With "UseRemoteAudio" on
// it records through the loopback capture instead, falling back to the microphone when that cannot
// start.
//
// While the speech capture records the microphone the monitor follows that stream instead of
// recording one of its own, and changes over whenever that starts or ends. It opens its
// microphone on the turn of the main loop after a start or a change, so a Listen that starts the
// monitor and then the speech capture never records the microphone twice, not even briefly.
//
// Threads: start, stop and the callbacks belong to the main thread; buffers arrive on the
// capture's thread, which only measures and stores under a lock and posts the speaking changes.
// Starting a capture talks to the sound server, so it runs on a pool worker.
class AudioMonitor {
public:
    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        AudioSourceFactory& sources;
        AudioDeviceDirectory& devices;
        UserDefaults& defaults;
        ErrorManager& errors;
        AudioSampleSink& pipeline;
        const SharedMicrophone& speechMicrophone;
    };

    static constexpr float audioThreshold = 0.05F;
    static constexpr double silenceDuration = 1.0;
    // Restarts after a failure come 1, 2, 3, 4 and then every 5 seconds.
    static constexpr int maxRestartDelay = 5;

    explicit AudioMonitor(Dependencies dependencies);
    ~AudioMonitor();
    AudioMonitor(const AudioMonitor&) = delete;
    AudioMonitor& operator=(const AudioMonitor&) = delete;

    void startMonitoring();
    void stopMonitoring();

    // Each change of the speaking state, on the main thread.
    Stream<bool> speakingChanges() const { return speakingChanges_.stream(); }

    float audioLevel() const;
    bool isSpeaking() const;
    std::vector<int16_t> lastAudioBuffer() const;
    bool isManuallyStarted() const { return isManuallyStarted_; }
    // Whether a capture (the microphone or the loopback) is open.
    bool isEngineRunning() const { return audioEngine_ || remoteAudioCapture_; }
    bool useRemoteAudio() const { return useRemoteAudio_; }
    int consecutiveErrors() const { return consecutiveErrors_; }

private:
    // What the capture threads share with the main thread; outlives the monitor while a buffer
    // is being handled.
    struct Meter {
        // What the microphone has said since monitoring started; gone when it stops, so that
        // nothing of one user's sound is read after they stopped or left.
        struct Reading {
            bool isSpeaking = false;
            // A quiet buffer has started the silence timer since the last loud one.
            bool silenceTimed = false;
            float level = 0;
            std::vector<int16_t> lastBuffer;
        };
        std::mutex mutex;
        bool accepting = false;
        Reading reading;
    };

    void setupAudioEngine();
    void startAudioEngine();
    void openMicrophoneSoon();
    void openMicrophone();
    void startRemoteAudioMonitoring();
    enum class Failure { start, lost };
    void handleAudioEngineError(const std::string& description, Failure kind);
    void restartAudioEngine();
    // Handlers for the capture threads; made on the main thread.
    std::function<void(const AudioSample&)> sampleHandler();
    AudioSource::ChunkHandler levelHandler();
    // What a buffer changes in the speaking state, told to the main thread: only the changes
    // are, not every buffer.
    enum class SpeakingChange { started, quietBegan, loudAgain };
    static void handleSample(const std::shared_ptr<Meter>& meter, AudioSampleSink& pipeline,
                             const AudioSample& sample,
                             const std::function<void(SpeakingChange)>& onSpeakingChange);
    // Main thread.
    void speechStarted();
    void quietWhileSpeaking();
    void silenceTimerFired();
    void stopSource(std::shared_ptr<AudioSource> source);

    MainLoop& loop_;
    TaskPool& pool_;
    AudioSourceFactory& sources_;
    AudioDeviceDirectory& devices_;
    UserDefaults& defaults_;
    ErrorManager& errors_;
    AudioSampleSink& pipeline_;
    const SharedMicrophone& speechMicrophone_;
    Subject<bool> speakingChanges_;
    Lifetime lifetime_;

    const std::shared_ptr<Meter> meter_ = std::make_shared<Meter>();
    std::shared_ptr<AudioSource> audioEngine_;
    std::shared_ptr<RemoteAudioCapture> remoteAudioCapture_;
    TimerHandle speechTimer_;
    TimerHandle restartTimer_;
    int consecutiveErrors_ = 0;
    bool useRemoteAudio_ = false;
    bool isManuallyStarted_ = false;
    // Whether the monitor listens on the microphone (not the loopback), and whether the engine
    // it has for that is the speech capture's stream.
    bool onMicrophone_ = false;
    bool engineIsShared_ = false;
    Subscription speechMicrophoneChanges_;
    // Bumped by every stop, so a start finishing on a worker after it is ignored.
    uint64_t generation_ = 0;
};

}  // namespace velko
