#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/ErrorManager.h"
#include "platform/BackgroundJobs.h"
#include "platform/Cancellation.h"
#include "platform/Lifetime.h"
#include "platform/MainLoop.h"
#include "platform/Published.h"
#include "platform/TaskPool.h"
#include "platform/audio/AudioSource.h"
#include "speech/AudioLevelMeter.h"
#include "speech/AudioMixer.h"
#include "speech/RecognitionFeed.h"
#include "speech/SharedMicrophone.h"

namespace velko {

// The audio of a recognition session: the meeting capture (the call's audio beside the
// microphone), or the microphone alone when that cannot start, mixed into the recognition feed
// and measured for speech. A capture that is lost is reconnected, further apart each time, for
// as long as the session listens.
//
// Threads: public operations on the main thread. The sources start and stop on workers, because
// both talk to the sound server; the capture threads reach only the mixer, the level meter and
// the feed. The object waits for its worker jobs when it dies.
class SpeechAudioCapture {
public:
    // What the audio capture of the current session achieved.
    enum class AudioInput { none, starting, meetingAudio, microphone, unavailable };

    struct Dependencies {
        MainLoop& loop;
        TaskPool& pool;
        AudioSourceFactory& audioSources;
        ErrorManager& errors;
        std::shared_ptr<RecognitionFeed> feed;
        // Whether the level meter reports speech; any thread.
        std::function<bool()> isCoachingMode;
        // The level meter heard speech in a chunk; on the capture's thread, for every such chunk.
        std::function<void()> heardSpeech;
        // Whether the session still listens, so a lost capture is worth reconnecting.
        std::function<bool()> isListening;
    };

    explicit SpeechAudioCapture(Dependencies dependencies);
    ~SpeechAudioCapture();
    SpeechAudioCapture(const SpeechAudioCapture&) = delete;
    SpeechAudioCapture& operator=(const SpeechAudioCapture&) = delete;

    // Starts the session's capture off the main thread.
    void start();
    // Stops the running capture; the microphone is no longer shared.
    void stop();
    // Lets go of a capture still starting and of any reconnection: the session is over.
    void release();
    bool isRunning() const { return capture_.has_value(); }
    bool isMeeting() const { return capture_ && capture_->isMeeting; }
    const Published<AudioInput>& audioInput() const { return audioInput_; }
    // The microphone stream of the session's capture, for the microphone monitor.
    const SharedMicrophone& microphone() const { return microphone_; }
    bool waitForPendingWork(TimePoint deadline) const;

private:
    struct Capture {
        std::shared_ptr<AudioSource> source;
        bool isMeeting = false;
        std::shared_ptr<AudioMixer> mixer;
    };

    void startCaptureJob();
    void startCaptures(const CancellationToken& token, const AudioSource::LossHandler& onLost);
    std::optional<Capture> startMeetingCapture(const CancellationToken& token,
                                               const AudioSource::LossHandler& onLost);
    std::optional<Capture> startMicrophoneCapture(const CancellationToken& token,
                                                  const AudioSource::LossHandler& onLost);
    std::shared_ptr<AudioMixer> startSource(AudioSource& source, const CancellationToken& token,
                                            const AudioSource::LossHandler& onLost);
    void captureStarted(const CancellationToken& token, Capture capture);
    void captureFailed(const CancellationToken& token, const std::string& description);
    void captureLost(const CancellationToken& token, const std::string& why);
    void scheduleReconnect();
    void reconnect();
    void endReconnecting();
    void stopCapture();
    void stopSourceLater(std::shared_ptr<AudioSource> source);
    void onMain(std::function<void()> task);

    MainLoop& loop_;
    Clock& clock_;
    TaskPool& pool_;
    AudioSourceFactory& audioSources_;
    ErrorManager& errors_;
    std::function<bool()> isListening_;
    // Before every member that hands out callbacks guarded by it.
    Lifetime lifetime_;

    Published<AudioInput> audioInput_;
    SharedMicrophone microphone_;
    // Main thread.
    std::optional<Capture> capture_;
    CancellationSource captureCancellation_;
    // While the capture is lost and being reconnected: the attempts made since.
    std::optional<int> reconnectAttempts_;
    TimerHandle reconnectTimer_;
    // Meanwhile: what tells the sound server's return, to reconnect at once.
    std::unique_ptr<AudioServerWatch> serverWatch_;
    bool serverIsBack_ = false;

    // Reached from the capture threads.
    const std::shared_ptr<RecognitionFeed> feed_;
    const std::shared_ptr<AudioLevelMeter> levelMeter_;

    BackgroundJobs jobs_;
};

}  // namespace velko
